// Offers that do not come in the peer's re-INVITE: a plain SIP agent (sipp
// calling as "carol" through the tests' kamailio, its media this test's
// own RTP socket, PCMU both ways) asks the SDK for an offer or makes one by
// UPDATE during a call with sound. Judged by what the SDK sends and plays.
// - A re-INVITE without SDP (a PBX taking the media back after a transfer):
//   the SDK's 200 offers its current description (same origin while it is
//   the same), the agent's ACK answers with its audio on another port, and
//   the SDK sends there and plays on without a cut or opening its devices
//   again; a normal re-INVITE afterwards keeps the sound. Both with the
//   SDK called and calling.
// - The ACK of that 200 carries no answer, or one the SDK cannot take: the
//   SDK ends the call with a BYE rather than stay connected in silence.
// - An INVITE without SDP (a trunk's delayed offer) rings; the SDK's 200
//   offers, the agent's ACK answers, and the call sounds both ways.
// - UPDATEs with SDP: an offer of PCMA alone is refused 488, a hold
//   (sendonly) is answered recvonly and the SDK stops sending, a resume
//   starts it again, a move to another port gets the SDK's packets there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent_media.h"
#include "agent_scenario.h"
#include "held_port.h"
#include "recordings.h"
#include "sipp_peer.h"
#include "vox/voice_engine.h"

// Named: the unity build puts this file beside the other calls with agents.
namespace agent_offers_in_answers {

using bstest::agent_ack;
using bstest::agent_answer_noted;
using bstest::agent_message;
using bstest::agent_note;
using bstest::agent_offer;
using bstest::AgentMedia;
using bstest::kAgentDialog;
using bstest::kInviteTransactionMs;
using bstest::pause;
using bstest::pcmu;

constexpr double kSdkHz = 1000;  // the SDK's capture tone

// The agent's SDP: its origin's `version`, its audio `lines`.
std::string agent_sdp(int version, const std::string& lines) {
  return "v=0\no=carol 1 " + std::to_string(version) + " IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n" + lines;
}

// A re-INVITE of CSeq `cseq` without a body: the SDK is asked to offer.
std::string offerless_invite(int cseq) {
  return agent_message("INVITE [next_url] SIP/2.0\n" + std::string(kAgentDialog) +
                       "[last_To:]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) +
                       " INVITE\nContact: <sip:carol@[local_ip]:[local_port];transport=tcp>\nMax-Forwards: 70\n"
                       "Content-Length: 0\n");
}

// The INVITE of a call without a body (a trunk's delayed offer).
std::string offerless_call() {
  return agent_message("INVITE sip:bob@[remote_ip]:[remote_port];transport=tcp SIP/2.0\n" + std::string(kAgentDialog) +
                       "To: <sip:bob@[remote_ip]:[remote_port];transport=tcp>\nCall-ID: [call_id]\nCSeq: 1 INVITE\n"
                       "Contact: <sip:carol@[local_ip]:[local_port];transport=tcp>\nMax-Forwards: 70\n"
                       "Content-Length: 0\n");
}

// The 200 to it: the SDK's offer, its origin noted as `name`_origin=ID
// VERSION and its audio port as `name`_port=PORT.
std::string offer_noted(const std::filesystem::path& events, const std::string& name) {
  return "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"200\" rrs=\"true\" timeout=\"" +
         std::to_string(kInviteTransactionMs) +
         "\">\n    <action>\n"
         "      <ereg regexp=\"o=[^ ]+ ([0-9]+ [0-9]+) \" search_in=\"body\" check_it=\"true\" assign_to=\"" +
         name + "_o_line," + name +
         "_origin\"/>\n"
         "      <ereg regexp=\"m=audio ([0-9]+)\" search_in=\"body\" check_it=\"true\" assign_to=\"" +
         name + "_m_line," + name + "_port\"/>\n" + agent_note(events, name + "_origin=[$" + name + "_origin]") +
         agent_note(events, name + "_port=[$" + name + "_port]") + "    </action>\n  </recv>\n" +
         "  <Reference variables=\"" + name + "_o_line," + name + "_m_line\"/>\n";
}

// The ACK of CSeq `cseq` carrying `body` as its SDP (none when empty).
std::string ack_with(int cseq, const std::string& body) {
  std::string text = "ACK [next_url] SIP/2.0\n" + std::string(kAgentDialog) +
                     "[last_To:]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " ACK\nMax-Forwards: 70\n";
  text += body.empty() ? "Content-Length: 0\n" : "Content-Type: application/sdp\nContent-Length: [len]\n\n" + body;
  return agent_message(text);
}

// An UPDATE of CSeq `cseq` offering `body`.
std::string update_offer(int cseq, const std::string& body) {
  return agent_message("UPDATE [next_url] SIP/2.0\n" + std::string(kAgentDialog) +
                       "[last_To:]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) +
                       " UPDATE\nContact: <sip:carol@[local_ip]:[local_port];transport=tcp>\nMax-Forwards: 70\n"
                       "Content-Type: application/sdp\nContent-Length: [len]\n\n" +
                       body);
}

std::string noted(const std::filesystem::path& events, const std::string& line) {
  return "  <nop><action>\n" + agent_note(events, line) + "  </action></nop>\n";
}

// An "ID VERSION" origin as its two numbers.
std::pair<std::string, unsigned long long> origin_of(const std::string& text) {
  std::istringstream in(text);
  std::pair<std::string, unsigned long long> o{"", 0};
  in >> o.first >> o.second;
  return o;
}

class OffersInAnswers : public bstest::AgentRig {
 protected:
  OffersInAnswers() : AgentRig("offers-in-answers-events", kSdkHz) {}

