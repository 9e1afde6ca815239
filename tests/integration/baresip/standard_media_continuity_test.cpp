// The sound of a call with a plain SIP agent runs on through what changes
// its media, judged by what the SDK plays (its render file), how often the
// voice engine opened its devices, and the SSRCs of what the SDK sent. The
// agent is sipp through the tests' kamailio; its media are this test's own
// RTP socket, which sends the agent's tone every 20 ms.
// - The SDK calls the agent, which answers with 183 and SDP (early media:
//   a gateway's ring-back or announcement) and then with 200 and the same
//   SDP: from the first early frame to the end of the tone the SDK never
//   plays 20 ms without sound, its devices are opened once and its own
//   stream keeps its SSRC.
// - The agent calls the SDK, holds the call playing music (sendonly),
//   resumes it and then moves its audio to another port, its packets still
//   coming from the old port for a while: from the first sound to the end
//   the SDK never plays 20 ms without sound, and it opens its devices once.
// - The agent calls the SDK a few times over: each call opens the devices
//   once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent_media.h"
#include "agent_scenario.h"
#include "held_port.h"
#include "recordings.h"
#include "sipp_peer.h"
#include "source_tree.h"
#include "vox/voice_engine.h"
#include "wav_tone.h"

namespace agent_continuity {

using bstest::agent_ack;
using bstest::agent_answer_noted;
using bstest::agent_message;
using bstest::agent_note;
using bstest::agent_offer;
using bstest::agent_reply;
using bstest::AgentMedia;
using bstest::first_sound;
using bstest::silent_around;

constexpr double kSdkHz = 1000;

// The 20 ms stretches without sound from `from_s` to `to_s` seconds.
size_t silent(const bstest::Wav& w, double from_s, double to_s) {
  return bstest::silent_stretches(w, from_s, to_s).size();
}

std::set<uint32_t> ssrcs_of(const std::vector<AgentMedia::Packet>& packets) {
  std::set<uint32_t> out;
  for (const auto& p : packets) out.insert(p.ssrc);
  return out;
}

class MediaContinuity : public bstest::AgentRig {
 protected:
  MediaContinuity() : AgentRig("continuity-events", kSdkHz) {}

  // `sender` stops and the SDK hangs up: what the SDK played, and in
  // `first` when its first sound came (-1: none).
  bstest::Wav end_call(AgentMedia& sender, double& first) {
    sender.set_sending(false);
    hang_up();
    bstest::Wav heard = bstest::read_wav(render_);
    first = first_sound(heard);
    return heard;
  }

  AgentMedia media_;
};

// ---- Early media, then the answer with the same SDP ----

TEST_F(MediaContinuity, TheAnswerAfterEarlyMediaWithTheSameSdpPlaysOnWithoutAGap) {
  // Carol registers with the port her answering sipp will listen on.
  testfakes::HeldPort held_port(testfakes::PortKind::Tcp);  // until her sipp listens
  const uint16_t agent_port = held_port.port();
  register_agent(agent_port);
  if (HasFatalFailure()) return;
  const std::string body =
      "  <recv request=\"INVITE\">\n    <action>\n"
      "      <ereg regexp=\"m=audio ([0-9]+)\" search_in=\"body\" check_it=\"true\" assign_to=\"m_line,sdk_port\"/>\n"
      "      <ereg regexp=\"c=IN IP4 ([0-9.]+)\" search_in=\"body\" check_it=\"true\" assign_to=\"c_line,sdk_ip\"/>\n" +
      agent_note(events_, "media [$sdk_ip] [$sdk_port]") + "    </action>\n  </recv>\n" +
      "  <Reference variables=\"m_line,c_line\"/>\n" + agent_reply("183 Session Progress", media_.port()) +
      "  <nop><action>\n" + agent_note(events_, "early=yes") + "  </action></nop>\n" +
      "  <pause milliseconds=\"3000\"/>\n" + agent_reply("200 OK", media_.port()) +
      "  <recv request=\"ACK\"/>\n  <nop><action>\n" + agent_note(events_, "answered=yes") + "  </action></nop>\n";
  const std::string scenario = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"early media\">\n" +
                               body + bstest::agent_bye_answered() + "</scenario>\n";
  sttest::SippPeer::Options options;
  options.port = agent_port;
  options.extra = {"-timeout", "120s"};
  ASSERT_TRUE(agent_sip_.start(scenario, options)) << agent_sip_.log();

  const int opened_before = vox::knobs::DeviceOpenings();
  void* session = place_call();
  ASSERT_NE(session, nullptr);
  bob_.session = session;

  // The early media: the agent's tone from its 183 on.
  connect_media(media_);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until([&] { return event("early").has_value(); }, 30000)) << bob_.seen() << story();
  media_.set_sending(true);
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  ASSERT_TRUE(until([&] { return event("answered").has_value(); }, 30000)) << bob_.seen() << story();
  // Three seconds of the answered call.
  const double answered_at = rendered_seconds();
  ASSERT_TRUE(until([&] { return rendered_seconds() >= answered_at + 3; }, 60000)) << bob_.seen();
  const int opened = vox::knobs::DeviceOpenings() - opened_before;
  const double played = rendered_seconds();
  double first = -1;
  const bstest::Wav heard = end_call(media_, first);
  ASSERT_GE(first, 0) << "the SDK played nothing";
  const std::set<uint32_t> ssrcs = ssrcs_of(media_.packets());
  const double gap = bstest::longest_silence(heard, first, played - 0.1);
  std::printf("[ agent ] early media: first sound at %.2f s, the answer at %.2f s of %.2f s played, %zu silent 20 ms "
              "at most in a row around it (%zu in all), %.1f ms the longest silence; %d device openings; %zu SSRCs in "
              "%zu packets\n",
              first, answered_at, played, silent_around(heard, answered_at), silent(heard, first, played - 0.1),
              gap * 1000, opened, ssrcs.size(), media_.packets().size());
  EXPECT_LT(first, answered_at - 1) << "the early media were not played";
  EXPECT_LE(silent_around(heard, answered_at), 1u) << "the answer cut the sound";
  EXPECT_LT(gap, 0.02) << "20 ms without sound between the first early frame and the end of the tone";
  EXPECT_EQ(opened, 1) << "the answer opened the devices again";
  EXPECT_EQ(ssrcs.size(), 1u) << "the answer started a new stream";
}

