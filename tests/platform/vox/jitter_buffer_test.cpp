// Jitter buffer: a table of network patterns played through a receiver that
// pulls whenever it holds less than 10 ms, checking what comes out.
#include "rtp/jitter_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace vox {
namespace {

constexpr int kRate = 8000;
constexpr int kPacketSamples = 160;   // 20 ms

// One packet on the wire; its payload names it (index in the send order).
struct WirePacket {
  uint32_t ssrc = 1;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  int64_t arrivalMs = 0;
  int id = 0;
};

struct Played {
  std::vector<int> ids;      // payload ids in playout order
  std::vector<int> decoded;  // and with the skipped ones, in the order pulled
  int lost = 0;
  int emptyWhilePlaying = 0;
};

// Feeds packets as they arrive and pulls like the audio tick does, every
// 10 ms for the given time.
Played play(JitterBuffer& jb, std::vector<WirePacket> wire, int64_t untilMs) {
  std::stable_sort(wire.begin(), wire.end(),
                   [](const WirePacket& a, const WirePacket& b) { return a.arrivalMs < b.arrivalMs; });
  Played out;
  size_t next = 0;
  int held = 0;   // decoded samples the receiver still holds
  bool started = false;
  for (int64_t now = 0; now <= untilMs; now += 10) {
    for (; next < wire.size() && wire[next].arrivalMs <= now; ++next) {
      const WirePacket& w = wire[next];
      uint8_t payload[4];
      std::memcpy(payload, &w.id, sizeof payload);
      RtpPacket packet;
      packet.header.ssrc = w.ssrc;
      packet.header.sequence = w.sequence;
      packet.header.timestamp = w.timestamp;
      packet.payload = payload;
      jb.insert(packet, w.arrivalMs);
    }
    while (held < kRate / 100) {
      const JitterPull pull = jb.pull(now);
      if (pull.kind == JitterPull::Kind::Skip && pull.payload.empty()) {
        // A missing packet skipped: concealed into the codec's history.
        EXPECT_GT(pull.samples, 0);
        continue;
      }
      if (pull.kind == JitterPull::Kind::Payload || pull.kind == JitterPull::Kind::Skip) {
        int id = 0;
        EXPECT_EQ(pull.payload.size(), 4u);
        std::memcpy(&id, pull.payload.data(), sizeof id);
        out.decoded.push_back(id);
        EXPECT_GT(pull.samples, 0);
        if (pull.kind == JitterPull::Kind::Skip) continue;  // decoded for the codec's history, not played
        out.ids.push_back(id);
        started = true;
      } else if (pull.kind == JitterPull::Kind::Lost) {
        ++out.lost;
      } else if (started) {
        ++out.emptyWhilePlaying;
      }
      EXPECT_GT(pull.samples, 0);
      held += pull.samples;
    }
    held -= kRate / 100;
  }
  return out;
}

// count packets of 20 ms sent from seq0/ts0, each arriving 20 ms after the
// last plus what delayMs says.
std::vector<WirePacket> stream(int count, uint16_t seq0, uint32_t ts0, int (*delayMs)(int)) {
  std::vector<WirePacket> out;
  for (int i = 0; i < count; ++i) {
    WirePacket w;
    w.sequence = static_cast<uint16_t>(seq0 + i);
    w.timestamp = ts0 + static_cast<uint32_t>(i * kPacketSamples);
    w.arrivalMs = 20 * i + delayMs(i);
    w.id = i;
    out.push_back(w);
  }
  return out;
}

int onTime(int) { return 0; }
int everyTenthLate50(int i) { return i % 10 == 5 ? 50 : 0; }
int oneLate300(int i) { return i == 40 ? 300 : 0; }

std::vector<int> idsExcept(int count, const std::vector<int>& missing) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) {
    if (std::find(missing.begin(), missing.end(), i) == missing.end()) out.push_back(i);
  }
  return out;
}

// The first place two id lists differ, for failure messages.
std::string describeDifference(const std::vector<int>& got, const std::vector<int>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::string text = "first difference at " + std::to_string(i) + ": got";
  for (size_t k = i; k < got.size() && k < i + 5; ++k) text += " " + std::to_string(got[k]);
  text += ", want";
  for (size_t k = i; k < want.size() && k < i + 5; ++k) text += " " + std::to_string(want[k]);
  return text + " (sizes " + std::to_string(got.size()) + "/" + std::to_string(want.size()) + ")";
}

struct JitterCase {
  const char* what;
  std::vector<WirePacket> wire;
  std::vector<int> expectIds;
  int lost;
  uint64_t late;
  uint64_t duplicates;
  uint64_t resyncs;
};

