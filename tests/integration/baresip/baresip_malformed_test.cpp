// Two malformed requests that kamailio passes on unchanged reach the SDK
// during a call with baresip: a MESSAGE whose multipart body lacks its
// closing delimiter and an INVITE whose Contact has an unterminated quoted
// string. Each is answered 400 through the proxy; the call, its sound, the
// login and the connection go on.
#include <gtest/gtest.h>

#include <string>

#include "baresip_call_rig.h"
#include "proxy_sender.h"
#include "recordings.h"

namespace baresip_malformed {

using bstest::heard_of;
using bstest::Sender;
using bstest::read_wav;
using bstest::seconds_in;

constexpr double kSdkHz = 1000;
constexpr double kAgentHz = 600;

class BaresipMalformed : public bstest::CallRig {
 protected:
  void SetUp() override {
    if (!peers_installed()) GTEST_SKIP() << "baresip or kamailio is not installed";
    start_parties("PCMU", kAgentHz, kSdkHz);
  }
};

TEST_F(BaresipMalformed, RequestsThatPassTheProxyEndNothing) {
  void* session = nullptr;
  connect_call(true, session);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return seconds_in(render_) >= 2; }, 60000)) << bob_.seen();

  Sender mallory(proxy_.port());
  ASSERT_TRUE(mallory.connected());
  const double sent_at = seconds_in(render_);
  mallory.send("MESSAGE", "no-closing-delimiter", "Content-Type: multipart/mixed;boundary=\"bnd\"\r\n",
               "--bnd\r\nContent-Type: text/plain\r\n\r\nno end in sight\r\n");
  int status = 0;
  ASSERT_TRUE(until([&] { return mallory.final_answer("no-closing-delimiter", status); }, 30000))
      << mallory.received() << proxy_.log();
  EXPECT_EQ(status, 400);
  mallory.send("INVITE", "unterminated-contact", "Contact: \"Mallory <sip:mallory@127.0.0.1>\r\n", {});
  ASSERT_TRUE(until([&] { return mallory.final_answer("unterminated-contact", status); }, 30000))
      << mallory.received() << proxy_.log();
  EXPECT_EQ(status, 400);

  // Three more seconds of the call, its sound judged afterwards.
  ASSERT_TRUE(until([&] { return seconds_in(render_) >= sent_at + 3.5; }, 60000)) << bob_.seen();
  const double sdk_end = seconds_in(render_);
  EXPECT_EQ(bob_.count(kmsdk_event_call_status, 11), 0u) << bob_.seen();
  EXPECT_EQ(bob_.count(kmsdk_event_system, 2), 1u) << "logged in once: " << bob_.seen();
  end_call(true, session);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return read_wav(render_).finished; }, 30000)) << render_;
  const auto heard = heard_of(read_wav(render_), kAgentHz, sent_at + 0.5, sdk_end);
  EXPECT_GE(heard.blocks, 5u);
  EXPECT_GE(heard.median, 20.0);
  EXPECT_GE(heard.lowest, 6.0);
}

}  // namespace baresip_malformed
