// The SDK calls "carol", a plain SIP agent played by sipp behind the tests'
// kamailio, whose media are this test's own RTP socket (PCMU both ways).
// - carol is registered on two phones and the proxy rings both; both
//   answer, the one with the media first. The second phone's call is
//   ended within a second of its answer; the first phone sends its 200
//   three more times after the ACK (its ACK lost on the way, as over UDP)
//   and gets an ACK for each; 40 s later the call is still up and sounds
//   both ways.
// - While the call rings, requests come in its early dialog and from
//   strangers: BYE, UPDATE with an offer, MESSAGE and INVITE with a
//   stranger's From tag or none get 481; the callee's own get their answers
//   (its MESSAGE reported). Then the callee answers, the SDK's ACK of the
//   answer comes with a branch other than its INVITE's, and the call sounds
//   both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "agent_media.h"
#include "agent_scenario.h"
#include "held_port.h"
#include "recordings.h"
#include "sipp_peer.h"

// Named: the unity build puts this file beside the other calls with agents.
namespace agent_outgoing_calls {

using bstest::agent_bye_answered;
using bstest::agent_message;
using bstest::agent_note;
using bstest::AgentMedia;
using bstest::answered;
using bstest::kInviteTransactionMs;
using bstest::pause;
using bstest::pcmu;
using bstest::seconds_of;

constexpr double kSdkHz = 1000;  // the SDK's capture tone

// The branch of the SDK's own Via (under the proxy's) in a request, noted
// as `name`=BRANCH.
std::string sdk_branch_noted(const std::filesystem::path& events, const std::string& name) {
  return "      <ereg regexp=\"branch=(z9hG4bK-?[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-"
         "[0-9a-fA-F]{12})\" search_in=\"msg\" check_it=\"true\" assign_to=\"" + name + "_all," + name + "\"/>\n" +
         agent_note(events, name + "=[$" + name + "]");
}

// The SDK's INVITE taken by a phone of carol: its Via, From, To, CSeq and
// Contact kept for the phone's later messages, the SDK's branch noted as
// invite_branch=...; with `note_media`, the SDK's audio address noted as
// "media IP PORT".
std::string invite_taken(const std::filesystem::path& events, bool note_media) {
  std::string out =
      "  <recv request=\"INVITE\">\n    <action>\n" + sdk_branch_noted(events, "invite_branch") +
      // Every Via line in a row (the proxy's over the SDK's).
      "      <ereg regexp=\"Via:[^[:cntrl:]]*([[:cntrl:]]+Via:[^[:cntrl:]]*)*\" search_in=\"msg\" check_it=\"true\" "
      "assign_to=\"via,via_rest\"/>\n"
      "      <ereg regexp=\"[^ ].*\" search_in=\"hdr\" header=\"From:\" check_it=\"true\" assign_to=\"from\"/>\n"
      "      <ereg regexp=\"[^ ].*\" search_in=\"hdr\" header=\"To:\" check_it=\"true\" assign_to=\"to\"/>\n"
      "      <ereg regexp=\"[^ ].*\" search_in=\"hdr\" header=\"CSeq:\" check_it=\"true\" assign_to=\"cseq\"/>\n"
      "      <ereg regexp=\"sip:[^&gt;]*\" search_in=\"hdr\" header=\"Contact:\" check_it=\"true\" "
      "assign_to=\"contact\"/>\n";
  if (note_media) out += bstest::sdk_media_noted(events);
  out += "    </action>\n  </recv>\n  <Reference variables=\"via,via_rest,from,to,cseq,contact,invite_branch_all\"/>\n";
  if (note_media) out += "  <Reference variables=\"m_line,c_line\"/>\n";
  return out;
}

// The phone's answer `status` to the SDK's INVITE in its dialog `tag`, with
// its audio on `port` (none: no SDP).
std::string phone_answer(const std::string& status, const std::string& tag, uint16_t port = 0) {
  std::string out = "SIP/2.0 " + status + "\n[$via]\nFrom:[$from]\nTo:[$to];tag=" + tag +
                    "\nCall-ID: [call_id]\nCSeq:[$cseq]\nContact: <sip:carol@[local_ip]:[local_port];transport=tcp>\n";
  if (port == 0) return "  <send><![CDATA[\n" + out + "Content-Length: 0\n\n]]></send>\n";
  out += "Content-Type: application/sdp\nContent-Length: [len]\n\n"
         "v=0\no=carol 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n" + pcmu(port) + "a=sendrecv\n";
  return "  <send><![CDATA[\n" + out + "\n]]></send>\n";
}

// The SDK's ACK of the phone's 200, noted as `name`=yes and its branch as
// `name`_branch=...; the phone waits for it as long as it resends its 200.
std::string ack_noted(const std::filesystem::path& events, const std::string& name) {
  return "  <recv request=\"ACK\" timeout=\"" + std::to_string(kInviteTransactionMs) + "\">\n    <action>\n" +
         sdk_branch_noted(events, name + "_branch") + agent_note(events, name + "=yes") + "    </action>\n  </recv>\n" +
         "  <Reference variables=\"" + name + "_branch_all\"/>\n";
}

// The time now noted as `name`=SECONDS MICROSECONDS.
std::string time_noted(const std::filesystem::path& events, const std::string& name) {
  return "  <nop><action>\n" + bstest::time_noted(events, name) + "  </action></nop>\n";
}

// A request of the phone to the SDK during the ringing, From tag `tag`
// (none when empty), `content_type` and `body` its body (none when empty).
std::string early_request(const std::string& method, int cseq, const std::string& tag,
                          const std::string& content_type = {}, const std::string& body = {}) {
  std::ostringstream out;
  out << method << " [$contact] SIP/2.0\nVia: SIP/2.0/TCP [local_ip]:[local_port];branch=[branch]\nFrom:[$to]"
      << (tag.empty() ? "" : ";tag=" + tag) << "\nTo:[$from]\nCall-ID: [call_id]\nCSeq: " << cseq << " " << method
      << "\nContact: <sip:carol@[local_ip]:[local_port];transport=tcp>\nMax-Forwards: 70\n";
  if (body.empty()) {
    out << "Content-Length: 0\n";
  } else {
    out << "Content-Type: " << content_type << "\nContent-Length: [len]\n\n" << body;
  }
  return agent_message(out.str());
}

// The ACK of the phone's refused INVITE of CSeq `cseq` and From tag `tag`.
std::string early_refusal_ack(int cseq, const std::string& tag) {
  return agent_message("ACK [$contact] SIP/2.0\n[last_Via:]\nFrom:[$to]" + (tag.empty() ? "" : ";tag=" + tag) +
                       "\n[last_To:]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) +
                       " ACK\nMax-Forwards: 70\nContent-Length: 0\n");
}

class OutgoingToAgent : public bstest::AgentRig {
 protected:
  OutgoingToAgent() : AgentRig("outgoing-events", kSdkHz) {}

