// How the SDK answers a plain SIP agent that calls it: the agent is sipp
// calling as "carol" through the tests' kamailio, its media this test's own
// RTP socket (PCMU both ways).
// - Offers with a declined video line, with two audio lines and with a
//   data channel line get an answer with one line for each offered line, in
//   order: the audio line taken, each other one at port 0 with its offered
//   formats. The call then sounds both ways.
// - The SDK's 200 that no ACK follows comes again (at 0.5 s and 1.5 s);
//   the ACK after the second copy ends the copies (a later one would end
//   the agent's scenario) and the call sounds both ways.
// - A re-INVITE that moves the agent's media is answered 200; the agent's
//   next re-INVITE, sent before the ACK of that 200, is refused 491; the
//   ACK that comes after it completes the move: the SDK sends its sound to
//   the agent's new port and plays what comes from there.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "agent_media.h"
#include "agent_scenario.h"
#include "recordings.h"

// Named: the unity build puts this file beside the other calls with agents.
namespace agent_answers {

using bstest::accepted;
using bstest::agent_ack;
using bstest::agent_note;
using bstest::AgentMedia;
using bstest::invite;
using bstest::kInviteTransactionMs;
using bstest::pause;
using bstest::pcmu;
using bstest::refused;
using bstest::seconds_of;
using bstest::time_noted;

constexpr double kSdkHz = 1000;  // the SDK's capture tone

// The first answer's m= lines noted as lines=FIRST|LAST (a line between
// them as third=...), and the SDK's audio address as "media IP PORT".
std::string lines_noted(const std::filesystem::path& events) {
  return "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
         "  <recv response=\"183\" optional=\"true\"/>\n  <recv response=\"200\" rrs=\"true\" timeout=\"" +
         std::to_string(kInviteTransactionMs) + "\">\n    <action>\n" +
         "      <ereg regexp=\"m=([^[:cntrl:]]*)\" search_in=\"body\" check_it=\"true\" assign_to=\"first_all,first\"/>\n"
         "      <ereg regexp=\"m=[^[:cntrl:]]*.*[[:cntrl:]]m=([^[:cntrl:]]*)\" search_in=\"body\" check_it=\"true\" "
         "assign_to=\"last_all,last\"/>\n"
         "      <ereg regexp=\"m=[^[:cntrl:]]*[[:cntrl:]].*[[:cntrl:]]m=([^[:cntrl:]]*)[[:cntrl:]].*[[:cntrl:]]m=\" "
         "search_in=\"body\" check_it=\"false\" assign_to=\"third_all,third\"/>\n" +
         bstest::sdk_media_noted(events) + agent_note(events, "lines=[$first]|[$last]") +
         agent_note(events, "third=[$third]") + "    </action>\n  </recv>\n" +
         "  <Reference variables=\"first_all,last_all,third_all,third,m_line,c_line\"/>\n";
}

// An m= line's text with its port written "*" unless it is 0.
std::string port_hidden(std::string line) {
  static const std::regex port("^([a-z]+) ([1-9][0-9]*) ");
  return std::regex_replace(line, port, "$1 * ");
}

class StandardAnswers : public bstest::AgentRig {
 protected:
  StandardAnswers() : AgentRig("answers-events", kSdkHz) {}

  // carol offers PCMU on her port, before or after `others` (media lines
  // whose "PORT" is made her port + 2), each ending in a new line; the
  // answer's lines with their ports hidden are `expected`, and the call
  // sounds both ways.
  void answered_line_by_line(bool audio_first, const std::string& others,
                             const std::vector<std::string>& expected) {
    const uint16_t port = media_.port();
    std::string rest = others;
    for (size_t at; (at = rest.find("PORT")) != std::string::npos;) rest.replace(at, 4, std::to_string(port + 2));
    const std::string offer = audio_first ? pcmu(port) + rest : rest + pcmu(port);
    start_scenario("lines", invite(1, offer) + lines_noted(events_) + agent_ack(1));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
    connect_media(media_);
    if (HasFatalFailure()) return;
    media_.set_sending(true);
    ASSERT_TRUE(until([&] { return event("lines").has_value(); }, kInviteTransactionMs)) << story();
    const bool ended = c_run_loop_is_raised(&bob_.released);
    const Afterwards after = talk_and_hang_up(media_);

    const std::string noted = event("lines").value_or("|");
    const size_t bar = noted.find('|');
    std::vector<std::string> lines = {port_hidden(noted.substr(0, bar))};
    if (!event("third").value_or("").empty()) lines.push_back(port_hidden(*event("third")));
    lines.push_back(port_hidden(noted.substr(bar + 1)));
    std::printf("[ agent ] answer lines: %s; the SDK sent %zu packets and rendered %.1f s, the tone %.1f dB\n",
                noted.c_str(), after.sent, after.played, after.heard.median);
    EXPECT_EQ(lines, expected) << story();
    EXPECT_FALSE(ended) << "the SDK ended the call\n" << bob_.seen();
    EXPECT_TRUE(after.sends) << "the SDK sent " << after.sent << " packets\n" << bob_.seen();
    EXPECT_GE(after.played, 2.5) << "the SDK stopped playing";
    EXPECT_GE(after.heard.median, 20.0) << "the SDK does not play the agent";
  }

