// The five event sounds as generated tones (mono 16-bit AIFF, 22,050 Hz).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace messaging::testing {

struct SoundFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<SoundFile> soundArt();

}  // namespace messaging::testing
