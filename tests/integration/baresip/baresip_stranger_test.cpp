// During a call from baresip, another user who has learnt the call's
// Call-ID and tags (as every proxy on the path has) sends the SDK a BYE and
// a re-INVITE of it through kamailio, each with the From tag, the To tag or
// both not the dialog's. Each is answered 481 through the proxy; the call
// keeps its sound both ways, and baresip's own BYE still ends it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "baresip_call_rig.h"
#include "proxy_sender.h"
#include "recordings.h"

namespace baresip_stranger {

using bstest::heard_of;
using bstest::read_wav;
using bstest::seconds_in;
using bstest::Sender;

constexpr double kSdkHz = 1000;
constexpr double kAgentHz = 600;

// The call as the proxy saw its answer: the caller's tag and the SDK's.
struct Dialog {
  std::string call_id, carol_tag, bob_tag;
};

// The dialog of the first 200 to an INVITE in the proxy's log.
Dialog dialog_in(const std::string& log) {
  static const std::regex answer("reply 200 INVITE callid=(\\S+) from-tag=(\\S+) to-tag=(\\S+)");
  std::smatch m;
  if (!std::regex_search(log, m, answer)) return {};
  return {m[1], m[2], m[3]};
}

struct Row {
  const char* name;
  const char* method;
  bool carols_from_tag, bobs_to_tag;
};

class BaresipStranger : public bstest::CallRig {
 protected:
  void SetUp() override {
    if (!peers_installed()) GTEST_SKIP() << "baresip or kamailio is not installed";
    start_parties("PCMU", kAgentHz, kSdkHz);
  }

  // mallory's request of the call `d`, with the tags `row` names, on `branch`.
  static std::string request(const Sender& mallory, const Dialog& d, const Row& row, const std::string& branch,
                             int cseq) {
    const std::string method = row.method;
    const std::string body =
        method == "INVITE" ? "v=0\r\no=mallory 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                             "m=audio 9 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                           : "";
    return method + " " + mallory.bob_uri() + " SIP/2.0\r\n" + "Via: SIP/2.0/TCP 127.0.0.1:" +
           std::to_string(mallory.port()) + ";branch=" + branch + ";rport\r\n" +
           "From: <sip:mallory@127.0.0.1>;tag=" + (row.carols_from_tag ? d.carol_tag : "mallory") + "\r\n" +
           "To: <sip:bob@127.0.0.1>;tag=" + (row.bobs_to_tag ? d.bob_tag : "not-bobs") + "\r\n" +
           "Call-ID: " + d.call_id + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
           "\r\nMax-Forwards: 70\r\nContact: <sip:mallory@127.0.0.1:" + std::to_string(mallory.port()) +
           ";transport=tcp>\r\n" + (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};

TEST_F(BaresipStranger, RequestsOfTheCallFromAnotherUserAreRefusedAndChangeNothing) {
  void* session = nullptr;
  connect_call(false, session);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return seconds_in(render_) >= 2; }, 60000)) << bob_.seen();
  const Dialog d = dialog_in(proxy_.log());
  ASSERT_FALSE(d.call_id.empty()) << proxy_.log();

  Sender mallory(proxy_.port());
  ASSERT_TRUE(mallory.connected());
  const double sdk_from = seconds_in(render_);
  const std::filesystem::path agent_file = agent_.decoded_recording();
  ASSERT_FALSE(agent_file.empty()) << agent_.log();
  const double agent_from = seconds_in(agent_file);
  // The re-INVITEs first: a BYE taken for the call's own would leave them
  // no call to change.
  const Row rows[] = {
      {"re-INVITE with the From tag a stranger's", "INVITE", false, true},
      {"re-INVITE with the To tag a stranger's", "INVITE", true, false},
      {"re-INVITE with both tags a stranger's", "INVITE", false, false},
      {"BYE with the From tag a stranger's", "BYE", false, true},
      {"BYE with the To tag a stranger's", "BYE", true, false},
      {"BYE with both tags a stranger's", "BYE", false, false},
  };
  int cseq = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string branch = "z9hG4bK-mallory-" + std::to_string(cseq);
    mallory.send_text(request(mallory, d, row, branch, ++cseq));
    int status = 0;
    EXPECT_TRUE(until([&] { return mallory.final_answer_with(";branch=" + branch, status); }, 30000))
        << mallory.received() << proxy_.log();
    EXPECT_EQ(status, 481);
  }

  // Three more seconds of the call, its sound judged both ways afterwards.
  ASSERT_TRUE(until([&] { return seconds_in(render_) >= sdk_from + 3.5 && seconds_in(agent_file) >= agent_from + 3.5; },
                    60000))
      << bob_.seen();
  const double sdk_end = seconds_in(render_);
  const double agent_end = seconds_in(agent_file);
  EXPECT_EQ(bob_.count(kmsdk_event_call_status, 11), 0u) << bob_.seen();
  // baresip's own BYE ends the call.
  end_call(false, session);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return read_wav(render_).finished; }, 30000)) << render_;
  const auto sdk = heard_of(read_wav(render_), kAgentHz, sdk_from + 0.5, sdk_end);
  const auto agent = heard_of(read_wav(agent_file), kSdkHz, agent_from + 0.5, agent_end);
  EXPECT_GE(sdk.blocks, 5u);
  EXPECT_GE(sdk.median, 20.0);
  EXPECT_GE(sdk.lowest, 6.0);
  EXPECT_GE(agent.blocks, 5u);
  EXPECT_GE(agent.median, 20.0);
  EXPECT_GE(agent.lowest, 6.0);
}

}  // namespace baresip_stranger