  AgentMedia media_;
};

TEST_F(StandardAnswers, ADeclinedVideoLineIsAnsweredDeclinedWithItsOfferedFormat) {
  answered_line_by_line(true, "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n",
                        {"audio * RTP/AVP 0", "video 0 RTP/AVP 96"});
}

TEST_F(StandardAnswers, ASecondAudioLineIsAnsweredDeclined) {
  answered_line_by_line(true, "m=audio PORT RTP/AVP 0 8\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n",
                        {"audio * RTP/AVP 0", "audio 0 RTP/AVP 0 8"});
}

TEST_F(StandardAnswers, ALineOfAnUnknownKindIsAnsweredDeclinedInItsPlace) {
  answered_line_by_line(false, "m=application PORT UDP/DTLS/SCTP webrtc-datachannel\n",
                        {"application 0 UDP/DTLS/SCTP webrtc-datachannel", "audio * RTP/AVP 0"});
}

TEST_F(StandardAnswers, AnAnswerWithoutItsAckComesAgainUntilTheAck) {
  const uint16_t port = media_.port();
  std::string body = invite(1, pcmu(port)) + accepted(events_, "answer", true);
  body += "  <nop><action>\n" + time_noted(events_, "answered") + "  </action></nop>\n";
  for (int copy = 1; copy <= 2; ++copy) {
    body += "  <recv response=\"200\" timeout=\"10000\">\n    <action>\n" +
            time_noted(events_, "copy" + std::to_string(copy)) + "    </action>\n  </recv>\n";
  }
  // Any copy after the ACK would end the scenario as unexpected.
  body += agent_ack(1) + pause(8000) + "  <nop><action>\n" + agent_note(events_, "quiet=yes") + "  </action></nop>\n";
  start_scenario("answer-copies", body);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media(media_);
  if (HasFatalFailure()) return;
  media_.set_sending(true);
  ASSERT_TRUE(until([&] { return event("quiet").has_value(); }, 2 * kInviteTransactionMs))
      << "the answer's copies did not come, or went on after the ACK\n" << bob_.seen() << story();
  const bool ended = c_run_loop_is_raised(&bob_.released);
  const Afterwards after = talk_and_hang_up(media_);

  const double answered = seconds_of(event("answered").value_or("0"));
  const double first = seconds_of(event("copy1").value_or("0")) - answered;
  const double second = seconds_of(event("copy2").value_or("0")) - answered;
  // The copies' times are the manual clock's to judge; here they only come
  // in their order, then stop at the ACK.
  std::printf("[ agent ] the answer came again about %.3f s and %.3f s after it; after the ACK the SDK sent %zu "
              "packets, the tone %.1f dB\n",
              first, second, after.sent, after.heard.median);
  EXPECT_GT(second, first);
  EXPECT_FALSE(ended) << "the SDK ended the call\n" << bob_.seen();
  EXPECT_TRUE(after.sends) << "the SDK sent " << after.sent << " packets\n" << bob_.seen();
  EXPECT_GE(after.heard.median, 20.0) << "the SDK does not play the agent";
}

TEST_F(StandardAnswers, TheAckOfAReInviteAfterARefusedOneStillCompletesIt) {
  AgentMedia moved;
  const uint16_t port = media_.port();
  start_scenario("ack-after-491",
                 invite(1, pcmu(port)) + accepted(events_, "answer", true) + agent_ack(1) + pause(2000) +
                     invite(2, pcmu(moved.port())) + accepted(events_, "moved", false) +
                     invite(3, pcmu(moved.port())) + refused(events_, "crossed", 491, 3) + agent_ack(2) +
                     "  <nop><action>\n" + agent_note(events_, "acked=yes") + "  </action></nop>\n" +
                     pause(1000));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media(media_);
  if (HasFatalFailure()) return;
  media_.set_sending(true);
  ASSERT_TRUE(until([&] { return event("acked").has_value(); }, 2 * kInviteTransactionMs))
      << bob_.seen() << story();
  media_.set_sending(false);
  connect_media(moved);
  if (HasFatalFailure()) return;
  moved.set_sending(true);
  // The move is complete at the ACK: well before the 20 s the SDK waits
  // for an ACK, its sound goes to the new port.
  const bool followed = until([&] { return moved.received() >= 50; }, 10000);
  const bool ended = c_run_loop_is_raised(&bob_.released);
  const Afterwards after = talk_and_hang_up(moved);
  std::printf("[ agent ] re-INVITE answered %s, the next refused %s; the SDK sent %zu packets to the new port and "
              "rendered %.1f s, the tone %.1f dB\n",
              event("moved").value_or("?").c_str(), event("crossed").value_or("?").c_str(), after.sent, after.played,
              after.heard.median);
  EXPECT_EQ(event("crossed").value_or(""), "491");
  EXPECT_TRUE(followed) << "the SDK did not follow the move its ACK completed\n" << bob_.seen();
  EXPECT_FALSE(ended) << "the SDK ended the call\n" << bob_.seen();
  EXPECT_TRUE(after.sends) << "the SDK sent " << after.sent << " packets\n" << bob_.seen();
  EXPECT_GE(after.heard.median, 20.0) << "the SDK does not play the agent from its new port";
}

}  // namespace agent_answers
