/*
 * Checks that the call settings reach a user-defaults store under the expected keys and that the
 * video settings follow the network status and the tablet flag. The fixture gives its tests an
 * emptied store; they write through the calls functions and read the keys back. A follower object
 * adds memory to this: it writes only when the status differs from the one it saw last, so the
 * order of calls in its test matters.
 */
#include "calls/call_settings.h"

#include <gtest/gtest.h>

#include "fnd/paths.h"
#include "fnd/user_defaults.h"

namespace {

class KmsdkSettingsTest : public ::testing::Test {
 protected:
  // The store is opened on the same file name for each test, so it is emptied first. The lip-sync
  // checks for a null value need a store in which that key was not written before.
  void SetUp() override { defaults.resetPersistentDomain(); }
  fnd::UserDefaults defaults{fnd::Paths::caches() / "kmsdk-settings-test.json"};
};

TEST_F(KmsdkSettingsTest, WritesTheLogAndRunLoopSettingsAndTheWiFiVideoSettings) {
  calls::writeKmsdkSettings(defaults, "/home/ann/Library/Caches", false, false);
  EXPECT_EQ(defaults.string(calls::kLogsPathKey), "/home/ann/Library/Caches/voice.log");
  EXPECT_EQ(defaults.integer(calls::kLogsNumRollingKey), 1);
  EXPECT_EQ(defaults.integer(calls::kLogsTimeStampFileNameKey), 0);
  EXPECT_EQ(defaults.integer(calls::kLogsMaxFileLengthKey), 2097152);
  EXPECT_EQ(defaults.integer(calls::kEnableRMPLoggingKey), 0);
  EXPECT_EQ(defaults.integer(calls::kUseMainRunLoopKey), 1);
  EXPECT_EQ(defaults.integer(calls::kForceRmcVideoMainRunLoopKey), 1);
  EXPECT_EQ(defaults.string(calls::kRmcVideoResolutionKey), "QCIF");
  EXPECT_EQ(defaults.integer(calls::kRmcVideoFrameRateKey), 10);
  EXPECT_EQ(defaults.string(calls::kRmcVideoBandwidthKey), "low");
  EXPECT_TRUE(defaults.object(calls::kRmcVideoLipSyncKey).isNull());

  // Both flags flip together, so these checks show that the keys follow the flags but not which
  // flag drives which key. The store still holds the first call's values, so they also show that
  // old values are replaced.
  calls::writeKmsdkSettings(defaults, "/c", true, true);
  EXPECT_EQ(defaults.integer(calls::kEnableRMPLoggingKey), 1);
  EXPECT_EQ(defaults.string(calls::kRmcVideoResolutionKey), "QVGA");
}

TEST(VideoCallSettings, FollowTheNetworkAndTheIdiom) {
  struct Case {
    int network;
    bool tablet;
    calls::VideoCallSettings settings;
  };
  // The tablet flag matters only for status 1. Statuses 2, 0 and the otherwise unused 7 all give
  // the "cell" set.
  const Case cases[] = {
      {1, true, {"QVGA", 15, "high"}},  {1, false, {"QCIF", 10, "low"}},  {2, true, {"SQCIF", 10, "cell"}},
      {2, false, {"SQCIF", 10, "cell"}}, {0, true, {"SQCIF", 10, "cell"}}, {7, false, {"SQCIF", 10, "cell"}},
  };
  for (const auto& c : cases) EXPECT_EQ(calls::videoCallSettingsFor(c.network, c.tablet), c.settings) << c.network;
}

TEST_F(KmsdkSettingsTest, ARepeatedNetworkStatusChangesNothing) {
  calls::VideoSettingsFollower follower;
  EXPECT_TRUE(follower.networkStatusChanged(defaults, 2, false));
  EXPECT_EQ(defaults.string(calls::kRmcVideoBandwidthKey), "cell");

  // Something else rewrites the keys; the same status again leaves them.
  calls::setVideoCallSettingsForNetwork(defaults, 1, true);
  EXPECT_FALSE(follower.networkStatusChanged(defaults, 2, false));
  // Applying status 2 again would have put "cell" back, so "high" proves that nothing was written.
  EXPECT_EQ(defaults.string(calls::kRmcVideoBandwidthKey), "high");

  EXPECT_TRUE(follower.networkStatusChanged(defaults, 1, false));
  EXPECT_EQ(defaults.string(calls::kRmcVideoBandwidthKey), "low");
  // Not reachable: remembered, no settings.
  EXPECT_FALSE(follower.networkStatusChanged(defaults, 0, false));
  // The table gives "cell" for status 0, so "low" shows that the follower does not apply that row.
  EXPECT_EQ(defaults.string(calls::kRmcVideoBandwidthKey), "low");
  // Status 0 was remembered: the earlier status counts as a change again.
  calls::setVideoCallSettingsForNetwork(defaults, 2, false);
  EXPECT_TRUE(follower.networkStatusChanged(defaults, 1, false));
  EXPECT_EQ(defaults.string(calls::kRmcVideoBandwidthKey), "low");
}

TEST_F(KmsdkSettingsTest, LipSyncIsSwitchedOffOnlyWithoutAFrontCamera) {
  calls::updateVideoCallSettings(defaults, true);
  EXPECT_TRUE(defaults.object(calls::kRmcVideoLipSyncKey).isNull());
  calls::updateVideoCallSettings(defaults, false);
  EXPECT_EQ(defaults.integer(calls::kRmcVideoLipSyncKey), 0);
  EXPECT_FALSE(defaults.object(calls::kRmcVideoLipSyncKey).isNull());
}

}  // namespace
