// mixOthers.
#include "core/mixer.h"

namespace vox::core {

void mixOthers(std::span<const int16_t* const> received, std::span<MixBlock> out) {
  MixBlock all{};
  for (const int16_t* member : received) {
    for (size_t i = 0; i < kTickSamples; ++i) all[i] += member[i];
  }
  const size_t members = received.size() < out.size() ? received.size() : out.size();
  for (size_t m = 0; m < members; ++m) {
    const int16_t* own = received[m];
    for (size_t i = 0; i < kTickSamples; ++i) out[m][i] = all[i] - own[i];
  }
}

}  // namespace vox::core
