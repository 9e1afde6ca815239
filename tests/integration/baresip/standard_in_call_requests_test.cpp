// Requests a plain SIP agent sends inside a call with sound: the agent is
// sipp calling as "carol" through the tests' kamailio, its media this test's
// own RTP socket (PCMU both ways). During the call it sends OPTIONS, REFER,
// PRACK, SUBSCRIBE, NOTIFY, INFO, a method nobody knows and a BYE below its
// last CSeq; each must get its final answer. Then it refreshes the session
// twice with its first offer, puts the call on hold and takes it back: the
// SDK's answers keep the first answer's o= line while they say the same, and
// raise its version by one with each change. Last, an INVITE merged from
// another path (the call's Call-ID, a new From tag, no To tag) must be
// refused. The call sounds both ways afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "agent_media.h"
#include "agent_scenario.h"
#include "recordings.h"

// Named: the unity build puts this file beside the other calls with agents.
namespace agent_in_call_requests {

using bstest::accepted;
using bstest::agent_ack;
using bstest::agent_message;
using bstest::agent_note;
using bstest::AgentMedia;
using bstest::answered;
using bstest::invite;
using bstest::kAgentDialog;
using bstest::kInviteTransactionMs;
using bstest::pause;
using bstest::pcmu;

constexpr double kSdkHz = 1000;  // the SDK's capture tone

// A request of the agent's dialog, of CSeq `cseq`, with `extra` header lines.
std::string in_dialog(const std::string& method, int cseq, const std::string& extra = {}) {
  return agent_message(method + " [next_url] SIP/2.0\n" + kAgentDialog + "[last_To:]\nCall-ID: [call_id]\nCSeq: " +
                       std::to_string(cseq) + " " + method +
                       "\nContact: <sip:carol@[local_ip]:[local_port];transport=tcp>\nMax-Forwards: 70\n" + extra +
                       "Content-Length: 0\n");
}

// An INVITE under the call's Call-ID from another path: a From tag of its
// own and no To tag.
std::string merged_invite(uint16_t port) {
  return agent_message(
      "INVITE sip:bob@[remote_ip]:[remote_port];transport=tcp SIP/2.0\n"
      "Via: SIP/2.0/TCP [local_ip]:[local_port];branch=[branch]\n"
      "From: \"Carol\" <sip:carol@[local_ip]:[local_port];transport=tcp>;tag=[pid]OtherPath\n"
      "To: <sip:bob@[remote_ip]:[remote_port];transport=tcp>\nCall-ID: [call_id]\nCSeq: 1 INVITE\n"
      "Contact: <sip:carol@[local_ip]:[local_port];transport=tcp>\nMax-Forwards: 70\n"
      "Content-Type: application/sdp\nContent-Length: [len]\n\n"
      "v=0\no=carol 2 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n" +
      pcmu(port));
}

// The ACK of the refused merged INVITE, on its own transaction.
std::string merged_ack() {
  return agent_message(
      "ACK sip:bob@[remote_ip]:[remote_port];transport=tcp SIP/2.0\n[last_Via:]\n"
      "From: \"Carol\" <sip:carol@[local_ip]:[local_port];transport=tcp>;tag=[pid]OtherPath\n"
      "[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n");
}

struct Request {
  const char* method;
  int status;
  const char* extra;
};

class StandardInCallRequests : public bstest::AgentRig {
 protected:
  StandardInCallRequests() : AgentRig("in-call-events", kSdkHz) {}

