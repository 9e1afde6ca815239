// Frames come out whole and in order whatever the packet order; a frame
// missing packets past the wait is dropped; gaps are listed for NACK.
#include <gtest/gtest.h>

#include "rtp/frame_assembler.h"

using vox::video::AssembledFrame;
using vox::video::FrameAssembler;

namespace {

// Payload byte 0: 1 marks a frame start, then the frame number.
FrameAssembler makeAssembler() {
  return FrameAssembler([](uint8_t, std::span<const uint8_t> p) { return !p.empty() && p[0] == 1; });
}

struct Pkt {
  uint16_t seq;
  uint32_t ts;
  bool marker;
  bool start;
};

void put(FrameAssembler& a, const Pkt& p, int64_t now) {
  const uint8_t payload[2] = {static_cast<uint8_t>(p.start ? 1 : 0), static_cast<uint8_t>(p.ts / 3000)};
  a.insert(p.seq, p.ts, p.marker, 96, payload, now);
}

// Three packets per frame from sequence 65530 (wrapping).
std::vector<Pkt> frames(int count) {
  std::vector<Pkt> out;
  uint16_t seq = 65530;
  for (int f = 0; f < count; ++f)
    for (int k = 0; k < 3; ++k) out.push_back({seq++, static_cast<uint32_t>(f * 3000), k == 2, k == 0});
  return out;
}

}  // namespace

TEST(VideoFrameAssembler, ReorderedPacketsGiveWholeFramesInOrder) {
  auto a = makeAssembler();
  std::vector<Pkt> pkts = frames(4);
  // Swap neighbours across frame boundaries and across the wrap.
  for (size_t i = 0; i + 1 < pkts.size(); i += 2) std::swap(pkts[i], pkts[i + 1]);
  std::vector<uint32_t> got;
  AssembledFrame f;
  for (const Pkt& p : pkts) {
    put(a, p, 0);
    while (a.pop(0, 100, f) == FrameAssembler::Result::Frame) {
      EXPECT_EQ(f.payloads.size(), 3u);
      got.push_back(f.timestamp);
    }
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 3000, 6000, 9000}));
  // A late duplicate of a frame already given out is refused.
  const uint8_t dup[2] = {0, 0};
  EXPECT_FALSE(a.insert(65531, 0, false, 96, dup, 0));
}

TEST(VideoFrameAssembler, LostPacketDropsItsFrameAfterTheWaitAndIsListed) {
  auto a = makeAssembler();
  std::vector<Pkt> pkts = frames(3);
  pkts.erase(pkts.begin() + 4);  // middle packet of frame 1
  AssembledFrame f;
  std::vector<uint32_t> got;
  for (const Pkt& p : pkts) {
    put(a, p, 0);
    while (a.pop(0, 100, f) == FrameAssembler::Result::Frame) got.push_back(f.timestamp);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{0}));
  EXPECT_TRUE(a.missing(5, 10, 50).empty());  // not yet past the reorder wait
  EXPECT_EQ(a.missing(20, 10, 50), (std::vector<uint16_t>{static_cast<uint16_t>(65534)}));
  EXPECT_TRUE(a.missing(30, 10, 50).empty());  // asked; again only after the retry time
  EXPECT_EQ(a.missing(80, 10, 50).size(), 1u);
  EXPECT_EQ(a.pop(50, 100, f), FrameAssembler::Result::None);
  EXPECT_EQ(a.pop(100, 100, f), FrameAssembler::Result::Dropped);
  ASSERT_EQ(a.pop(100, 100, f), FrameAssembler::Result::Frame);  // frame 2 starts with a start packet
  EXPECT_EQ(f.timestamp, 6000u);
  EXPECT_TRUE(a.missing(200, 10, 50).empty());
}

TEST(VideoFrameAssembler, ResentPacketCompletesTheFrame) {
  auto a = makeAssembler();
  std::vector<Pkt> pkts = frames(2);
  Pkt lost = pkts[1];
  pkts.erase(pkts.begin() + 1);
  AssembledFrame f;
  for (const Pkt& p : pkts) put(a, p, 0);
  EXPECT_EQ(a.pop(10, 100, f), FrameAssembler::Result::None);
  put(a, lost, 20);
  ASSERT_EQ(a.pop(20, 100, f), FrameAssembler::Result::Frame);
  EXPECT_EQ(f.timestamp, 0u);
  ASSERT_EQ(a.pop(20, 100, f), FrameAssembler::Result::Frame);
  EXPECT_EQ(f.timestamp, 3000u);
}

