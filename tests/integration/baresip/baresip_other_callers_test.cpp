// Other callers during a call with baresip: five INVITEs from another user
// reach the SDK through the proxy while the call has sound, and the SDK's
// party lets each ring and declines it. Each is answered through the proxy;
// the voice engine the calls share keeps the devices of the call in
// progress (no opening after the call's) and its playback goes on.
#include <gtest/gtest.h>

#include <string>

#include "baresip_call_rig.h"
#include "proxy_sender.h"
#include "recordings.h"
#include "vox/voice_engine.h"

namespace baresip_other_callers {

using bstest::heard_of;
using bstest::read_wav;
using bstest::seconds_in;
using bstest::Sender;

constexpr double kSdkHz = 1000;
constexpr double kAgentHz = 600;
constexpr int kOtherCallers = 5;

class BaresipOtherCallers : public bstest::CallRig {
 protected:
  void SetUp() override {
    if (!peers_installed()) GTEST_SKIP() << "baresip or kamailio is not installed";
    start_parties("PCMU", kAgentHz, kSdkHz);
  }

  // An audio offer as a plain agent makes it.
  static std::string offer(int n) {
    return "v=0\r\no=mallory " + std::to_string(n) +
           " 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(40000 + 2 * n) +
           " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n";
  }
};

TEST_F(BaresipOtherCallers, DeclinedCallersLeaveTheDevicesOfTheCallInProgressAlone) {
  void* session = nullptr;
  connect_call(true, session);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return seconds_in(render_) >= 2; }, 60000)) << bob_.seen();
  const int opened = vox::knobs::DeviceOpenings();

  Sender mallory(proxy_.port());
  ASSERT_TRUE(mallory.connected());
  bob_.decline_calls = true;
  const double sent_at = seconds_in(render_);
  for (int n = 0; n < kOtherCallers; ++n) {
    const std::string id = "other-caller-" + std::to_string(n);
    mallory.send("INVITE", id, "Contact: <sip:mallory@127.0.0.1;transport=tcp>\r\nContent-Type: application/sdp\r\n",
                 offer(n));
    int status = 0;
    ASSERT_TRUE(until([&] { return mallory.final_answer(id, status); }, 30000)) << mallory.received() << proxy_.log();
    EXPECT_EQ(status, 603) << id;
  }
  EXPECT_EQ(bob_.count(kmsdk_event_incoming_call, -1), static_cast<size_t>(kOtherCallers)) << bob_.seen();

  // Three more seconds of the call.
  ASSERT_TRUE(until([&] { return seconds_in(render_) >= sent_at + 3; }, 60000)) << bob_.seen();
  const double sdk_end = seconds_in(render_);
  EXPECT_EQ(vox::knobs::DeviceOpenings(), opened) << "the declined callers reopened the call's devices";
  EXPECT_FALSE(c_run_loop_is_raised(&bob_.released)) << bob_.seen();
  end_call(true, session);
  if (HasFatalFailure()) return;

  // The render file holds the call from its first second on, the agent's
  // tone in every half second (a scheduling gap on a loaded machine may cost
  // one of them some decibels, as in the other calls with the agent).
  ASSERT_TRUE(until([&] { return read_wav(render_).finished; }, 30000)) << render_;
  const auto heard = heard_of(read_wav(render_), kAgentHz, 1.0, sdk_end);
  EXPECT_GE(heard.blocks, 8u);
  EXPECT_GE(heard.median, 20.0);
  EXPECT_GE(heard.lowest, 6.0);
}

}  // namespace baresip_other_callers