  AgentMedia media_;
};

TEST_F(StandardInCallRequests, EachGetsItsFinalAnswerAndTheCallSoundsBothWaysAfterwards) {
  const uint16_t port = media_.port();
  const Request requests[] = {
      {"OPTIONS", 200, ""},
      {"REFER", 405, "Refer-To: <sip:dave@127.0.0.1>\n"},
      {"PRACK", 405, "RAck: 1 1 INVITE\n"},
      {"SUBSCRIBE", 489, "Event: dialog\nExpires: 60\n"},
      {"NOTIFY", 489, "Event: dialog\nSubscription-State: active\n"},
      {"INFO", 200, ""},
      {"FROB", 501, ""},
  };
  std::string body = invite(1, pcmu(port)) + accepted(events_, "answer", true) + agent_ack(1) + pause(2000);
  int cseq = 2;
  for (const Request& r : requests) {
    body += in_dialog(r.method, cseq++, r.extra) + answered(events_, r.method, r.status);
  }
  body += in_dialog("BYE", 1) + answered(events_, "late_bye", 500);
  // Two refreshes with the first offer, a hold, a resume, each right
  // after the ACK of the last.
  body += invite(cseq, pcmu(port)) + accepted(events_, "refresh1", false) + agent_ack(cseq);
  ++cseq;
  body += invite(cseq, pcmu(port)) + accepted(events_, "refresh2", false) + agent_ack(cseq);
  ++cseq;
  body += invite(cseq, pcmu(port) + "a=sendonly\n") + accepted(events_, "hold", false) + agent_ack(cseq);
  ++cseq;
  body += invite(cseq, pcmu(port)) + accepted(events_, "resume", false) + agent_ack(cseq);
  // Last, as its refusal's To is no longer the dialog's.
  body += merged_invite(port) + answered(events_, "merged", 482) + merged_ack() + "  <nop><action>\n" + agent_note(events_, "requests=done") + "  </action></nop>\n";
  start_scenario("in-call-requests", body);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media(media_);
  if (HasFatalFailure()) return;
  media_.set_sending(true);

  ASSERT_TRUE(until([&] { return event("requests").has_value(); }, 4 * kInviteTransactionMs))
      << "the requests were not all answered; the SDK sent " << media_.received() << " packets\n"
      << bob_.seen() << story();
  const bool ended = c_run_loop_is_raised(&bob_.released);

  const Afterwards after = talk_and_hang_up(media_);
  const bstest::Heard& heard = after.heard;

  for (const Request& r : requests) {
    EXPECT_EQ(event(r.method).value_or("none"), std::to_string(r.status)) << r.method << story();
  }
  EXPECT_EQ(event("merged").value_or("none"), "482");
  EXPECT_EQ(event("late_bye").value_or("none"), "500");
  // The SDK's o= line: one session id; the version as the answers changed.
  auto origin = [&](const char* name) {
    std::istringstream in(event(std::string(name) + "_origin").value_or(""));
    std::pair<std::string, unsigned long long> o{"", 0};
    in >> o.first >> o.second;
    return o;
  };
  const auto first = origin("answer");
  std::printf("[ agent ] o= of the answers: first %s %llu, refreshes %llu %llu, hold %llu, resume %llu; afterwards the "
              "SDK sent %zu packets and rendered %.1f s, the tone %.1f dB over %zu half seconds\n",
              first.first.c_str(), first.second, origin("refresh1").second, origin("refresh2").second,
              origin("hold").second, origin("resume").second, after.sent, after.played, heard.median,
              heard.blocks);
  ASSERT_FALSE(first.first.empty()) << story();
  EXPECT_EQ(origin("refresh1"), first);
  EXPECT_EQ(origin("refresh2"), first);
  EXPECT_EQ(origin("hold"), std::make_pair(first.first, first.second + 1));
  EXPECT_EQ(origin("resume"), std::make_pair(first.first, first.second + 2));

  EXPECT_FALSE(ended) << "the SDK ended the call\n" << bob_.seen();
  EXPECT_TRUE(after.sends) << "afterwards the SDK sent " << after.sent << " packets\n" << bob_.seen();
  EXPECT_GE(after.played, 2.5) << "the SDK stopped playing";
  // The SDK's figure counts from the resume on: the 3 s after it at least.
  EXPECT_GE(after.received, 100) << "the SDK took in what the agent sent";
  EXPECT_GE(heard.blocks, 3u);
  EXPECT_GE(heard.median, 20.0) << "the SDK does not play the agent afterwards";
  EXPECT_GE(heard.lowest, 6.0);
}

}  // namespace agent_in_call_requests