std::vector<JitterCase> jitterCases() {
  std::vector<JitterCase> cases;
  cases.push_back({"in order", stream(100, 1000, 5000, onTime), idsExcept(100, {}), 0, 0, 0, 0});
  cases.push_back({"reordered within 60 ms", stream(100, 1000, 5000, everyTenthLate50), idsExcept(100, {}), 0, 0, 0, 0});
  cases.push_back({"one packet 300 ms late", stream(100, 1000, 5000, oneLate300), idsExcept(100, {40}), 1, 1, 0, 0});
  {
    std::vector<WirePacket> twice = stream(100, 1000, 5000, onTime);
    const std::vector<WirePacket> copy = twice;
    twice.insert(twice.end(), copy.begin(), copy.end());
    cases.push_back({"every packet twice", twice, idsExcept(100, {}), 0, 0, 100, 0});
  }
  cases.push_back({"sequence wraps", stream(100, 65500, 0xFFFFF000u, onTime), idsExcept(100, {}), 0, 0, 0, 0});
  {
    std::vector<WirePacket> jump = stream(100, 1000, 5000, onTime);
    for (int i = 50; i < 100; ++i) jump[static_cast<size_t>(i)].timestamp += 10 * kRate;
    cases.push_back({"timestamp jumps 10 s", jump, idsExcept(100, {}), 0, 0, 0, 1});
  }
  {
    std::vector<WirePacket> second = stream(100, 1000, 5000, onTime);
    for (int i = 50; i < 100; ++i) {
      WirePacket& w = second[static_cast<size_t>(i)];
      w.ssrc = 2;
      w.sequence = static_cast<uint16_t>(30000 + i);
      w.timestamp = 777777u + static_cast<uint32_t>(i * kPacketSamples);
    }
    // A new source resets the buffer: what the old one still had queued goes.
    cases.push_back({"new source", second, idsExcept(100, {47, 48, 49}), 0, 0, 0, 1});
  }
  {
    std::vector<WirePacket> lossy = stream(200, 1000, 5000, onTime);
    std::vector<int> dropped;
    for (int i = 19; i < 200; i += 20) dropped.push_back(i);
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) lossy.erase(lossy.begin() + *it);
    // The last one is never followed by a packet: it is not lost but the end.
    cases.push_back({"5% loss", lossy, idsExcept(200, dropped), 9, 0, 0, 0});
  }
  return cases;
}

TEST(JitterBuffer, NetworkPatterns) {
  for (const JitterCase& c : jitterCases()) {
    JitterBuffer jb(kRate);
    const Played played = play(jb, c.wire, 5000);
    EXPECT_TRUE(played.ids == c.expectIds) << c.what << ": " << describeDifference(played.ids, c.expectIds);
    EXPECT_EQ(played.lost, c.lost) << c.what;
    EXPECT_EQ(jb.stats().late, c.late) << c.what;
    EXPECT_EQ(jb.stats().duplicates, c.duplicates) << c.what;
    EXPECT_EQ(jb.stats().resyncs, c.resyncs) << c.what;
    EXPECT_EQ(jb.stats().discarded, 0u) << c.what;
    EXPECT_GE(jb.targetDelayMs(), 40) << c.what;
    EXPECT_LE(jb.targetDelayMs(), 200) << c.what;
  }
}

TEST(JitterBuffer, TargetFollowsTheJitter) {
  JitterBuffer steady(kRate);
  play(steady, stream(200, 1, 0, onTime), 4000);
  EXPECT_EQ(steady.targetDelayMs(), 40);
  JitterBuffer shaky(kRate);
  play(shaky, stream(200, 1, 0, [](int i) { return (i * 37) % 90; }), 4000);
  EXPECT_GT(shaky.targetDelayMs(), 60);
  EXPECT_LE(shaky.targetDelayMs(), 200);
  EXPECT_GT(shaky.jitterMs(), 10.0);
}

TEST(JitterBuffer, StartsAfterTheInitialDelayAndPlaysSilenceGaps) {
  JitterBuffer jb(kRate);
  // Two talk spurts with 400 ms of silence (no packets) between them; the
  // sequence goes on, the timestamp skips the silence.
  std::vector<WirePacket> wire = stream(40, 1, 0, onTime);
  for (int i = 20; i < 40; ++i) {
    wire[static_cast<size_t>(i)].arrivalMs += 400;
    wire[static_cast<size_t>(i)].timestamp += 400 * kRate / 1000;
  }
  RtpPacket first;
  uint8_t payload[4] = {};
  first.payload = payload;
  first.header.sequence = 1;
  jb.insert(first, 0);
  EXPECT_EQ(jb.pull(50).kind, JitterPull::Kind::Empty);    // filling: 60 ms at first
  EXPECT_EQ(jb.pull(60).kind, JitterPull::Kind::Payload);
  JitterBuffer gaps(kRate);
  const Played played = play(gaps, wire, 3000);
  EXPECT_EQ(played.ids, idsExcept(40, {}));
  EXPECT_EQ(played.lost, 0);
  // The 400 ms gap is played as silence, not squeezed or stretched much.
  EXPECT_GE(played.emptyWhilePlaying, 40);
}

