// Re-offers a plain SIP agent makes during a call with sound that the SDK
// cannot take: the agent is sipp calling as "carol" through the tests'
// kamailio, its media this test's own RTP socket (PCMU both ways). During
// the call it re-offers T.38 alone (what a gateway sends when it hears a
// fax tone), an audio line whose port does not read, and PCMA alone while
// the SDK has only PCMU; then PCMU alone. Each gets a final answer within
// the INVITE transaction's time (refused 488, 400, 488; the last 200 lists
// only the formats offered), and afterwards the call sounds both ways: the
// SDK sends to the agent and plays the agent's tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent_media.h"
#include "agent_scenario.h"
#include "recordings.h"

// Named: the unity build puts this file beside the other calls with agents.
namespace agent_reoffers {

using bstest::agent_ack;
using bstest::agent_answer_noted;
using bstest::agent_note;
using bstest::agent_offer;
using bstest::AgentMedia;

constexpr double kSdkHz = 1000;  // the SDK's capture tone
using bstest::accepted;
using bstest::invite;
using bstest::kInviteTransactionMs;
using bstest::pause;
using bstest::pcmu;
using bstest::refused;

class StandardReOffers : public bstest::AgentRig {
 protected:
  StandardReOffers() : AgentRig("reoffer-events", kSdkHz) {}

  AgentMedia media_;
};

TEST_F(StandardReOffers, EachIsAnsweredAndTheCallSoundsBothWaysAfterwards) {
  const uint16_t port = media_.port();
  start_scenario("reoffers",
                 invite(1, pcmu(port)) + accepted(events_, "answer", true) + agent_ack(1) + pause(3000) +
                     invite(2, "m=image " + std::to_string(port + 2) + " udptl t38\na=T38FaxVersion:0\n"
                               "a=T38MaxBitRate:14400\na=T38FaxRateManagement:transferredTCF\n") +
                     refused(events_, "t38", 488, 2) + pause(1500) +
                     invite(3, "m=audio 12345678901234567890 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n") +
                     refused(events_, "port", 400, 3) + pause(1500) +
                     invite(4, "m=audio " + std::to_string(port) + " RTP/AVP 8\na=rtpmap:8 PCMA/8000\n") +
                     refused(events_, "pcma", 488, 4) + pause(1500) + invite(5, pcmu(port)) +
                     accepted(events_, "pcmu", false) + agent_ack(5) + "  <nop><action>\n" +
                     agent_note(events_, "reoffers=done") + "  </action></nop>\n");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media(media_);
  if (HasFatalFailure()) return;
  media_.set_sending(true);

  ASSERT_TRUE(until([&] { return event("reoffers").has_value(); }, 4 * kInviteTransactionMs))
      << "the re-offers were not all answered; the SDK sent " << media_.received() << " packets\n"
      << bob_.seen() << story();
  const bool ended = c_run_loop_is_raised(&bob_.released);

  const Afterwards after = talk_and_hang_up(media_);
  const bstest::Heard& heard = after.heard;
  std::printf("[ agent ] re-offers answered: T.38 %s, bad port %s, PCMA %s, PCMU %s (formats); afterwards the SDK "
              "sent %zu packets and rendered %.1f s, the tone %.1f dB over %zu half seconds; it received %lld, the "
              "agent sent %zu\n",
              event("t38").value_or("?").c_str(), event("port").value_or("?").c_str(),
              event("pcma").value_or("?").c_str(), event("pcmu").value_or("?").c_str(), after.sent,
              after.played, heard.median, heard.blocks, after.received, media_.sent());
  EXPECT_EQ(event("answer").value_or(""), "0") << "the first answer lists a format the agent did not offer";
  EXPECT_EQ(event("t38").value_or(""), "488");
  EXPECT_EQ(event("port").value_or(""), "400");
  EXPECT_EQ(event("pcma").value_or(""), "488");
  EXPECT_EQ(event("pcmu").value_or(""), "0") << "the answer lists a format the re-offer did not";
  EXPECT_FALSE(ended) << "the SDK ended the call\n" << bob_.seen();
  EXPECT_TRUE(after.sends) << "after the re-offers the SDK sent " << after.sent << " packets\n" << bob_.seen();
  EXPECT_GE(after.played, 2.5) << "the SDK stopped playing";
  EXPECT_GE(after.received, 200) << "the SDK took in what the agent sent";
  EXPECT_GE(heard.blocks, 3u);
  EXPECT_GE(heard.median, 20.0) << "the SDK does not play the agent after the re-offers";
  EXPECT_GE(heard.lowest, 6.0);
}

// A phone sends its next re-INVITE as soon as it has ACKed the last: a
// refresh, a hold with music and a resume, three times over, none waiting.
// Each gets its 200, and the call sounds both ways afterwards.
TEST_F(StandardReOffers, BackToBackRefreshHoldAndResumeAreEachAccepted) {
  const uint16_t port = media_.port();
  constexpr int kRounds = 3;
  struct step {
    const char* name;
    const char* direction;
    const char* answer;  // the direction the SDK answers with
  };
  const step steps[] = {{"refresh", "", "sendrecv"}, {"hold", "a=sendonly\n", "recvonly"}, {"resume", "", "sendrecv"}};
  std::string body = invite(1, pcmu(port)) + accepted(events_, "answer", true) + agent_ack(1) + pause(2000);
  int cseq = 2;
  for (int round = 0; round < kRounds; ++round) {
    for (const step& s : steps) {
      const std::string name = s.name + std::to_string(round);
      body += agent_offer(cseq, port, "", s.direction, cseq) + agent_answer_noted(events_, name, false) +
              agent_ack(cseq);
      ++cseq;
    }
  }
  start_scenario("back-to-back", body + "  <nop><action>\n" + agent_note(events_, "rounds=done") +
                                     "  </action></nop>\n");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media(media_);
  if (HasFatalFailure()) return;
  media_.set_sending(true);

  // A refused re-INVITE stops the agent's scenario there, ending the call.
  until([&] { return event("rounds").has_value() || c_run_loop_is_raised(&bob_.released); },
        4 * kInviteTransactionMs);
  std::string answers;
  for (int round = 0; round < kRounds; ++round)
    for (const step& s : steps) answers += " " + event(s.name + std::to_string(round)).value_or("none");
  ASSERT_TRUE(event("rounds").has_value())
      << "the re-INVITEs were not all accepted:" << answers << "\n" << bob_.seen() << story();
  const bool ended = c_run_loop_is_raised(&bob_.released);
  const Afterwards after = talk_and_hang_up(media_);
  std::printf("[ agent ] back-to-back re-INVITEs answered:%s; afterwards the SDK sent %zu packets, the tone %.1f dB\n",
              answers.c_str(), after.sent, after.heard.median);
  for (int round = 0; round < kRounds; ++round)
    for (const step& s : steps)
      EXPECT_EQ(event(s.name + std::to_string(round)).value_or(""), s.answer) << s.name << " " << round;
  EXPECT_FALSE(ended) << "the SDK ended the call\n" << bob_.seen();
  EXPECT_TRUE(after.sends) << "afterwards the SDK sent " << after.sent << " packets\n" << bob_.seen();
  EXPECT_GE(after.heard.median, 20.0) << "the SDK does not play the agent afterwards";
}

}  // namespace agent_reoffers
