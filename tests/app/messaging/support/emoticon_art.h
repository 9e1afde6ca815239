// Drawings of the shipped emoticon set (GIF faces, animated and still, and
// the large PNG emoticons) and the bytes of each file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace messaging::testing {

struct EmoticonFile {
  std::string name;  // file name in resources/Emoticons
  std::vector<uint8_t> bytes;
  int width = 0;
  int height = 0;
};

// Every image file the index names, as our drawing makes it.
std::vector<EmoticonFile> emoticonArt();

// A GIF of frames of palette indices (16 colours, index 0 transparent); more
// than one frame loops forever with the given delay (hundredths of a second).
std::vector<uint8_t> encodeGIF(int width, int height, const std::vector<std::vector<uint8_t>>& frames,
                               const std::vector<uint32_t>& paletteRGB, int delay);

}  // namespace messaging::testing
