// The directions of a call a plain SIP agent places to the SDK, judged by
// what the SDK sends and plays. The agent is sipp calling as "carol" through
// the tests' kamailio (which leaves its SDP as written and names the agent
// only by what the agent itself sent: sipp sends no User-Agent, so nothing
// names it); its media are this test's own RTP socket, which counts the
// SDK's PCMU packets and sends the agent's tone when the agent's side of the
// line sends. Each direction the agent can offer first (RFC 3264: written
// from the agent's side) and each hold it can make in a re-INVITE (a
// direction line, or the older null address 0.0.0.0 without one), then its
// resume, must give the media the answer names from the SDK's side:
// receive only plays the agent's tone and sends nothing, send only sends,
// inactive neither; a held call sends nothing (a hold that sends, music on
// hold, is played), outlasts the SDK's media time-out, and a resumed one
// sounds both ways again. A re-INVITE that moves the agent's audio to a
// second socket of the test's moves the SDK's packets and keep-alives there
// and plays what comes from it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_media.h"
#include "agent_scenario.h"
#include "baresip_call_rig.h"
#include "held_port.h"
#include "kmsdk/kmsdk.h"
#include "recordings.h"
#include "sipp_peer.h"

// Named: the unity build puts this file beside the other calls with agents.
namespace agent_directions {

using bstest::agent_ack;
using bstest::agent_answer_noted;
using bstest::agent_offer;
using bstest::agent_message;
using bstest::agent_note;
using bstest::kAgentDialog;

using bstest::AgentMedia;

constexpr double kSdkHz = 1000;  // the SDK's capture tone
constexpr double kAgentHz = bstest::kAgentToneHz;

class StandardDirections : public bstest::AgentRig {
 protected:
  StandardDirections() : AgentRig("agent-events", kSdkHz) {}

  // Starts the agent's scenario (its messages around `body`).
  void start_agent(const std::string& body) { start_scenario("directions", body); }

  // Once the SDK has answered: the agent's media (its first socket unless
  // named) go to the SDK's address.
  using AgentRig::connect_media;
  void connect_media() { connect_media(media_); }

