// A camera's JPEG: the picture stored turned or mirrored, with the EXIF
// orientation that shows it upright again; and a check that a drawing shows
// a portrait picture of a red top and a blue bottom upright.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "exif_orientation.h"
#include "pixels.h"
#include "ui/geometry.h"
#include "ui/image.h"

namespace ui::testing {

inline constexpr uint16_t kExifOrientationTag = 0x0112, kExifShort = 3;

// An APP1 "Exif" segment whose IFD0 holds `entries` (tag, type, value),
// in the byte order `bigEndian` says; `claimed` entries counted when not
// negative.
inline std::vector<uint8_t> exifSegment(bool bigEndian, const std::vector<std::array<uint16_t, 3>>& entries,
                                        int claimed = -1) {
  std::vector<uint8_t> tiff;
  auto u16 = [&](uint16_t v) {
    if (bigEndian) tiff.insert(tiff.end(), {uint8_t(v >> 8), uint8_t(v)});
    else tiff.insert(tiff.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto u32 = [&](uint32_t v) {
    if (bigEndian) { u16(uint16_t(v >> 16)); u16(uint16_t(v)); }
    else { u16(uint16_t(v)); u16(uint16_t(v >> 16)); }
  };
  tiff.insert(tiff.end(), {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I')});
  u16(42);
  u32(8);
  u16(uint16_t(claimed >= 0 ? claimed : int(entries.size())));
  for (const auto& [tag, type, value] : entries) {
    u16(tag);
    u16(type);
    u32(1);
    u16(value);
    u16(0);
  }
  u32(0);
  std::vector<uint8_t> segment{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  const size_t length = segment.size() - 2;
  segment[2] = uint8_t(length >> 8);
  segment[3] = uint8_t(length);
  return segment;
}

// `jpeg` with `segment` placed right after its start marker.
inline std::vector<uint8_t> withSegment(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& segment) {
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// A camera's JPEG of the width x height picture whose upright pixel at
// (x, y) is uprightAt(x, y) (opaque ARGB), stored turned or mirrored with
// `orientation` (1-8), the orientation that shows it upright again.
inline std::vector<uint8_t> cameraJpeg(int orientation, int width, int height,
                                       const std::function<uint32_t(int x, int y)>& uprightAt) {
  const bool turned = orientation >= 5;
  const int storedWidth = turned ? height : width, storedHeight = turned ? width : height;
  const decoder::Placement shown = decoder::placementOf(orientation, storedWidth, storedHeight);
  std::vector<uint32_t> stored(size_t(width) * height);
  for (int y = 0; y < storedHeight; ++y) {
    for (int x = 0; x < storedWidth; ++x) {
      const int64_t at = shown.origin + x * shown.perColumn + y * shown.perRow;
      stored[size_t(y) * storedWidth + x] = uprightAt(int(at % width), int(at / width));
    }
  }
  const auto jpeg = Image::fromPixels(storedWidth, storedHeight, std::move(stored)).encodeJPEG(1.0);
  return withSegment(jpeg, exifSegment(orientation % 2 == 0, {{kExifOrientationTag, kExifShort,
                                                               uint16_t(orientation)}}));
}

// A phone's portrait photo, 60 x 120 upright: its top half red with a
// green mark at the left of its lower part (what tells a mirrored picture),
// its bottom half blue; stored as `orientation` says.
inline std::vector<uint8_t> portraitCameraJpeg(int orientation) {
  return cameraJpeg(orientation, 60, 120, [](int x, int y) {
    if (y >= 60) return 0xff0000ffu;
    return x < 20 && y >= 30 ? 0xff00ff00u : 0xffff0000u;
  });
}

// The portrait photo with each of the eight orientations, written into
// `folder` (made when missing) as o1.jpg to o8.jpg: a phone's photos.
inline std::filesystem::path portraitCameraFile(const std::filesystem::path& folder, int orientation) {
  return folder / ("o" + std::to_string(orientation) + ".jpg");
}
inline void writePortraitCameraPhotos(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::vector<uint8_t> jpeg = portraitCameraJpeg(orientation);
    std::ofstream(portraitCameraFile(folder, orientation), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  }
}

// The box of the pixels of `drawn` near `colour` within `area`; empty when
// there are none.
inline Rect boxOf(const Image& drawn, Color colour, Rect area) {
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  const int left = std::max(0, int(area.x())), top = std::max(0, int(area.y()));
  const int right = std::min(drawn.pixelWidth(), int(area.maxX())),
            bottom = std::min(drawn.pixelHeight(), int(area.maxY()));
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (!near(drawn.pixel(x, y), colour, 0.2)) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return {};
  return Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// `drawn` shows, within `area`, the portrait photo's red half right above
// its blue half, the two in one column, the green mark at the red half's
// left; and, when
// `portrait`, the whole taller than wide (a square thumbnail shows it
// filled to its square).
inline void expectRedAboveBlue(const Image& drawn, Rect area, bool portrait) {
  ASSERT_TRUE(drawn);
  const Rect red = boxOf(drawn, Color::red(), area), blue = boxOf(drawn, Color::blue(), area);
  ASSERT_FALSE(red.isEmpty()) << "no red drawn";
  ASSERT_FALSE(blue.isEmpty()) << "no blue drawn";
  EXPECT_LE(red.maxY(), blue.y() + 2) << "red ends at " << red.maxY() << ", blue starts at " << blue.y();
  // Rounded corners may take a few pixels off the halves' widths.
  EXPECT_NEAR(red.midX(), blue.midX(), 2);
  EXPECT_NEAR(red.width(), blue.width(), std::max(2.0, 0.15 * red.width()));
  EXPECT_NEAR(red.height(), blue.height(), 3);
  const Rect green = boxOf(drawn, Color::green(), area);
  ASSERT_FALSE(green.isEmpty()) << "no green mark drawn";
  EXPECT_LE(green.maxX(), red.midX()) << "the mark is not at the left";
  EXPECT_GE(green.y() + 2, red.y());
  EXPECT_LE(green.maxY(), blue.y() + 2) << "the mark is not in the red half";
  if (portrait) {
    EXPECT_GT(blue.maxY() - red.y(), 1.5 * red.width()) << "red " << red.width() << " x " << red.height();
  }
}

}  // namespace ui::testing
