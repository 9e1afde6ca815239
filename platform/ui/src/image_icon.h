// Icon files (the site icons of the web): a directory of pictures of several
// sizes, each a PNG or a device-independent bitmap. The directory is read
// and one entry chosen before any decoder sees the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ui::detail {

// An icon file starts with a reserved zero, the type 1 and a count.
bool isIconFile(std::span<const uint8_t> bytes);

struct IconEntry {
  int width = 0, height = 0;       // as the directory gives them (1..256)
  std::span<const uint8_t> data;   // the entry's bytes, inside the file
  bool png = false;                // a PNG stream; else a bitmap
};

// The entry nearest a picture drawn at wantWidth x wantHeight pixels: the
// smallest that covers it, else the largest; with no size wanted (0), the
// largest. Of entries of one size, the one with more bits per pixel. None
// when the directory is cut short, empty, or an entry lies outside the
// file; a bitmap entry also needs an uncompressed bitmap whose info header
// agrees with the directory's size and whose colour rows and transparency
// mask are whole.
std::optional<IconEntry> chooseIconEntry(std::span<const uint8_t> bytes, int wantWidth, int wantHeight);

// A bitmap entry as an icon file of its own (its directory naming only it),
// for the icon loader to decode exactly that entry.
std::vector<uint8_t> singleEntryIconFile(const IconEntry& entry);

}  // namespace ui::detail