  AgentMedia media_;
};

// ---- The agent's first offer ----

struct Offer {
  const char* name;
  std::string session;  // direction line at the session level
  std::string media;    // at the media level
  bool agent_sends;     // the agent's side of the line sends
  bool sdk_sends;       // the SDK's side of the answer sends
  bool sdk_plays;       // ... receives
  std::string agent;    // the agent's User-Agent (none when empty)
};

class FirstOffer : public StandardDirections, public ::testing::WithParamInterface<Offer> {};

TEST_P(FirstOffer, TheSdkSendsAndPlaysWhatItsAnswerSays) {
  const Offer& o = GetParam();
  start_agent(agent_offer(1, media_.port(), o.session, o.media, 1, "127.0.0.1", o.agent) +
              agent_answer_noted(events_, "answer", true) + agent_ack(1));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media();
  if (HasFatalFailure()) return;
  media_.set_sending(o.agent_sends);
  // Long enough to judge: 5 s of what the SDK plays when it plays, 3 s of
  // what it sends when it sends, else 3 s of the agent's media time.
  const bool judged = until(
      [&] {
        if (o.sdk_plays) return rendered_seconds() >= 5;
        if (o.sdk_sends) return media_.received() >= 150;
        return media_.ticks() >= 150;
      },
      60000);
  const size_t sdk_sent = media_.received();
  const double played = rendered_seconds();
  const long long sdk_received = hang_up();
  ASSERT_TRUE(judged) << "sent " << sdk_sent << ", played " << played << " s\n" << bob_.seen();
  const bstest::Heard heard = sdk_heard(1.0, played);
  std::printf("[ agent ] %s: the SDK answered %s, sent %zu packets, received %lld, the tone %.1f dB over %zu half "
              "seconds; the agent sent %zu\n",
              o.name, event("answer").value_or("?").c_str(), sdk_sent, sdk_received, heard.median, heard.blocks,
              media_.sent());
  if (o.sdk_sends) {
    EXPECT_GE(sdk_sent, 150u);
  } else {
    EXPECT_EQ(sdk_sent, 0u) << "the SDK sends on a line its answer makes receive-only or inactive";
  }
  if (o.sdk_plays) {
    EXPECT_GE(sdk_received, 200) << "the SDK took in what the agent sent";
    EXPECT_GE(heard.blocks, 6u);
    EXPECT_GE(heard.median, 20.0);
    EXPECT_GE(heard.lowest, 6.0);
  } else {
    // A line that neither sends nor receives has no figures at all (-1).
    EXPECT_LE(sdk_received, 0);
    EXPECT_TRUE(heard.blocks == 0 || heard.median < 6.0) << heard.median;
  }
}

std::string offer_name(const ::testing::TestParamInfo<Offer>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Directions, FirstOffer,
    ::testing::Values(Offer{"SendonlyOnTheLine", "", "a=sendonly\n", true, false, true},
                      Offer{"SendonlyForTheSession", "a=sendonly\n", "", true, false, true},
                      Offer{"RecvonlyOnTheLine", "", "a=recvonly\n", false, true, false},
                      Offer{"RecvonlyForTheSession", "a=recvonly\n", "", false, true, false},
                      Offer{"InactiveForTheSession", "a=inactive\n", "", false, false, false},
                      Offer{"SendonlyFromANamedAgent", "", "a=sendonly\n", true, false, true, "PlainPhone/1.0"},
                      Offer{"RecvonlyFromANamedAgent", "", "a=recvonly\n", false, true, false, "PlainPhone/1.0"}),
    offer_name);

// ---- A hold in a re-INVITE, then the resume ----

// Shorter than every hold below: a held call outlasts it.
constexpr int kMediaTimeoutMs = 3000;
constexpr int kHoldMs = 7000;

struct Hold {
  const char* name;
  std::string session;
  std::string media;
  std::string address;  // the hold offer's connection address
  std::string answer;   // the direction the SDK answers the hold with
  bool music;           // the agent sends while it holds, the SDK plays it
};

class HeldByTheAgent : public StandardDirections, public ::testing::WithParamInterface<Hold> {
 protected:
  void SetUp() override {
    auto& prefs = fnd::UserDefaults::standard();
    prefs.set("CsMediaTimeout", fnd::Value(kMediaTimeoutMs));
    prefs.synchronize();
    StandardDirections::SetUp();
  }
  void TearDown() override {
    StandardDirections::TearDown();
    auto& prefs = fnd::UserDefaults::standard();
    prefs.remove("CsMediaTimeout");
    prefs.synchronize();
  }