  // The SDK calls carol; once she answered, 3 s of talk and the hang-up
  // (the agent's scenario passed), judged both ways.
  void expect_sound_both_ways(const Afterwards& after) {
    EXPECT_TRUE(after.sends) << "the SDK sent " << after.sent << " packets\n" << bob_.seen() << story();
    EXPECT_GE(after.played, 2.5) << "the SDK stopped playing";
    EXPECT_GE(after.received, 100) << "the SDK took in what the agent sent";
    EXPECT_GE(after.heard.blocks, 3u);
    EXPECT_GE(after.heard.median, 20.0) << "the SDK does not play the agent";
    EXPECT_GE(after.heard.lowest, 6.0);
  }

  // Starts `phone`, carol's phone listening on `port`, on the scenario `body`.
  void start_phone(sttest::SippPeer& phone, const std::string& body, uint16_t port) {
    sttest::SippPeer::Options o;
    o.port = port;
    o.extra = {"-timeout", "120s"};
    ASSERT_TRUE(phone.start("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"phone\">\n" + body +
                                "</scenario>\n",
                            o))
        << phone.log();
  }

  AgentMedia media_;
};

// carol's registrations all kept, a call to her forked to each.
class OutgoingToForkedAgent : public OutgoingToAgent {
 protected:
  OutgoingToForkedAgent() { forking_ = true; }
};

TEST_F(OutgoingToForkedAgent, BothPhonesAnswerTheFirstIsHeardTheSecondEndedAndRepeatedAnswersAcknowledged) {
  testfakes::HeldPort held_first(testfakes::PortKind::Tcp), held_second(testfakes::PortKind::Tcp);
  const uint16_t first_port = held_first.port(), second_port = held_second.port();
  register_agent(first_port);
  if (HasFatalFailure()) return;
  register_agent(second_port);
  if (HasFatalFailure()) return;
  AgentMedia second_media;

  // The first phone answers at once and sends its 200 again after 0.5, 1
  // and 2 s, as a phone over UDP whose ACK was lost; the second answers a
  // second later.
  std::string first = invite_taken(events_, true) + phone_answer("200 OK", "first-phone", media_.port()) +
                      ack_noted(events_, "ack0");
  int gap = 500;
  for (int copy = 1; copy <= 3; ++copy, gap *= 2)
    first += pause(gap) + phone_answer("200 OK", "first-phone", media_.port()) +
             ack_noted(events_, "ack" + std::to_string(copy));
  first += time_noted(events_, "repeated");
  // (Its answer is timed as it goes: a step after the send could come too
  // late, behind the SDK's ACK.)
  const std::string second = invite_taken(events_, false) + pause(1000) + time_noted(events_, "second_answered") +
                             phone_answer("200 OK", "second-phone", second_media.port()) +
                             ack_noted(events_, "second_ack");
  sttest::SippPeer second_phone;
  start_phone(agent_sip_, first + agent_bye_answered(), first_port);
  if (HasFatalFailure()) return;
  // The second phone's BYE is timed as it comes.
  start_phone(second_phone,
              second + "  <recv request=\"BYE\" timeout=\"" + std::to_string(kInviteTransactionMs) + "\">\n" +
                  "    <action>\n      <gettimeofday assign_to=\"ended_s,ended_us\"/>\n" +
                  agent_note(events_, "second_ended=[$ended_s] [$ended_us]") + "    </action>\n  </recv>\n" +
                  agent_message("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
                                "[last_CSeq:]\nContent-Length: 0\n"),
              second_port);
  if (HasFatalFailure()) return;

  void* session = place_call();
  ASSERT_NE(session, nullptr);
  bob_.session = session;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media(media_);
  if (HasFatalFailure()) return;
  media_.set_sending(true);

  // The second phone's call ends at once (its sipp has nothing more to do).
  EXPECT_EQ(second_phone.exit_status(), 0) << second_phone.log() << second_phone.errors() << story();
  ASSERT_TRUE(until([&] { return event("repeated").has_value(); }, 4 * kInviteTransactionMs))
      << "the first phone's answers were not all acknowledged\n" << bob_.seen() << story();
  // 40 s on (past the 32 s a phone resends its answer for) the call is up.
  const bool ended = until([&] { return c_run_loop_is_raised(&bob_.released); }, 40000);
  const Afterwards after = talk_and_hang_up(media_);

  const double second_took =
      seconds_of(event("second_ended").value_or("0")) - seconds_of(event("second_answered").value_or("0"));
  std::printf("[ agent ] forked call: the second phone ended %.3f s after its answer; %zu packets to it; 40 s after "
              "the repeated answers the SDK sent %zu packets and rendered %.1f s in 3 s, the tone %.1f dB\n",
              second_took, second_media.received(), after.sent, after.played, after.heard.median);
  for (const char* ack : {"ack0", "ack1", "ack2", "ack3", "second_ack"})
    EXPECT_EQ(event(ack).value_or("none"), "yes") << ack << story();
  ASSERT_TRUE(event("second_ended").has_value()) << story();
  EXPECT_GE(second_took, 0.0);
  EXPECT_LT(second_took, 1.0) << "the second phone's call was not ended at once";
  EXPECT_EQ(second_media.received(), 0u) << "the SDK sent its sound to the second phone";
  EXPECT_FALSE(ended) << "the call ended within 40 s of the repeated answers\n" << bob_.seen();
  expect_sound_both_ways(after);
}

TEST_F(OutgoingToAgent, RequestsDuringTheRingingAreMatchedToItsEarlyDialogAndTheAnswerSounds) {
  testfakes::HeldPort held_port(testfakes::PortKind::Tcp);
  const uint16_t agent_port = held_port.port();
  register_agent(agent_port);
  if (HasFatalFailure()) return;
  struct Request {
    const char* method;
    const char* tag;  // the From tag: the callee's, a stranger's or none
    bool offer;       // carries an SDP offer
    int status;
  };
  const Request requests[] = {
      {"BYE", "eve", false, 481},      {"BYE", "", false, 481},         {"UPDATE", "eve", true, 481},
      {"UPDATE", "", true, 481},       {"MESSAGE", "eve", false, 481},  {"MESSAGE", "", false, 481},
      {"INVITE", "eve", true, 481},    {"INVITE", "", true, 481},
      // The callee's own: an offer crossing the SDK's is refused, a
      // message taken and reported.
      {"UPDATE", "phone", true, 491},  {"INVITE", "phone", true, 491}, {"MESSAGE", "phone", false, 200},
  };
  auto label = [](const Request& r) { return std::string(r.method) + "_" + (*r.tag ? r.tag : "none"); };
  std::string body = invite_taken(events_, true) + phone_answer("180 Ringing", "phone");
  int cseq = 1;
  for (const Request& r : requests) {
    const std::string content = r.offer ? "application/sdp" : std::string(r.method) == "MESSAGE"
                                                                  ? "application/k-custom-data"
                                                                  : "";
    const std::string text =
        r.offer ? "v=0\no=eve 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n" + pcmu(media_.port() + 2)
                : content.empty() ? "" : "hello from " + label(r) + "\n";
    body += early_request(r.method, cseq, r.tag, content, text) + answered(events_, label(r), r.status);
    if (std::string(r.method) == "INVITE") body += early_refusal_ack(cseq, r.tag);
    ++cseq;
  }
  body += phone_answer("200 OK", "phone", media_.port()) + ack_noted(events_, "answer_ack");
  start_phone(agent_sip_, body + agent_bye_answered(), agent_port);
  if (HasFatalFailure()) return;

  void* session = place_call();
  ASSERT_NE(session, nullptr);
  bob_.session = session;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 4 * kInviteTransactionMs)) << bob_.seen() << story();
  connect_media(media_);
  if (HasFatalFailure()) return;
  media_.set_sending(true);
  ASSERT_TRUE(until([&] { return event("answer_ack").has_value(); }, 30000)) << bob_.seen() << story();
  const bool ended = c_run_loop_is_raised(&bob_.released);
  const size_t messages = bob_.count(kmsdk_event_remote_message, -1);
  const Afterwards after = talk_and_hang_up(media_);

  std::printf("[ agent ] requests during the ringing, then the answer: %zu messages reported; the SDK sent %zu "
              "packets and rendered %.1f s in 3 s, the tone %.1f dB\n",
              messages, after.sent, after.played, after.heard.median);
  for (const Request& r : requests)
    EXPECT_EQ(event(label(r)).value_or("none"), std::to_string(r.status)) << label(r) << story();
  EXPECT_EQ(messages, 1u) << "only the callee's message is the call's\n" << bob_.seen();
  // The ACK of the 200 is a transaction of its own: a branch of its own.
  ASSERT_TRUE(event("invite_branch").has_value()) << story();
  EXPECT_NE(event("answer_ack_branch").value_or(""), "") << story();
  EXPECT_NE(event("answer_ack_branch"), event("invite_branch")) << story();
  EXPECT_FALSE(ended) << "the SDK ended the call\n" << bob_.seen();
  expect_sound_both_ways(after);
}

}  // namespace agent_outgoing_calls
