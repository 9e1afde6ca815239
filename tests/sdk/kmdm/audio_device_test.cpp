// The audio device service over the voice engine's device list: counts per
// direction, the information and name of each device, the version check,
// names cut and terminated, and the forwarder the audio media component uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kmdm/forwarder.h"
#include "kmdm/kmdm_audio_device.h"
#include "log_capture.h"
#include "rmc_audio/devices.h"
#include "vox/voice_engine.h"

namespace {

// Drives the audio device service through its C functions, with preferences fixing which output
// and input are the defaults. A test opens a handle by direction and index, reads the device
// through it and destroys it; a refused request gives a null handle instead. The captured log
// shows the outcomes that return values do not. The last test reaches the same service through the
// forwarder's device list.
class AudioDevices : public ::testing::Test {
 protected:
  kcltest::LogCapture log_;
  kcltest::ScopedPrefs prefs_{{"VoxRenderDevice", fnd::Value(std::string("memory:kmdm_out"))},
                              {"VoxCaptureDevice", fnd::Value(std::string("tone:440"))}};

  static tag_service_handle* open(int type, int index, int version = 1) {
    kmdm_audio_device_create_info ci{1, version, 1, type, index};
    return kmdm_audio_device_create(&ci);
  }
  static std::string name_at(int type, int index) {
    tag_service_handle* h = open(type, index);
    if (!h) return "<none>";
    kmdm_audio_device_info info;
    std::memset(&info, 0x7f, sizeof info);
    EXPECT_EQ(kmdm_audio_device_get_info(h, &info), 1);
    kmdm_audio_device_destroy(h);
    return info.name;
  }
};

TEST_F(AudioDevices, CountsFollowTheEngineListAndOtherTypesCountNothing) {
  size_t in = 0;
  size_t out = 0;
  // The expected counts come from the engine's own list, not from fixed numbers, so the test holds
  // whatever devices that list contains.
  for (const auto& d : vox::ListAudioDevices()) (d.capture ? in : out)++;
  EXPECT_EQ(kmdm_audio_device_count_devices(kmdm_device_input), in);
  EXPECT_EQ(kmdm_audio_device_count_devices(kmdm_device_output), out);
  // Values outside the two directions are accepted and count as 0; they still write the log line
  // checked below.
  EXPECT_EQ(kmdm_audio_device_count_devices(static_cast<kmdm_device_type>(2)), 0u);
  EXPECT_EQ(kmdm_audio_device_count_devices(static_cast<kmdm_device_type>(-1)), 0u);
  EXPECT_TRUE(log_.contains("device type=[2], count=[0]"));
  EXPECT_TRUE(log_.contains("device type=[-1], count=[0]"));
}

TEST_F(AudioDevices, EachDirectionHasOneDefaultAndEveryDeviceReadsBack) {
  // 0 is input and 1 is output, which is why the default's name is compared with the capture
  // preference for 0 and the render preference for 1.
  for (int type : {0, 1}) {
    const unsigned count = kmdm_audio_device_count_devices(static_cast<kmdm_device_type>(type));
    int defaults = 0;
    for (unsigned i = 0; i < count; ++i) {
      tag_service_handle* h = open(type, static_cast<int>(i));
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(kmdm_audio_device_open(h), 1);
      kmdm_audio_device_info info{};
      ASSERT_EQ(kmdm_audio_device_get_info(h, &info), 1);
      // Both ids equal the index within the direction, so input 0 and output 0 share an id and
      // only the type tells them apart.
      EXPECT_EQ(info.id, static_cast<int>(i));
      EXPECT_EQ(info.sysid, static_cast<int>(i));
      EXPECT_EQ(info.type, type);
      EXPECT_STREQ(info.pname, info.name);
      // The lowest bit of the flag marks the default device.
      if (info.flag & 1) {
        ++defaults;
        EXPECT_STREQ(info.name, type == 0 ? "tone:440" : "memory:kmdm_out");
      }
      // Starting at 9 shows that the call really wrote the 0.
      uint8_t muted = 9;
      EXPECT_EQ(kmdm_audio_device_is_muted(h, &muted), 1);
      EXPECT_EQ(muted, 0);
      EXPECT_EQ(kmdm_audio_device_mute(h, 1), 0);  // no mute on this platform
      EXPECT_EQ(kmdm_audio_device_close(h), 1);
      EXPECT_EQ(kmdm_audio_device_destroy(h), 1);
    }
    // Checked after the whole list was read: no default, or two of them, fails for that direction.
    EXPECT_EQ(defaults, 1) << type;
  }
}

TEST_F(AudioDevices, NameFillsTheBufferUpToItsSize) {
  tag_service_handle* h = open(1, 0);  // the configured default leads the list
  ASSERT_NE(h, nullptr);
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // Size 4 leaves room for three characters and the terminator; the byte after them must stay
  // untouched.
  ASSERT_EQ(kmdm_audio_device_get_name(h, buffer, 4), 1);
  EXPECT_EQ(std::string(buffer, 4), std::string("mem\0", 4));
  EXPECT_EQ(buffer[4], 'x');
  std::memset(buffer, 'x', sizeof buffer);
  // With size 0 there is no room even for a terminator, so nothing is written, yet the call still
  // succeeds.
  ASSERT_EQ(kmdm_audio_device_get_name(h, buffer, 0), 1);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x'));
  char whole[64];
  ASSERT_EQ(kmdm_audio_device_get_name(h, whole, sizeof whole), 1);
  EXPECT_STREQ(whole, "memory:kmdm_out");
  kmdm_audio_device_destroy(h);
}

TEST_F(AudioDevices, VersionTwoAndUnknownIndexesGiveNoService) {
  int32_t version[2] = {};
  EXPECT_EQ(kmdm_audio_device_get_version(version), 1);
  EXPECT_EQ(version[0], 1);
  EXPECT_EQ(version[1], 0);
  EXPECT_EQ(open(1, 0, 2), nullptr);
  EXPECT_TRUE(log_.contains("the required service version is not supported"));
  EXPECT_TRUE(log_.contains("service create failed"));
  // 1000 lies past the end of the list and -1 before it; both are refused at creation, so a handle
  // that exists has a device behind it.
  EXPECT_EQ(open(1, 1000), nullptr);
  EXPECT_EQ(open(0, -1), nullptr);
  EXPECT_EQ(kmdm_audio_device_create(nullptr), nullptr);
  // A null handle: logged, nothing done.
  EXPECT_EQ(kmdm_audio_device_destroy(nullptr), 1);
  // Every create above returned null, so this one pair of lines comes from the null destroy; a
  // failed create logs no release.
  EXPECT_EQ(log_.count("releasing service"), 1);
  EXPECT_EQ(log_.count("service released"), 1);
  kmdm_audio_device_info info{};
  EXPECT_EQ(kmdm_audio_device_get_info(nullptr, &info), 0);
  char buffer[4];
  EXPECT_EQ(kmdm_audio_device_get_name(nullptr, buffer, sizeof buffer), 0);
}

TEST_F(AudioDevices, LongNamesAreCutAt515AndTerminated) {
  // 7 + 600 = 607 characters, well over the limit. The cut keeps "memory:" and 508 of the n's.
  const std::string longName = "memory:" + std::string(600, 'n');
  // The preference has to change before the open, since output 0 is the configured default.
  prefs_.set("VoxRenderDevice", fnd::Value(longName));
  tag_service_handle* h = open(1, 0);
  ASSERT_NE(h, nullptr);
  kmdm_audio_device_info info;
  // The fill contains no zero byte, so a terminator found at 515 was written by the call.
  std::memset(&info, 'z', sizeof info);
  ASSERT_EQ(kmdm_audio_device_get_info(h, &info), 1);
  EXPECT_EQ(strnlen(info.name, sizeof info.name), 515u);
  EXPECT_EQ(std::string(info.name), longName.substr(0, 515));
  EXPECT_EQ(strnlen(info.pname, sizeof info.pname), 515u);
  EXPECT_EQ(info.flag & 1, 1);
  kmdm_audio_device_destroy(h);
}

TEST_F(AudioDevices, TheForwarderAnswersTheAudioComponentUntilAListIsInstalled) {
  kmdm::install_audio_forwarder();
  rmc_audio::audio_devices& list = rmc_audio::current_audio_devices();
  EXPECT_EQ(list.count_devices(1), static_cast<int>(kmdm_audio_device_count_devices(kmdm_device_output)));
  rmc_audio::device_create_info ci;
  ci.type = 1;
  ci.index = 0;
  // The log may already hold such lines, so the check below looks at the increase.
  const int before = log_.count("service created");
  tag_service_handle* h = list.create(ci);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(log_.count("service created"), before + 1);  // made by the device service
  rmc_audio::device_info info;
  ASSERT_EQ(list.get_info(h, &info), 1);
  EXPECT_STREQ(info.name, "memory:kmdm_out");
  // The flag is masked because only the default bit matters here.
  EXPECT_EQ(info.flag & rmc_audio::kDeviceFlagDefault, rmc_audio::kDeviceFlagDefault);
  char name[8];
  ASSERT_EQ(list.get_name(h, name, sizeof name), 1);
  // The 8-byte buffer takes 7 characters and the terminator, which is exactly "memory:".
  EXPECT_STREQ(name, "memory:");
  EXPECT_EQ(list.destroy(h), 1);
  rmc_audio::install_default_audio_devices(nullptr);
}

}  // namespace