TEST(JitterBuffer, ShrinksAfterAStallAndBurst) {
  // The network stalls for 300 ms, then delivers the held packets at once:
  // nothing is lost, the delay grows, and skipping a few packets brings it
  // back near the target. A skipped packet still goes to the decoder, in
  // its place: the codec's history runs on whole.
  JitterBuffer jb(kRate);
  std::vector<WirePacket> wire = stream(200, 1, 0, onTime);
  for (int i = 30; i < 45; ++i) wire[static_cast<size_t>(i)].arrivalMs = 20 * 45;
  const Played played = play(jb, wire, 5000);
  EXPECT_EQ(played.lost, 0);
  EXPECT_EQ(jb.stats().late, 0u);
  EXPECT_GT(jb.stats().discarded, 0u);
  EXPECT_EQ(played.ids.size() + jb.stats().discarded, 200u);
  EXPECT_TRUE(std::is_sorted(played.ids.begin(), played.ids.end()));
  EXPECT_TRUE(played.decoded == idsExcept(200, {})) << describeDifference(played.decoded, idsExcept(200, {}));
  EXPECT_GT(played.emptyWhilePlaying, 0);
}

TEST(JitterBuffer, ABurstBeforePlayoutIsSkippedToTheTargetDelay) {
  // The first 600 ms of the stream come together: playout starts near the
  // target delay behind the newest packet, the older ones skipped (decoded,
  // not played), and nothing is skipped once it plays.
  JitterBuffer jb(kRate);
  std::vector<WirePacket> wire = stream(100, 1, 0, onTime);
  for (WirePacket& w : wire) w.arrivalMs = std::max<int64_t>(w.arrivalMs, 600);
  const Played played = play(jb, wire, 3000);
  EXPECT_TRUE(played.decoded == idsExcept(100, {})) << describeDifference(played.decoded, idsExcept(100, {}));
  ASSERT_FALSE(played.ids.empty());
  // 31 packets were in at the start; the delay kept is at most the target
  // and two packets.
  EXPECT_GE(played.ids.front(), 31 - (jb.targetDelayMs() / 20 + 2));
  EXPECT_EQ(played.ids.size(), static_cast<size_t>(100 - played.ids.front())) << "a packet skipped after the start";
  EXPECT_EQ(played.lost, 0);
}

TEST(JitterBuffer, AHoleInABurstBeforePlayoutIsSkippedNotConcealed) {
  // The first 600 ms come together but a queue on the way kept only the
  // first ten of them: the hole after those is skipped with them, and from
  // the first packet played every pull has a packet (none concealed, none
  // empty).
  JitterBuffer jb(kRate);
  std::vector<WirePacket> wire = stream(100, 1, 0, onTime);
  for (WirePacket& w : wire) w.arrivalMs = std::max<int64_t>(w.arrivalMs, 600);
  wire.erase(wire.begin() + 10, wire.begin() + 30);
  // Played up to the last packet's arrival: the stream is still playing.
  const Played played = play(jb, wire, 1980);
  ASSERT_FALSE(played.ids.empty());
  EXPECT_GE(played.ids.front(), 31 - (jb.targetDelayMs() / 20 + 2));
  for (size_t i = 0; i < played.ids.size(); ++i) ASSERT_EQ(played.ids[i], played.ids.front() + static_cast<int>(i));
  EXPECT_GE(played.ids.back(), 95);
  EXPECT_EQ(played.lost, 0);
  EXPECT_EQ(played.emptyWhilePlaying, 0);
}

TEST(JitterBuffer, RefusesWhatItCannotHold) {
  JitterBufferConfig config;
  config.maxPayloadBytes = 8;
  JitterBuffer jb(kRate, config);
  std::vector<uint8_t> big(9);
  RtpPacket packet;
  packet.payload = big;
  EXPECT_FALSE(jb.insert(packet, 0));
  EXPECT_EQ(jb.stats().oversized, 1u);
  // A burst larger than the ring: what does not fit is dropped, memory stays.
  JitterBuffer small(kRate, JitterBufferConfig{.slots = 8});
  uint8_t payload[2] = {};
  packet.payload = payload;
  int accepted = 0;
  for (int i = 0; i < 20; ++i) {
    packet.header.sequence = static_cast<uint16_t>(i);
    packet.header.timestamp = static_cast<uint32_t>(i * kPacketSamples);
    accepted += small.insert(packet, 0) ? 1 : 0;
  }
  EXPECT_LE(small.packetCount(), 8u);
  EXPECT_GE(small.stats().resyncs + small.stats().overflow, 1u);
  EXPECT_GE(accepted, 8);
}

}  // namespace
}  // namespace vox
