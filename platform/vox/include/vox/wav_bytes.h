// A whole 16-bit PCM WAV file in memory, for sounds a program makes itself
// (a ring, a rendered melody). Any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace vox {

// The RIFF WAVE bytes of interleaved 16-bit samples.
std::vector<uint8_t> pcm16WavBytes(int sampleRate, int channels, const std::vector<int16_t>& samples);

}  // namespace vox