  // While the agent holds, up to its event `name`: how many seconds the
  // SDK's render wrote (its file grows; a render started anew writes the
  // file from its start) and the longest state of the file.
  struct HeldRender {
    double written_s = 0;
    bstest::Wav longest;
  };
  HeldRender watch_render_until(const std::string& name) {
    HeldRender r;
    double last = rendered_seconds();
    until(
        [&] {
          bstest::Wav w = bstest::read_wav(render_);
          const double now = w.rate > 0 ? static_cast<double>(w.samples.size()) / w.rate : 0;
          r.written_s += now >= last ? now - last : now;
          last = now;
          if (w.samples.size() >= r.longest.samples.size()) r.longest = std::move(w);
          return event(name).has_value();
        },
        60000);
    return r;
  }
};

TEST_P(HeldByTheAgent, NothingIsSentWhileHeldAndSoundGoesBothWaysAfterTheResume) {
  const Hold& h = GetParam();
  const uint16_t port = media_.port();
  start_agent(agent_offer(1, port, "", "", 1) + agent_answer_noted(events_, "answer", true) + agent_ack(1) +
              "  <pause milliseconds=\"3000\"/>\n" + agent_offer(2, port, h.session, h.media, 2, h.address) +
              agent_answer_noted(events_, "hold_answer", false) + agent_ack(2) + "  <nop><action>\n" + agent_note(events_, "held=yes") +
              "  </action></nop>\n  <pause milliseconds=\"" + std::to_string(kHoldMs) + "\"/>\n  <nop><action>\n" +
              agent_note(events_, "resuming=yes") + "  </action></nop>\n  <pause milliseconds=\"300\"/>\n" +
              agent_offer(3, port, "", "a=sendrecv\n", 3) +
              agent_answer_noted(events_, "resume_answer", false) + agent_ack(3));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media();
  if (HasFatalFailure()) return;
  media_.set_sending(true);

  // The hold: from the moment the agent has it acknowledged and the SDK
  // says so (or the resume is on its way), every packet the SDK sends counts.
  // An agent that holds with music goes on sending.
  ASSERT_TRUE(until([&] { return event("held").has_value(); }, 60000))
      << "the agent's hold was not answered; the SDK sent " << media_.received() << " packets\n"
      << bob_.seen() << story();
  media_.set_sending(h.music);
  const size_t sent_before_hold = media_.received();
  until([&] { return bob_.count(kmsdk_event_call_info, 1) > 0 || event("resuming").has_value(); }, 60000);
  const bool hold_reported = bob_.count(kmsdk_event_call_info, 1) > 0;
  const size_t held_from = media_.received();
  const size_t held_ticks = media_.ticks();
  const HeldRender held_render = watch_render_until("resuming");
  ASSERT_TRUE(event("resuming").has_value())
      << "the held call ended (the SDK's events: " << bob_.seen() << ")\n" << story();
  const size_t held_media_time = media_.ticks() - held_ticks;
  // What the SDK sent while held: every packet from the hold's report on
  // that came within the hold's first kHoldMs - 2 s of the agent's media
  // time. The resume comes kHoldMs after the hold, however late this loop
  // reads the agent's note of it; what the resumed line sends is not counted.
  size_t sent_while_held = 0;
  {
    const std::vector<AgentMedia::Packet> packets = media_.packets();
    for (size_t i = held_from; i < packets.size(); ++i)
      if (packets[i].tick < held_ticks + (kHoldMs - 2000) / 20) ++sent_while_held;
  }
  // What the SDK played while held: the end of the longest render file it
  // wrote (a render written on through the hold, or one started anew).
  const bstest::Wav& longest = held_render.longest;
  const double longest_s = longest.rate > 0 ? static_cast<double>(longest.samples.size()) / longest.rate : 0;
  const bstest::Heard music = bstest::heard_of(longest, kAgentHz, std::max(0.0, longest_s - 2.5), longest_s);
  const bool ended_while_held = c_run_loop_is_raised(&bob_.released);
  media_.set_sending(true);

  // The resume: 3 s of what the SDK sends again, its render going on as long.
  const size_t resumed_from = media_.received();
  const bool resumed = until([&] { return media_.received() - resumed_from >= 150; }, 60000);
  const size_t sent_after_resume = media_.received() - resumed_from;
  const double played = rendered_seconds();
  const long long sdk_received = hang_up();
  const bstest::Heard heard = sdk_heard(std::max(0.0, played - 2.5), played - 0.5);
  std::printf("[ agent ] hold %s: answered %s; the SDK sent %zu before, %zu while held (%zu ticks), rendered %.1f s "
              "while held, the tone %.1f dB over %zu half seconds; %zu after the resume (answered %s); it received "
              "%lld, the tone after the resume %.1f dB\n",
              h.name, event("hold_answer").value_or("?").c_str(), sent_before_hold, sent_while_held, held_media_time,
              held_render.written_s, music.median, music.blocks, sent_after_resume,
              event("resume_answer").value_or("?").c_str(), sdk_received, heard.median);
  EXPECT_GT(sent_before_hold, 0u);
  EXPECT_TRUE(hold_reported) << "the SDK does not say that the agent holds the call\n" << bob_.seen();
  EXPECT_FALSE(ended_while_held) << "the SDK ended the held call\n" << bob_.seen();
  EXPECT_EQ(sent_while_held, 0u) << "the SDK sends while the agent holds the call";
  EXPECT_GE(held_media_time * 20, static_cast<size_t>(kMediaTimeoutMs) + 1000) << "the hold was too short to judge";
  EXPECT_EQ(event("hold_answer").value_or(""), h.answer);
  if (h.music) {
    EXPECT_GE(held_render.written_s, 3.0) << "the SDK does not play while held";
    EXPECT_GE(music.blocks, 4u) << "the SDK does not play the holder's music";
    EXPECT_GE(music.median, 20.0) << "the SDK does not play the holder's music";
  } else {
    // The devices stay open for the call: while held the SDK plays silence.
    EXPECT_TRUE(music.blocks == 0 || music.median < 6.0) << "the SDK plays a hold that sends nothing: " << music.median;
  }
  EXPECT_TRUE(resumed) << "after the resume the SDK sent " << sent_after_resume << "\n" << bob_.seen();
  EXPECT_GE(bob_.count(kmsdk_event_call_info, 2), 1u) << "the SDK does not say the call is resumed";
  EXPECT_GE(heard.blocks, 3u);
  EXPECT_GE(heard.median, 20.0) << "the SDK does not play the agent after the resume";
  EXPECT_GE(heard.lowest, 6.0);
}

std::string hold_name(const ::testing::TestParamInfo<Hold>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Holds, HeldByTheAgent,
    ::testing::Values(Hold{"InactiveForTheSession", "a=inactive\n", "", "127.0.0.1", "inactive", false},
                      Hold{"InactiveOnTheLine", "", "a=inactive\n", "127.0.0.1", "inactive", false},
                      Hold{"RecvonlyOnTheLine", "", "a=recvonly\n", "127.0.0.1", "inactive", false},
                      Hold{"NullAddressWithoutDirection", "", "", "0.0.0.0", "inactive", false},
                      Hold{"SendonlyForTheSessionWithMusic", "a=sendonly\n", "", "127.0.0.1", "recvonly", true},
                      Hold{"SendonlyOnTheLineWithMusic", "", "a=sendonly\n", "127.0.0.1", "recvonly", true}),
    hold_name);

// ---- A re-INVITE that moves the agent's audio ----

// The agent's re-INVITE moves its audio line to a second socket of its own
// (the directions unchanged): from its ACK on, the SDK sends there and no
// longer to the first one, its keep-alives follow, and it plays the tone the
// agent sends from the new socket.
class MovedByTheAgent : public StandardDirections {
 protected:
  AgentMedia moved_;
};

// Whether RTP sequence number `a` comes after `b` (modulo 2^16).
bool sequence_after(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) > 0; }

