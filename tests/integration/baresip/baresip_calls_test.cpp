// Voice calls between the SDK, driven through its C interface as an
// application drives it, and baresip, a standard SIP user agent, both
// registered at the tests' kamailio (which answers the SDK's relay-token
// allocation and leaves the agent's SDP as written). The SDK calls the agent
// and the agent calls the SDK, once per codec the agent has; each side plays
// a tone of its own, and each side's recording of the call must hold the
// other's tone at least 20 dB over everything else through the talk time
// but its first second (judged by half seconds: their median, and the tone
// present in every one). The SDK's render file must be a finished WAV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "baresip_call_rig.h"
#include "kmsdk/kmsdk.h"
#include "recordings.h"

namespace {

using bstest::heard_of;
using bstest::Heard;
using bstest::read_wav;
using bstest::seconds_in;
using bstest::Wav;

constexpr double kSdkHz = 1000;    // the SDK's capture tone
constexpr double kAgentHz = 600;   // the agent's source tone
constexpr double kTalkSeconds = 4;  // recorded on both sides before the hangup

struct Direction {
  bool sdk_calls;
  const char* codec;
};

class BaresipCalls : public bstest::CallRig, public ::testing::WithParamInterface<Direction> {
 protected:
  void SetUp() override {
    if (!peers_installed()) GTEST_SKIP() << "baresip or kamailio is not installed";
    const std::string codec = GetParam().codec;
    if (codec == "G729" && !bstest::BaresipPeer::has_module("g729"))
      GTEST_SKIP() << "this baresip has no G.729";
    start_parties(codec, kAgentHz, kSdkHz);
  }
};

TEST_P(BaresipCalls, EachSideHearsTheOthersTone) {
  const Direction d = GetParam();
  void* session = nullptr;
  connect_call(d.sdk_calls, session);
  if (HasFatalFailure()) return;

  // Talk until both recordings hold the talk time (judged by their samples).
  const bool talked = until(
      [&] {
        const auto heard = agent_.decoded_recording();
        return !heard.empty() && seconds_in(heard) >= kTalkSeconds + 1 && seconds_in(render_) >= kTalkSeconds + 1;
      },
      60000);
  const double sdk_end = seconds_in(render_);
  const auto agent_file = agent_.decoded_recording();
  const double agent_end = agent_file.empty() ? 0 : seconds_in(agent_file);
  end_call(d.sdk_calls, session);
  if (HasFatalFailure()) return;
  // The SDK's allocation names the agent by the User-Agent it registered with.
  if (d.sdk_calls) {
    EXPECT_NE(proxy_.log().find("peer=[baresip"), std::string::npos) << proxy_.log();
  }
  ASSERT_TRUE(talked) << "sdk " << sdk_end << " s, agent " << agent_end << " s\n" << bob_.seen() << agent_.log();

  // The render file is finished once the engine lets the device go.
  ASSERT_TRUE(until([&] { return read_wav(render_).finished; }, 30000)) << render_;
  const Wav sdk_heard = read_wav(render_);
  const Wav agent_heard = read_wav(agent_file);
  const Heard sdk = heard_of(sdk_heard, kAgentHz, 1.0, sdk_end);
  const Heard agent = heard_of(agent_heard, kSdkHz, 1.0, agent_end);
  std::printf("[ baresip ] %s %s: the SDK hears %.1f dB (lowest half second %.1f dB), the agent hears %.1f dB "
              "(%.1f dB), over %zu and %zu half seconds\n",
              d.sdk_calls ? "SDK calls agent" : "agent calls SDK", d.codec, sdk.median, sdk.lowest, agent.median,
              agent.lowest, sdk.blocks, agent.blocks);
  // The steady sound: the other's tone 20 dB over the rest. Every half
  // second holds the tone (silence or a wrong tone reads 0 dB or less); a
  // scheduling gap on a loaded machine may cost one of them some decibels.
  EXPECT_GE(sdk.blocks, 6u) << "the SDK's render file, " << sdk_heard.rate << " Hz";
  EXPECT_GE(agent.blocks, 6u) << "the agent's recording, " << agent_heard.rate << " Hz";
  EXPECT_GE(sdk.median, 20.0);
  EXPECT_GE(agent.median, 20.0);
  EXPECT_GE(sdk.lowest, 6.0);
  EXPECT_GE(agent.lowest, 6.0);
}

// The figures of a call the SDK places: it takes the agent's sound from the
// agent's first packet, sent as the agent answers (early media, RFC 3261
// 13.2.1), and its statistics count what they name. The agent hangs up, so
// it sends nothing after the SDK has stopped listening; its RTP statistics
// at the call's end give the packets it sent.
class BaresipFigures : public bstest::CallRig {
 protected:
  void SetUp() override {
    if (!peers_installed()) GTEST_SKIP() << "baresip or kamailio is not installed";
    start_parties("PCMU", kAgentHz, kSdkHz);
  }
  // The last value of `name`= in `text`, or -1.
  static long long figure(const std::string& text, const std::string& name) {
    const std::regex pattern("(^|[^A-Za-z_])" + name + "=(\\d+)");
    long long value = -1;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
      value = std::stoll((*it)[2]);
    return value;
  }
};

TEST_F(BaresipFigures, TheSdkTakesEveryPacketFromTheFirstAndCountsItsBytes) {
  void* session = nullptr;
  connect_call(true, session);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(until(
      [&] {
        const auto heard = agent_.decoded_recording();
        return !heard.empty() && seconds_in(heard) >= 2 && seconds_in(render_) >= 2;
      },
      60000))
      << bob_.seen() << agent_.log();
  end_call(false, session);
  if (HasFatalFailure()) return;
  static const std::regex audio_packets(R"(audio +Transmit: +Receive:\s+packets: +(\d+) +(\d+))");
  std::string agent_log;
  std::smatch agent_figures;
  ASSERT_TRUE(until(
      [&] {
        agent_log = agent_.log();
        return std::regex_search(agent_log, agent_figures, audio_packets);
      },
      30000))
      << agent_.log();
  const long long agent_sent = std::stoll(agent_figures[1]);
  ASSERT_TRUE(until(
      [&] {
        std::lock_guard guard(bob_.lock);
        return bob_.call_stats.find("packetsReceived_=") != std::string::npos;
      },
      30000))
      << bob_.seen();
  std::string stats;
  {
    std::lock_guard guard(bob_.lock);
    stats = bob_.call_stats;
  }
  const long long packets = figure(stats, "packetsReceived_");
  const long long bytes = figure(stats, "bytesReceived_");
  std::printf("[ baresip ] the agent sent %lld packets; the SDK counts %lld packets, %lld bytes\n", agent_sent,
              packets, bytes);
  ASSERT_GT(agent_sent, 50) << agent_.log();
  // G.711 in 20 ms packets: 160 bytes of payload each.
  EXPECT_EQ(bytes, 160 * packets) << stats;
  // Every packet, the first ones included; at most one may be on its way as
  // the agent's last packets and its hangup cross.
  EXPECT_GE(packets, agent_sent - 1) << stats << "\n" << agent_.log();
  EXPECT_LE(packets, agent_sent) << stats;
}

std::string direction_name(const ::testing::TestParamInfo<Direction>& info) {
  return std::string(info.param.sdk_calls ? "SdkCalls" : "AgentCalls") + info.param.codec;
}

INSTANTIATE_TEST_SUITE_P(Codecs, BaresipCalls,
                         ::testing::Values(Direction{true, "PCMU"}, Direction{false, "PCMU"}, Direction{true, "PCMA"},
                                           Direction{false, "PCMA"}, Direction{true, "G729"},
                                           Direction{false, "G729"}),
                         direction_name);

}  // namespace