TEST(VideoFrameAssembler, StoreIsBounded) {
  FrameAssembler a([](uint8_t, std::span<const uint8_t>) { return false; }, 16);
  const uint8_t payload[1] = {0};
  for (uint16_t s = 0; s < 100; ++s) a.insert(s, s, false, 96, payload, 0);
  EXPECT_LE(a.stored(), 16u);
  AssembledFrame f;
  EXPECT_EQ(a.pop(0, 1000, f), FrameAssembler::Result::Dropped);  // full: the oldest goes
}

TEST(VideoFrameAssembler, AWholeLostFrameIsReportedBeforeTheNextOne) {
  auto a = makeAssembler();
  std::vector<Pkt> pkts = frames(3);
  pkts.erase(pkts.begin() + 3, pkts.begin() + 6);  // all of frame 1
  AssembledFrame f;
  for (const Pkt& p : pkts) put(a, p, 0);
  ASSERT_EQ(a.pop(0, 100, f), FrameAssembler::Result::Frame);
  EXPECT_EQ(f.timestamp, 0u);
  // Frame 2 starts cleanly, but frame 1 never came: a decoder must hear of it.
  EXPECT_EQ(a.pop(50, 100, f), FrameAssembler::Result::None);
  EXPECT_EQ(a.pop(100, 100, f), FrameAssembler::Result::Dropped);
  ASSERT_EQ(a.pop(100, 100, f), FrameAssembler::Result::Frame);
  EXPECT_EQ(f.timestamp, 6000u);
}

// One AssembledFrame reused across frames of 3, 1, 5 and 2 packets (buffers
// are swapped between it and the store, and a dropped frame's packets go
// back to the store): each frame holds exactly its own payloads.
TEST(VideoFrameAssembler, ReusedFrameHoldsOnlyItsOwnPayloads) {
  auto a = makeAssembler();
  const int sizes[] = {3, 1, 5, 2};
  uint16_t seq = 100;
  AssembledFrame f;
  for (int frame = 0; frame < 4; ++frame) {
    const uint32_t ts = static_cast<uint32_t>(frame) * 3000;
    if (frame == 2) {
      // A frame whose end never comes is dropped; its packets are recycled.
      const uint8_t lost[3] = {1, 99, 99};
      a.insert(seq++, ts - 1, false, 96, lost, 0);
      ++seq;  // the rest of it is lost
      EXPECT_EQ(a.pop(1000, 100, f), FrameAssembler::Result::Dropped);
    }
    for (int k = 0; k < sizes[frame]; ++k) {
      // Lengths differ from packet to packet: 2 + k bytes of frame number.
      std::vector<uint8_t> payload(static_cast<size_t>(2 + k), static_cast<uint8_t>(frame));
      payload[0] = k == 0 ? 1 : 0;
      a.insert(seq++, ts, k + 1 == sizes[frame], 96, payload, 1000);
    }
    ASSERT_EQ(a.pop(1000, 100, f), FrameAssembler::Result::Frame) << frame;
    EXPECT_EQ(f.timestamp, ts);
    ASSERT_EQ(f.payloads.size(), static_cast<size_t>(sizes[frame]));
    const auto spans = f.spans();
    ASSERT_EQ(spans.size(), f.payloads.size());
    for (int k = 0; k < sizes[frame]; ++k) {
      std::vector<uint8_t> want(static_cast<size_t>(2 + k), static_cast<uint8_t>(frame));
      want[0] = k == 0 ? 1 : 0;
      EXPECT_EQ(f.payloads[static_cast<size_t>(k)], want) << frame << " " << k;
      EXPECT_TRUE(std::equal(spans[static_cast<size_t>(k)].begin(), spans[static_cast<size_t>(k)].end(), want.begin(),
                             want.end()));
    }
  }
  EXPECT_EQ(a.stored(), 0u);
}