  // Waits for the event `name`; false (with the story) when it never came.
  ::testing::AssertionResult reached(const std::string& name, int ms = 4 * kInviteTransactionMs) {
    if (until([&] { return event(name).has_value() || c_run_loop_is_raised(&bob_.released); }, ms) &&
        event(name).has_value())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " never came\n" << bob_.seen() << story();
  }

  // Whether the SDK sends nothing to `media` for 25 of the agent's ticks
  // (half a second of its media time) in a row, within 20 s.
  static bool goes_quiet(AgentMedia& media) {
    return until(
        [&] {
          const size_t from = media.received();
          const size_t tick = media.ticks();
          until([&] { return media.ticks() >= tick + 25; }, 10000);
          return media.received() == from;
        },
        20000);
  }

  // Once the SDK has the call: the agent's media go to it, sending.
  void start_talking() {
    ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
    connect_media(media_);
    if (HasFatalFailure()) return;
    media_.set_sending(true);
  }

  // Once the agent's re-INVITE without SDP has been answered with an offer
  // and the agent's ACK answered it with its audio on `moved`'s port: the
  // SDK sends there, plays on without a cut, has opened the devices once
  // (counted from `opened_before`, before the call), keeps the origin of its
  // first description (noted as `first_answer`_origin) while it is the
  // same, and sounds on after a normal re-INVITE.
  void judge_offer_applied(AgentMedia& moved, int opened_before, const std::string& first_answer) {
    ASSERT_TRUE(reached("answered"));
    // The agent's answer named `moved`'s port; its packets go on coming
    // from the first one (one stream, the SDK's sound judged alone).
    const double moved_at = rendered_seconds();
    ASSERT_TRUE(until([&] { return moved.received() >= 10; }, 30000))
        << "the SDK does not send to the port of the ACK's answer\n"
        << bob_.seen() << story();
    ASSERT_TRUE(reached("reoffered"));
    const double reoffered_at = rendered_seconds();
    const bool ended = c_run_loop_is_raised(&bob_.released);
    ASSERT_TRUE(until([&] { return rendered_seconds() >= moved_at + 2; }, 60000)) << bob_.seen();
    const int opened = vox::knobs::DeviceOpenings() - opened_before;
    const size_t before_end = moved.received();
    ASSERT_TRUE(until([&] { return moved.received() >= before_end + 50; }, 30000))
        << "the SDK stopped sending after the re-INVITE\n"
        << bob_.seen();
    const double played = rendered_seconds();
    media_.set_sending(false);
    hang_up();
    const bstest::Wav heard = bstest::read_wav(render_);
    const bstest::Heard tone = bstest::heard_of(heard, bstest::kAgentToneHz, played - 2.5, played - 0.5);
    const double first_sound = bstest::first_sound(heard);
    const double gap = bstest::longest_silence(heard, first_sound, played - 0.1);
    std::printf(
        "[ agent ] sound from %.2f s, %.2f s played; silent 20 ms at most in a row around the offer's answer "
        "at %.2f s: %zu, around the re-INVITE at %.2f s: %zu\n",
        first_sound, played, moved_at, bstest::silent_around(heard, moved_at), reoffered_at,
        bstest::silent_around(heard, reoffered_at));
    std::printf(
        "[ agent ] offer in the 200: origin %s (first answer %s), port %s; %.1f ms the longest silence, %d device "
        "openings, %zu packets at the new port, the tone %.1f dB at the end\n",
        event("offer_origin").value_or("?").c_str(), event(first_answer + "_origin").value_or("?").c_str(),
        event("offer_port").value_or("?").c_str(), gap * 1000, opened, moved.packets().size(), tone.median);
    const auto first = origin_of(event(first_answer + "_origin").value_or(""));
    ASSERT_FALSE(first.first.empty()) << story();
    EXPECT_EQ(origin_of(event("offer_origin").value_or("")), first) << "the same description under another origin";
    EXPECT_EQ(event("reoffer").value_or(""), "0");
    EXPECT_FALSE(ended) << "the SDK ended the call\n" << bob_.seen();
    ASSERT_GE(first_sound, 0) << "the SDK played nothing";
    // A stream started anew is 90 ms or more of silence at once; a loaded
    // machine's scheduling costs a 20 ms stretch here and there.
    EXPECT_LE(bstest::silent_around(heard, moved_at), 1u) << "the answer in the ACK cut the sound";
    EXPECT_LE(bstest::silent_around(heard, reoffered_at), 1u) << "the re-INVITE cut the sound";
    EXPECT_EQ(opened, 1) << "the offer or its answer opened the devices again";
    EXPECT_GE(tone.median, 20.0) << "the SDK does not play the agent afterwards";
  }

