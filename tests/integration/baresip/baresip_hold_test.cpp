// A call between the SDK and a standard agent held by either side for
// longer than the SDK's media time-out (shortened here): the time-out ends
// only a call whose peer went quiet, never a held one. After the resume the
// call goes on, and its end is an ordinary hang-up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "baresip_call_rig.h"

namespace {

constexpr int kMediaTimeoutMs = 4000;

struct HoldRow {
  const char* name;
  bool sdk_holds;
};

class BaresipHeldCall : public bstest::CallRig, public ::testing::WithParamInterface<HoldRow> {
 protected:
  void SetUp() override {
    if (!peers_installed()) GTEST_SKIP() << "baresip or kamailio is not installed";
    auto& prefs = fnd::UserDefaults::standard();
    prefs.set("CsMediaTimeout", fnd::Value(kMediaTimeoutMs));
    prefs.synchronize();
    start_parties("PCMU", 1000, 600);
  }
  void TearDown() override {
    bstest::CallRig::TearDown();
    auto& prefs = fnd::UserDefaults::standard();
    prefs.remove("CsMediaTimeout");
    prefs.synchronize();
  }
  // Turns the SDK's loop for `ms` of real time: false when the call ended
  // meanwhile on either side.
  bool stays_up(int ms) {
    return !until([&] { return c_run_loop_is_raised(&bob_.released) || agent_.saw("CALL_CLOSED", 0); }, ms);
  }
};

TEST_P(BaresipHeldCall, OutlastsTheMediaTimeOut) {
  const HoldRow row = GetParam();
  void* session = nullptr;
  connect_call(true, session);
  ASSERT_NE(session, nullptr);
  if (row.sdk_holds) {
    kmsdk_hold(bob_.sdk, session);
  } else {
    ASSERT_TRUE(agent_.command("hold"));
  }
  // Held on both sides: the holder's state 7, or the SDK told of the peer's
  // hold (information 1).
  ASSERT_TRUE(until([&] {
    const std::string seen = bob_.seen();
    return seen.find(row.sdk_holds ? "5(7)" : "6(1)") != std::string::npos;
  }, 30000)) << bob_.seen() << agent_.log();
  EXPECT_TRUE(stays_up(3 * kMediaTimeoutMs)) << bob_.seen() << agent_.log();
  if (row.sdk_holds) {
    kmsdk_resume(bob_.sdk, session);
  } else {
    ASSERT_TRUE(agent_.command("resume"));
  }
  EXPECT_TRUE(stays_up(kMediaTimeoutMs + 1000)) << bob_.seen() << agent_.log();
  end_call(true, session);
  // Ended as hung up here (reason 3), not by the time-out.
  EXPECT_NE(bob_.seen().find("5(10) r3"), std::string::npos) << bob_.seen();
}

INSTANTIATE_TEST_SUITE_P(Holder, BaresipHeldCall,
                         ::testing::Values(HoldRow{"TheSdkHolds", true}, HoldRow{"TheAgentHolds", false}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
