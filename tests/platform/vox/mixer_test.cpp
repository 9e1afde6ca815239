// The conference's N-1 mix against its definition: each member's output is
// the plain sum of every other member's samples, exact in 32 bits.
#include "core/mixer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vox::core {
namespace {

// A different value for every member and sample position, so a sample taken
// from the wrong member or place changes the sum.
int16_t sampleOf(size_t member, size_t i) {
  return static_cast<int16_t>(static_cast<int32_t>((member * 7919 + i * 131 + 17) % 65536) - 32768);
}

struct MixCase {
  const char* name;
  size_t members;
  size_t outputs;        // fewer than members: the rest are only heard
  int16_t everySample;   // 0: sampleOf; else every sample of every member
};

TEST(MixOthers, EachMemberGetsTheExactSumOfTheOthers) {
  const MixCase cases[] = {
      {"one member hears silence", 1, 1, 0},
      {"two members hear each other", 2, 2, 0},
      {"three", 3, 3, 0},
      {"sixteen", 16, 16, 0},
      {"seventeen", 17, 17, 0},
      {"sixteen at full negative scale, beyond 16 bits", 16, 16, INT16_MIN},
      {"sixteen at full positive scale, beyond 16 bits", 16, 16, INT16_MAX},
      {"two of five get outputs, all five are heard", 5, 2, 0},
  };
  for (const MixCase& c : cases) {
    std::vector<std::vector<int16_t>> signal(c.members, std::vector<int16_t>(kTickSamples));
    std::vector<const int16_t*> received;
    for (size_t m = 0; m < c.members; ++m) {
      for (size_t i = 0; i < kTickSamples; ++i) signal[m][i] = c.everySample ? c.everySample : sampleOf(m, i);
      received.push_back(signal[m].data());
    }
    // Filled with a marker: what mixOthers does not write stays visible.
    MixBlock marker;
    marker.fill(0x5A5A5A5A);
    std::vector<MixBlock> out(c.outputs, marker);
    mixOthers(received, out);
    for (size_t m = 0; m < c.outputs; ++m) {
      for (size_t i = 0; i < kTickSamples; ++i) {
        int64_t expected = 0;
        for (size_t other = 0; other < c.members; ++other) {
          if (other != m) expected += signal[other][i];
        }
        ASSERT_EQ(out[m][i], expected) << c.name << ": member " << m << ", sample " << i;
      }
    }
  }
}

TEST(MixOthers, MoreOutputsThanMembersLeavesTheRestAlone) {
  std::vector<int16_t> a(kTickSamples, 100), b(kTickSamples, -300);
  const std::vector<const int16_t*> received = {a.data(), b.data()};
  MixBlock marker;
  marker.fill(7);
  std::vector<MixBlock> out(3, marker);
  mixOthers(received, out);
  for (size_t i = 0; i < kTickSamples; ++i) {
    EXPECT_EQ(out[0][i], -300);
    EXPECT_EQ(out[1][i], 100);
    EXPECT_EQ(out[2][i], 7);
  }
}

}  // namespace
}  // namespace vox::core