TEST_F(MovedByTheAgent, TheSdkSendsToTheNewPortAndPlaysWhatComesFromIt) {
  start_agent(agent_offer(1, media_.port(), "", "", 1) + agent_answer_noted(events_, "answer", true) + agent_ack(1) +
              "  <pause milliseconds=\"3000\"/>\n" + agent_offer(2, moved_.port(), "", "", 2) +
              agent_answer_noted(events_, "move_answer", false) + agent_ack(2) + "  <nop><action>\n" + agent_note(events_, "moved=yes") +
              "  </action></nop>\n");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media();
  if (HasFatalFailure()) return;
  media_.set_sending(true);

  // The move: once its ACK is sent the agent's media come from the new socket.
  ASSERT_TRUE(until([&] { return event("moved").has_value(); }, 60000))
      << "the agent's move was not answered; the SDK sent " << media_.received() << " packets\n"
      << bob_.seen() << story();
  const size_t sent_before_move = media_.received();
  connect_media(moved_);
  if (HasFatalFailure()) return;
  media_.set_sending(false);
  moved_.set_sending(true);

  // 3 s of what the SDK sends to the new port, and one of its keep-alives
  // there (every 25 s); the call plays on as long. The old port's
  // keep-alives count from the SDK's first packet at the new one.
  std::optional<size_t> old_keep_alives_at_switch;
  const bool judged = until(
      [&] {
        if (!old_keep_alives_at_switch && moved_.received() > 0) old_keep_alives_at_switch = media_.keep_alives();
        return moved_.received() >= 150 && moved_.keep_alives() >= 1;
      },
      60000);
  const size_t at_new = moved_.received();
  const size_t at_old = media_.received();
  const size_t keep_alives_new = moved_.keep_alives();
  const size_t keep_alives_old = media_.keep_alives() - old_keep_alives_at_switch.value_or(0);
  const double played = rendered_seconds();
  const long long sdk_received = hang_up();
  const bstest::Heard heard = sdk_heard(std::max(0.0, played - 2.5), played - 0.5);

  // What reached the old port after the first packet at the new one: only
  // packets the SDK had sent before it (earlier in its sequence) may.
  const std::vector<AgentMedia::Packet> old_packets = media_.packets();
  const std::vector<AgentMedia::Packet> new_packets = moved_.packets();
  size_t late = 0;
  if (!new_packets.empty())
    for (const auto& p : old_packets)
      if (p.ssrc != new_packets.front().ssrc || !sequence_after(new_packets.front().sequence, p.sequence)) ++late;
  std::printf("[ agent ] move: answered %s; the SDK sent %zu before the move, %zu to the old port in all (%zu after "
              "the switch), %zu to the new one; keep-alives after the switch %zu old, %zu new; it received %lld, the tone after the "
              "move %.1f dB over %zu half seconds\n",
              event("move_answer").value_or("?").c_str(), sent_before_move, at_old, late, at_new, keep_alives_old,
              keep_alives_new, sdk_received, heard.median, heard.blocks);
  EXPECT_GT(sent_before_move, 0u);
  EXPECT_EQ(event("move_answer").value_or(""), "sendrecv");
  EXPECT_TRUE(judged) << "after the move the SDK sent " << at_new << " packets and " << keep_alives_new
                      << " keep-alives to the new port, " << at_old - sent_before_move << " more to the old one\n"
                      << bob_.seen();
  EXPECT_GE(at_new, 150u) << "the SDK does not send to the port the agent moved to";
  EXPECT_EQ(late, 0u) << "the SDK goes on sending to the port the agent left";
  EXPECT_GE(keep_alives_new, 1u) << "the SDK's keep-alives do not follow the move";
  EXPECT_EQ(keep_alives_old, 0u) << "the SDK sends keep-alives to the port the agent left";
  EXPECT_GE(heard.blocks, 3u);
  EXPECT_GE(heard.median, 20.0) << "the SDK does not play what the agent sends from its new port";
  EXPECT_GE(heard.lowest, 6.0);
}

}  // namespace agent_directions

