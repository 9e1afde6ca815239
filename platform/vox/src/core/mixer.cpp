// mixOthers.
#include "core/mixer.h"

#include <bit>
#include <cstring>

namespace vox::core {
namespace {

static_assert(std::endian::native == std::endian::little);

// Eight samples as they arrive, and four widened for summing (GCC and Clang
// vector types: left to itself the compiler pairs up the members and sums
// them one sample at a time).
using Samples = int16_t __attribute__((vector_size(16)));
using Sums = int32_t __attribute__((vector_size(16)));
constexpr size_t kLanes = sizeof(Samples) / sizeof(int16_t);

// Samples handled at a time: the chunk's total stays in registers while each
// member's output is taken from it, so every input is read twice and the
// total is never stored.
constexpr size_t kVectors = 4;
constexpr size_t kChunk = kVectors * kLanes;
static_assert(kTickSamples % kChunk == 0);

// A sample with its sign bit flipped is the sample plus 32768 as an unsigned
// 16-bit value; next to a zero it is the same value in a 32-bit lane. So each
// widened sample carries an offset of 32768, taken out once per chunk.
constexpr int32_t kOffset = 32768;

struct Widened {
  Sums low;
  Sums high;
};

Widened offsetWidened(const int16_t* at) {
  Samples s;
  std::memcpy(&s, at, sizeof s);
  s ^= INT16_MIN;
  const Samples zero = {};
  const Samples low = __builtin_shufflevector(s, zero, 0, 8, 1, 9, 2, 10, 3, 11);
  const Samples high = __builtin_shufflevector(s, zero, 4, 12, 5, 13, 6, 14, 7, 15);
  return {std::bit_cast<Sums>(low), std::bit_cast<Sums>(high)};
}

}  // namespace

void mixOthers(std::span<const int16_t* const> received, std::span<MixBlock> out) {
  const size_t members = received.size() < out.size() ? received.size() : out.size();
  if (members == 0) return;
  // The total holds one offset per member, the member's own sample one: the
  // others' sum is total - own - (members - 1) offsets.
  const int32_t offsets = static_cast<int32_t>(received.size() - 1) * kOffset;
  for (size_t at = 0; at < kTickSamples; at += kChunk) {
    Widened all[kVectors];
    for (Widened& w : all) w.low = w.high = Sums{} - offsets;
    for (const int16_t* member : received) {
      for (size_t v = 0; v < kVectors; ++v) {
        const Widened w = offsetWidened(member + at + v * kLanes);
        all[v].low += w.low;
        all[v].high += w.high;
      }
    }
    for (size_t m = 0; m < members; ++m) {
      const int16_t* own = received[m] + at;
      int32_t* mixed = out[m].data() + at;
#pragma GCC unroll 8
      for (size_t v = 0; v < kVectors; ++v) {
        const Widened mine = offsetWidened(own + v * kLanes);
        const Sums low = all[v].low - mine.low;
        const Sums high = all[v].high - mine.high;
        std::memcpy(mixed + v * kLanes, &low, sizeof low);
        std::memcpy(mixed + v * kLanes + kLanes / 2, &high, sizeof high);
      }
    }
  }
}

}  // namespace vox::core
