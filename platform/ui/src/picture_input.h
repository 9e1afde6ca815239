// What the decoder program is handed for a picture from outside: the
// format told by its leading bytes (one a path accepts), its size checked
// against the path's cap, an icon file's entry chosen, and its bytes judged
// whole (image_whole.h). Shared by the library, which hands the result to
// the decoder program, and the fuzz target of the decoder's own decode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ui/image.h"

namespace ui::detail {

struct PictureInput {
  std::span<const uint8_t> bytes;  // within the picture's bytes or `storage`
  const char* type = nullptr;      // the loader type: "png", "jpeg", "gif", "bmp", "tiff", "ico"
};

// None when the picture is refused before any decoder sees it. `storage`
// holds bytes made for the decoder (a PNG without its ancillary chunks, an
// icon file of the chosen entry) and must outlive the result.
std::optional<PictureInput> pictureInput(std::span<const uint8_t> bytes, int fitWidth, int fitHeight,
                                         int64_t maxPixels, ImageFormats accepted, std::vector<uint8_t>& storage);

}  // namespace ui::detail