namespace agent_directions {

// ---- The agent's first packets held up on their way ----

// The call's first 600 ms of the agent's packets come together (a link that
// stalled as the call started): the SDK takes every one of them, and from
// the first sound it plays on, every 20 ms, through the burst's second.
TEST_F(StandardDirections, TheFirstPacketsInABurstPlayWithoutAGap) {
  start_agent(agent_offer(1, media_.port(), "", "", 1) + agent_answer_noted(events_, "answer", true) + agent_ack(1));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media();
  if (HasFatalFailure()) return;
  media_.hold_next(30);
  media_.set_sending(true);
  ASSERT_TRUE(until([&] { return rendered_seconds() >= 4; }, 60000)) << bob_.seen() << story();
  const double played = rendered_seconds();
  media_.set_sending(false);
  const size_t sent = media_.sent();
  const long long received = hang_up();
  // The burst reached the SDK whole: every packet the agent sent, the last
  // one or two excepted (on their way as the SDK hangs up).
  EXPECT_GE(received, static_cast<long long>(sent) - 2) << "the SDK lost packets of the burst";
  const bstest::Wav heard = bstest::read_wav(render_);
  ASSERT_GT(heard.rate, 0);
  // From the first 20 ms with sound to the end of the talk.
  const size_t window = static_cast<size_t>(heard.rate / 50);
  double first = -1;
  for (size_t at = 0; at + window <= heard.samples.size() && first < 0; at += window) {
    double sum = 0;
    for (size_t i = at; i < at + window; ++i) sum += static_cast<double>(heard.samples[i]) * heard.samples[i];
    if (sum / static_cast<double>(window) > 1e5) first = static_cast<double>(at) / heard.rate;
  }
  ASSERT_GE(first, 0) << "the SDK played nothing";
  // The burst's second: what the SDK makes of it (later on, the sound is the
  // agent's own 20 ms clock, which a loaded machine may hold up).
  std::string silent;
  for (double at : bstest::silent_stretches(heard, first, std::min(first + 1.0, played - 0.1)))
    silent += " " + std::to_string(at);
  EXPECT_EQ(silent, "") << "20 ms without sound at these seconds (first sound at " << first << " s)";
}

}  // namespace agent_directions