  AgentMedia media_;
};

TEST_F(OffersInAnswers, AReInviteWithoutSdpIsOfferedToAndTheAnswerInTheAckIsApplied) {
  AgentMedia moved;
  const uint16_t port = media_.port();
  const int opened_before = vox::knobs::DeviceOpenings();
  start_scenario("offerless-reinvite",
                 agent_offer(1, port, "", "", 1) + bstest::accepted(events_, "answer", true) + agent_ack(1) +
                     pause(2000) + offerless_invite(2) + offer_noted(events_, "offer") +
                     ack_with(2, agent_sdp(2, pcmu(moved.port()))) + noted(events_, "answered=yes") + pause(3000) +
                     agent_offer(3, moved.port(), "", "", 3) + bstest::accepted(events_, "reoffer", false) +
                     agent_ack(3) + noted(events_, "reoffered=yes"));
  if (HasFatalFailure()) return;
  start_talking();
  if (HasFatalFailure()) return;

  judge_offer_applied(moved, opened_before, "answer");
}

// The agent called by the SDK: a request of its dialog to the SDK through
// the proxy (-key proxy_port), with `rest` after its CSeq line.
std::string callee_request(const std::string& method, int cseq, const std::string& rest) {
  return agent_message(method +
                       " sip:bob@127.0.0.1:[proxy_port];transport=tcp SIP/2.0\n"
                       "Via: SIP/2.0/TCP [local_ip]:[local_port];branch=[branch]\n"
                       "From: <sip:carol@[local_ip]:[local_port];transport=tcp>;tag=[pid]SIPpTag01[call_number]\n"
                       "To: <sip:bob@127.0.0.1:[proxy_port];transport=tcp>;tag=[$sdk_tag]\n"
                       "Call-ID: [call_id]\nCSeq: " +
                       std::to_string(cseq) + " " + method +
                       "\n"
                       "Contact: <sip:carol@[local_ip]:[local_port];transport=tcp>\nMax-Forwards: 70\n" +
                       rest);
}

std::string sdp_content(const std::string& body) {
  return "Content-Type: application/sdp\nContent-Length: [len]\n\n" + body;
}

// The same with the SDK calling: the agent answers, then asks for an offer
// in a re-INVITE of its own and answers it in its ACK.
TEST_F(OffersInAnswers, AReInviteWithoutSdpToTheCallerIsOfferedToAndTheAnswerInTheAckIsApplied) {
  testfakes::HeldPort held_port(testfakes::PortKind::Tcp);  // until the agent's sipp listens
  const uint16_t agent_port = held_port.port();
  register_agent(agent_port);
  if (HasFatalFailure()) return;
  AgentMedia moved;
  const std::string body =
      "  <recv request=\"INVITE\">\n    <action>\n"
      "      <ereg regexp=\"tag=([^;>]*)\" search_in=\"hdr\" header=\"From:\" check_it=\"true\" "
      "assign_to=\"f_line,sdk_tag\"/>\n"
      "      <ereg regexp=\"o=[^ ]+ ([0-9]+ [0-9]+) \" search_in=\"body\" check_it=\"true\" "
      "assign_to=\"o_line,invite_origin\"/>\n" +
      agent_note(events_, "invite_origin=[$invite_origin]") + bstest::sdk_media_noted(events_) +
      "    </action>\n  </recv>\n  <Reference variables=\"f_line,o_line,m_line,c_line\"/>\n" +
      bstest::agent_reply("200 OK", media_.port()) + "  <recv request=\"ACK\"/>\n" + pause(2000) +
      callee_request("INVITE", 1, "Content-Length: 0\n") + offer_noted(events_, "offer") +
      callee_request("ACK", 1, sdp_content(agent_sdp(2, pcmu(moved.port())))) + noted(events_, "answered=yes") +
      pause(3000) + callee_request("INVITE", 2, sdp_content(agent_sdp(3, pcmu(moved.port())))) +
      bstest::accepted(events_, "reoffer", false) + callee_request("ACK", 2, "Content-Length: 0\n") +
      noted(events_, "reoffered=yes");
  const std::string scenario = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"called\">\n" + body +
                               bstest::agent_bye_answered() + "</scenario>\n";
  sttest::SippPeer::Options options;
  options.port = agent_port;
  options.extra = {"-timeout", "120s", "-key", "proxy_port", std::to_string(proxy_.port())};
  ASSERT_TRUE(agent_sip_.start(scenario, options)) << agent_sip_.log();
  const int opened_before = vox::knobs::DeviceOpenings();
  void* session = place_call();
  ASSERT_NE(session, nullptr);
  bob_.session = session;
  start_talking();
  if (HasFatalFailure()) return;
  judge_offer_applied(moved, opened_before, "invite");
}

// Each ACK that leaves the SDK's offer unanswered ends the call by BYE.
TEST_F(OffersInAnswers, AnAckWithoutAUsableAnswerEndsTheCall) {
  const uint16_t port = media_.port();
  const std::pair<const char*, std::string> acks[] = {
      {"no SDP", ""},
      {"no shared format", agent_sdp(2, "m=audio " + std::to_string(port) + " RTP/AVP 8\na=rtpmap:8 PCMA/8000\n")},
      {"two lines for one", agent_sdp(2, pcmu(port) + "m=video 0 RTP/AVP 96\n")},
  };
  for (const auto& [name, body] : acks) {
    SCOPED_TRACE(name);
    std::filesystem::remove(events_);
    for (c_run_loop_flag* flag : {&bob_.incoming, &bob_.connected, &bob_.released})
      std::atomic_ref<int>(flag->value).store(0);
    // The scenario ends with the SDK's BYE answered.
    start_scenario("bad-ack-answer", agent_offer(1, port, "", "", 1) + agent_answer_noted(events_, "answer", true) +
                                         agent_ack(1) + pause(1000) + offerless_invite(2) +
                                         offer_noted(events_, "offer") + ack_with(2, body));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
    ASSERT_TRUE(reached("offer_port"));
    EXPECT_TRUE(c_run_loop_until_raised(&bob_.released, 30000)) << "the call stays up\n" << bob_.seen() << story();
    kmsdk_destroy_session(bob_.sdk, bob_.session.load());
    EXPECT_EQ(agent_sip_.exit_status(), 0) << "no BYE came\n" << agent_sip_.log() << agent_sip_.errors();
  }
}

// The call rings, and its 200 carries the SDK's offer; the agent answers
// in its ACK, and the call sounds both ways.
TEST_F(OffersInAnswers, AnInviteWithoutSdpRingsAndTheAnswerInTheAckIsApplied) {
  const uint16_t port = media_.port();
  start_scenario("offerless-invite", offerless_call() + bstest::accepted(events_, "offer", true) +
                                         ack_with(1, agent_sdp(1, pcmu(port))) + noted(events_, "answered=yes"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.incoming, 30000)) << "the call never rang\n" << bob_.seen() << story();
  start_talking();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(reached("answered"));
  const bool ended = c_run_loop_is_raised(&bob_.released);
  const Afterwards after = talk_and_hang_up(media_);
  std::printf(
      "[ agent ] offer in the 200 to an INVITE without SDP: formats %s; the SDK sent %zu packets, the tone "
      "%.1f dB\n",
      event("offer").value_or("?").c_str(), after.sent, after.heard.median);
  const std::string formats = " " + event("offer").value_or("") + " ";
  EXPECT_NE(formats.find(" 0 "), std::string::npos) << "the offer lacks PCMU";
  EXPECT_FALSE(ended) << "the SDK ended the call\n" << bob_.seen();
  EXPECT_TRUE(after.sends) << "the SDK sent " << after.sent << " packets\n" << bob_.seen();
  EXPECT_GE(after.received, 100) << "the SDK took in what the agent sent";
  EXPECT_GE(after.heard.median, 20.0) << "the SDK does not play the agent";
}

TEST_F(OffersInAnswers, UpdatesWithSdpHoldResumeAndMoveTheCall) {
  AgentMedia moved;
  const uint16_t port = media_.port();
  start_scenario(
      "updates",
      agent_offer(1, port, "", "", 1) + agent_answer_noted(events_, "answer", true) + agent_ack(1) + pause(2000) +
          update_offer(2, agent_sdp(2, "m=audio " + std::to_string(port) + " RTP/AVP 8\na=rtpmap:8 PCMA/8000\n")) +
          bstest::answered(events_, "pcma", 488) + pause(1000) +
          update_offer(3, agent_sdp(3, pcmu(port) + "a=sendonly\n")) + agent_answer_noted(events_, "hold", false) +
          noted(events_, "held=yes") + pause(3000) + update_offer(4, agent_sdp(4, pcmu(port) + "a=sendrecv\n")) +
          agent_answer_noted(events_, "resume", false) + noted(events_, "resumed=yes") + pause(3000) +
          update_offer(5, agent_sdp(5, pcmu(moved.port()))) + agent_answer_noted(events_, "move", false) +
          noted(events_, "moved=yes") + pause(3000));
  if (HasFatalFailure()) return;
  start_talking();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return media_.received() >= 25; }, 30000)) << bob_.seen();

  ASSERT_TRUE(reached("held"));
  // An offer the SDK cannot take is refused and changes nothing.
  EXPECT_EQ(event("pcma").value_or(""), "488");
  EXPECT_EQ(event("hold").value_or(""), "recvonly");
  EXPECT_TRUE(goes_quiet(media_)) << "the SDK goes on sending while held\n" << bob_.seen();

  ASSERT_TRUE(reached("resumed"));
  EXPECT_EQ(event("resume").value_or(""), "sendrecv");
  const size_t resumed_from = media_.received();
  EXPECT_TRUE(until([&] { return media_.received() >= resumed_from + 25; }, 30000))
      << "the SDK does not send again after the resume\n"
      << bob_.seen();

  ASSERT_TRUE(reached("moved"));
  EXPECT_EQ(event("move").value_or(""), "sendrecv");
  // Within 200 ms of the agent's media time after its 200.
  const size_t moved_tick = media_.ticks();
  until([&] { return moved.received() > 0 || media_.ticks() >= moved_tick + 10; }, 30000);
  EXPECT_GT(moved.received(), 0u) << "the SDK sends nothing to the new port 200 ms after the move\n" << bob_.seen();
  connect_media(moved);
  moved.continue_stream_of(media_);
  media_.set_sending(false);
  moved.set_sending(true);
  const Afterwards after = talk_and_hang_up(moved);
  EXPECT_FALSE(c_run_loop_is_raised(&bob_.released) && !after.sends) << bob_.seen();
  EXPECT_TRUE(after.sends) << "afterwards the SDK sent " << after.sent << " packets to the new port\n" << bob_.seen();
  EXPECT_GE(after.heard.median, 20.0) << "the SDK does not play the agent after the move";
}

}  // namespace agent_offers_in_answers
