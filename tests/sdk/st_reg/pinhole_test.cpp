// Pinhole keep-alive: the stored duration within the server's bounds, the
// detection on a first registration and what its result does in each state;
// one run of the real detector against the STUN double.
#include <gtest/gtest.h>

#include "net_clock.h"
#include "reg_rig.h"
#include "stun_double.h"

namespace {

using regtest::Rig;

std::string stat(Rig& rig, int id) {
  kcl::string text;
  callstat_getstat(rig.callstat, id, text);
  return text;
}

std::optional<int64_t> stored_pinhole() {
  auto v = kcl::preferences::object("LoginPinholeDuration");
  if (!v) return std::nullopt;
  return v->toInteger();
}

// Registers with the server's default bounds 60 and 600.
void register_with_pinhole(Rig& rig, std::optional<int> stored, const char* server = "stun.example") {
  if (stored) kcl::preferences::set("LoginPinholeDuration", fnd::Value(*stored));
  if (server) kcl::preferences::set("CsPinholeServer", fnd::Value(server));
  rig.registered(443);
}

// Keep-alives sent within the next `seconds`, stepping a second at a time.
int keepalives_within(Rig& rig, int seconds) {
  const int before = rig.signalling.count("register_keepalive");
  for (int s = 0; s < seconds; ++s) rig.advance(1000);
  return rig.signalling.count("register_keepalive") - before;
}

TEST(RegPinhole, StoredDurationWithinTheBounds) {
  const struct {
    int stored;
    uint32_t interval;
  } cases[] = {{1000, 600}, {30, 60}, {240, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Rig rig;
    register_with_pinhole(rig, c.stored);
    EXPECT_EQ(rig.sys().pinhole_duration(), c.interval);
    EXPECT_TRUE(rig.detectors.empty());
    EXPECT_EQ(stat(rig, 8), std::to_string(c.stored));  // the stored value, before the bounds
  }
}

TEST(RegPinhole, FirstRegistrationDetects) {
  Rig rig;
  register_with_pinhole(rig, std::nullopt);
  EXPECT_EQ(rig.sys().pinhole_duration(), 60u);
  ASSERT_EQ(rig.detectors.size(), 1u);
  const auto& r = rig.detectors[0].request;
  EXPECT_EQ(r.minimum, 60u);
  EXPECT_EQ(r.maximum, 600u);
  EXPECT_EQ(r.step, 60u);
  EXPECT_TRUE(r.tcp);
  EXPECT_EQ(r.server, "stun.example");
  EXPECT_EQ(r.port, 443);
  EXPECT_EQ(r.local_address, "192.168.1.20");
  EXPECT_EQ(keepalives_within(rig, 60), 1);

  // A result of 240 while registered: stored, one keep-alive at once, then every 240 s.
  rig.signalling.clear_calls();
  rig.detectors[0].result(240, true);
  rig.run();
  EXPECT_EQ(stored_pinhole(), 240);
  EXPECT_EQ(rig.signalling.count("register_keepalive"), 1);
  EXPECT_FALSE(*rig.detectors[0].alive);  // released once it answered
  EXPECT_EQ(stat(rig, 8), "240 ");
  EXPECT_EQ(keepalives_within(rig, 239), 0);
  EXPECT_EQ(keepalives_within(rig, 1), 1);
}

TEST(RegPinhole, FailedDetectionKeepsTheFirstInterval) {
  kcltest::LogCapture log;
  Rig rig;
  register_with_pinhole(rig, std::nullopt);
  rig.detectors[0].result(0, false);
  rig.run();
  EXPECT_TRUE(log.contains("reg_pinhole_detector::onPinholeDetected - PineholeDetection Failed!"));
  EXPECT_EQ(stored_pinhole(), std::nullopt);
  EXPECT_EQ(rig.sys().pinhole_duration(), 60u);
}

TEST(RegPinhole, ZeroResultChangesNothing) {
  Rig rig;
  register_with_pinhole(rig, std::nullopt);
  rig.detectors[0].result(0, true);
  rig.run();
  EXPECT_EQ(stored_pinhole(), std::nullopt);
  EXPECT_EQ(rig.sys().pinhole_duration(), 60u);
}

TEST(RegPinhole, ResultWhileNotRegisteredIsOnlyStored) {
  Rig rig;
  register_with_pinhole(rig, std::nullopt);
  st_reg_logout(rig.handle);
  rig.signalling.report(st_protocol_unregister_ok, nullptr);
  rig.run();
  rig.signalling.clear_calls();
  rig.detectors[0].result(300, true);
  rig.run();
  EXPECT_EQ(stored_pinhole(), 300);
  EXPECT_EQ(rig.sys().pinhole_duration(), 300u);
  EXPECT_EQ(rig.signalling.count("register_keepalive"), 0);
  EXPECT_FALSE(rig.sys().has_timer(3));
  // The next registration starts from it without a new detection.
  rig.login();
  rig.register_ok(443);
  EXPECT_EQ(rig.sys().pinhole_duration(), 300u);
  EXPECT_EQ(rig.detectors.size(), 1u);
}

TEST(RegPinhole, NoPinholeServerMeansNoDetection) {
  Rig rig;
  register_with_pinhole(rig, std::nullopt, nullptr);
  EXPECT_TRUE(rig.detectors.empty());
  EXPECT_EQ(rig.sys().pinhole_duration(), 60u);
  EXPECT_EQ(keepalives_within(rig, 60), 1);
}

TEST(RegPinhole, ResultAfterTheServiceIsGoneIsDropped) {
  st_reg::pinhole_result_fn result;
  {
    Rig rig;
    register_with_pinhole(rig, std::nullopt);
    result = rig.detectors[0].result;
  }
  result(240, true);  // the handle no longer names a live service
  EXPECT_EQ(stored_pinhole(), std::nullopt);
}

TEST(RegPinhole, RealDetectorAgainstTheStunDouble) {
  fakes::NetClock clock;
  fakes::StunDouble stun;
  Rig::Options o;
  o.manual_clock = false;
  o.create = false;
  Rig rig(o);
  rig.real_detector = true;
  rig.local_address = "127.0.0.1";
  kcl::preferences::set("CsPinholeServer", fnd::Value("127.0.0.1"));
  kcl::preferences::set("CsServerPortStr", fnd::Value(std::to_string(stun.tcpPort())));
  kcl::preferences::set("CsServerPrefPort", fnd::Value(static_cast<int>(stun.tcpPort())));
  rig.create();
  rig.start();
  rig.login();
  rig.register_ok(stun.tcpPort(), {{"K-Keepalive", "min=60;max=120"}});
  ASSERT_TRUE(rig.sys().has_detector());
  // Every probe is answered: the detection reports the maximum.
  const bool reported = clock.runUntil(
      [&] {
        rig.run();
        return stored_pinhole().has_value();
      },
      1'000'000);
  ASSERT_TRUE(reported);
  EXPECT_EQ(stored_pinhole(), 120);
  EXPECT_EQ(rig.sys().pinhole_duration(), 120u);
}

}  // namespace