// ---- A hold with music, the resume and a move of the agent's port ----

TEST_F(MediaContinuity, AHoldWithMusicTheResumeAndAMovedPortPlayWithoutAGap) {
  AgentMedia moved;
  const uint16_t port = media_.port();
  auto step = [&](int cseq, uint16_t at, const char* direction, const std::string& name) {
    return "  <pause milliseconds=\"3000\"/>\n" + agent_offer(cseq, at, "", direction, cseq) +
           agent_answer_noted(events_, name + "_answer", false) + agent_ack(cseq) + "  <nop><action>\n" +
           agent_note(events_, name + "=yes") + "  </action></nop>\n";
  };
  start_scenario("continuity", agent_offer(1, port, "", "", 1) + agent_answer_noted(events_, "answer", true) +
                                   agent_ack(1) + step(2, port, "a=sendonly\n", "held") +
                                   step(3, port, "a=sendrecv\n", "resumed") + step(4, moved.port(), "", "moved"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  // The devices the call opened as it started are counted from here.
  const int opened_before = vox::knobs::DeviceOpenings();
  connect_media(media_);
  if (HasFatalFailure()) return;
  media_.set_sending(true);
  std::vector<std::pair<std::string, double>> changes;  // each change and when the render had it
  for (const char* name : {"held", "resumed", "moved"}) {
    ASSERT_TRUE(until([&] { return event(name).has_value(); }, 60000)) << name << "\n" << bob_.seen() << story();
    changes.emplace_back(name, rendered_seconds());
  }
  ASSERT_EQ(event("held_answer").value_or(""), "recvonly") << "the music on hold is not played";

  // The agent's packets come from the old port for 300 ms more, then from
  // the new one, one RTP stream throughout.
  const size_t moved_at = media_.ticks();
  until([&] { return media_.ticks() >= moved_at + 15; }, 30000);
  connect_media(moved);
  if (HasFatalFailure()) return;
  moved.continue_stream_of(media_);
  media_.set_sending(false);
  moved.set_sending(true);
  changes.emplace_back("switched", rendered_seconds());
  ASSERT_TRUE(until([&] { return rendered_seconds() >= changes.back().second + 2; }, 60000)) << bob_.seen();
  const int opened = vox::knobs::DeviceOpenings() - opened_before;
  const double played = rendered_seconds();
  double first = -1;
  const bstest::Wav heard = end_call(moved, first);
  ASSERT_GE(first, 0) << "the SDK played nothing";
  std::set<uint32_t> ssrcs = ssrcs_of(media_.packets());
  ssrcs.merge(ssrcs_of(moved.packets()));
  std::string around;
  for (const auto& [name, at] : changes)
    around += " " + name + " at " + std::to_string(at) + ": " + std::to_string(silent_around(heard, at)) + ";";
  const double gap = bstest::longest_silence(heard, first, played - 0.1);
  std::printf("[ agent ] hold, resume, move: first sound at %.2f s of %.2f s played, silent 20 ms at most in a row around the changes:%s "
              "%zu in all, %.1f ms the longest silence; %d device openings; %zu SSRCs; %zu packets at the new port\n",
              first, played, around.c_str(), silent(heard, first, played - 0.1), gap * 1000, opened, ssrcs.size(),
              moved.packets().size());
  EXPECT_LT(gap, 0.02) << "20 ms without sound between the first sound and the end of the tone";
  for (const auto& [name, at] : changes) {
    EXPECT_GE(at - 1.0, first) << name << " came before the sound";
    EXPECT_LE(silent_around(heard, at), 1u) << name << " cut the sound";
  }
  EXPECT_EQ(opened, 0) << "the hold, the resume or the move opened the devices again";
  EXPECT_EQ(ssrcs.size(), 1u) << "the resume started a new stream";
  EXPECT_GT(moved.packets().size(), 0u) << "the SDK does not send to the new port";
}

// ---- An incoming call answered: the devices opened once ----

// The agent calls the SDK, which answers at once; the call plays a second
// and ends. Each call opens the devices once, whether or not the ringing
// (whose sound file this home lacks) got as far as trying them: a few calls
// in a row.
TEST_F(MediaContinuity, AnIncomingCallOpensTheDevicesOnce) {
  constexpr int kCalls = 4;
  const uint16_t port = media_.port();
  std::vector<int> openings;
  for (int call = 0; call < kCalls; ++call) {
    std::filesystem::remove(events_);
    for (c_run_loop_flag* flag : {&bob_.incoming, &bob_.connected, &bob_.released}) std::atomic_ref<int>(flag->value).store(0);
    {
      std::lock_guard guard(bob_.lock);
      bob_.call_stats.clear();
    }
    const int opened_before = vox::knobs::DeviceOpenings();
    start_scenario("incoming", agent_offer(1, port, "", "", 1) + agent_answer_noted(events_, "answer", true) +
                                   agent_ack(1) + "  <nop><action>\n" + agent_note(events_, "acked=yes") +
                                   "  </action></nop>\n");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << call << " " << bob_.seen() << story();
    connect_media(media_);
    if (HasFatalFailure()) return;
    media_.set_sending(true);
    ASSERT_TRUE(until([&] { return event("acked").has_value(); }, 30000)) << call << story();
    const double connected_at = rendered_seconds();
    ASSERT_TRUE(until([&] { return rendered_seconds() >= connected_at + 1; }, 60000)) << call << bob_.seen();
    openings.push_back(vox::knobs::DeviceOpenings() - opened_before);
    media_.set_sending(false);
    hang_up();
  }
  std::string text;
  for (int n : openings) text += " " + std::to_string(n);
  std::printf("[ agent ] device openings of %d incoming calls:%s\n", kCalls, text.c_str());
  for (int call = 0; call < kCalls; ++call) EXPECT_EQ(openings[call], 1) << "call " << call;
}

// ---- An incoming call that rings with a sound file: the devices opened once ----

// The SDK's ring sound is a WAV file that plays: the call rings (the
// ringing opens the devices) before the SDK answers, and the call's audio
// takes the ringing's devices over instead of closing and opening them.
class RingingContinuity : public MediaContinuity {
 protected:
  void SetUp() override {
    sound_directory_ = fnd::Paths::tmp() / ("ring-sounds-" + std::to_string(::getpid()));
    std::filesystem::create_directories(sound_directory_);
    kmsdktest::write_wav_tone(sound_directory_ / "default_ring.wav", 440, 2000);
    MediaContinuity::SetUp();
  }
  void TearDown() override {
    MediaContinuity::TearDown();
    std::filesystem::remove_all(sound_directory_);
  }
};

TEST_F(RingingContinuity, AnIncomingCallThatRingsOpensTheDevicesOnce) {
  const uint16_t port = media_.port();
  const int opened_before = vox::knobs::DeviceOpenings();
  bob_.ring_only = true;
  start_scenario("incoming", agent_offer(1, port, "", "", 1) + agent_answer_noted(events_, "answer", true) +
                                 agent_ack(1) + "  <nop><action>\n" + agent_note(events_, "acked=yes") +
                                 "  </action></nop>\n");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.incoming, 30000)) << bob_.seen() << story();
  // The SDK answers once its ringing has the devices open.
  ASSERT_TRUE(until([&] { return vox::knobs::DeviceOpenings() > opened_before; }, 10000))
      << "the ring sound opened no devices " << bob_.seen();
  kmsdk_accept_incoming(bob_.sdk, bob_.session.load());
  ASSERT_TRUE(c_run_loop_until_raised(&bob_.connected, 30000)) << bob_.seen() << story();
  connect_media(media_);
  if (HasFatalFailure()) return;
  media_.set_sending(true);
  ASSERT_TRUE(until([&] { return event("acked").has_value(); }, 30000)) << story();
  const double connected_at = rendered_seconds();
  ASSERT_TRUE(until([&] { return rendered_seconds() >= connected_at + 1; }, 60000)) << bob_.seen();
  const int opened = vox::knobs::DeviceOpenings() - opened_before;
  media_.set_sending(false);
  hang_up();
  std::printf("[ agent ] device openings of an incoming call that rang: %d\n", opened);
  EXPECT_EQ(opened, 1) << "the answer closed the ringing's devices and opened them again";
}

}  // namespace agent_continuity
