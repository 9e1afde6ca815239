// The conference's N-1 mix: each member's send signal gets the sum of the
// other members' received audio. The sum of all is made once and each
// member's own part taken away from it: 2N passes over the tick, not N².
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/audio_device.h"

namespace vox::core {

using MixBlock = std::array<int32_t, kTickSamples>;

// received[i] is member i's 10 ms (kTickSamples); out[i] gets the others' sum.
void mixOthers(std::span<const int16_t* const> received, std::span<MixBlock> out);

}  // namespace vox::core
