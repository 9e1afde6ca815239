// Immutable bitmap images: decoding (PNG, JPEG, GIF, BMP, TIFF, icon files), named resource images
// with a process cache, stretchable caps, scaling and PNG or JPEG encoding.
//
// An Image is a cheap handle to shared, immutable premultiplied ARGB pixels;
// copies share the pixels. A default-constructed Image is null. Decoding,
// scaling and encoding may run on any thread; named() is safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/color.h"
#include "ui/geometry.h"

namespace ui {

namespace detail { struct ImageData; }

// A picture's size in pixels.
struct PixelSize {
  int width = 0;
  int height = 0;
};

// The picture formats a decode tells apart, each by its leading bytes
// (never by a file name): an icon file is its directory of entries.
enum class ImageFormat : uint8_t { Png = 1, Jpeg = 2, Gif = 4, Bmp = 8, Tiff = 16, Icon = 32 };

// The formats a path decodes; a picture of any other is refused before any
// decoder sees its bytes. An icon file's entries (PNG or bitmap) come with
// the icon format.
class ImageFormats {
 public:
  constexpr ImageFormats(std::initializer_list<ImageFormat> formats) {
    for (ImageFormat f : formats) bits_ |= static_cast<uint8_t>(f);
  }
  static constexpr ImageFormats all() {
    return {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Bmp, ImageFormat::Tiff,
            ImageFormat::Icon};
  }
  constexpr bool contains(ImageFormat f) const { return (bits_ & static_cast<uint8_t>(f)) != 0; }

 private:
  uint8_t bits_ = 0;
};

class Image {
 public:
  Image() = default;

  // The most bytes a picture may have to be decoded at all.
  static constexpr uint64_t kMostPictureBytes = uint64_t{1} << 30;
  // A picture file's bytes, read through a descriptor no program started
  // meanwhile inherits; empty when it cannot be read or holds more than
  // maxBytes (found before more than that is read), or when the memory to
  // hold them cannot be taken.
  static std::vector<uint8_t> fileBytes(const std::filesystem::path& file, uint64_t maxBytes = kMostPictureBytes);
  // Decodes a file (PNG, JPEG, GIF: the first frame). Null on any failure.
  static Image load(const std::filesystem::path& file);
  // Decodes bytes in any of the same formats. Null on any failure, for a
  // picture whose header claims more pixels than the decoder's cap, and for
  // one that did not arrive whole or whose other parts would cost more
  // than its size justifies (a PNG's text, a JPEG's scans past 32, a BMP's
  // colour table): all refused before any decoder sees the bytes. The
  // decode itself runs in the decoder program, a process of its own, under
  // limits on its memory, processor time and wall-clock time that hold
  // whatever the picture's shape; one past them is refused. Only what is
  // shown is decoded: a GIF's first frame, an icon file's chosen entry.
  // A picture of a format not in `accepted` is refused first of all.
  static Image decode(std::span<const uint8_t> bytes, ImageFormats accepted = ImageFormats::all());
  // Decodes a picture shown at most maxPixelWidth x maxPixelHeight straight
  // at that size (scaled down, aspect kept; never up), so no larger copy is
  // ever kept. A header claiming more than maxSourcePixels is refused first;
  // what decode refuses is refused here too, at any size.
  static Image decodeToFit(std::span<const uint8_t> bytes, int maxPixelWidth, int maxPixelHeight,
                           int64_t maxSourcePixels, ImageFormats accepted = ImageFormats::all());
  // Starts the decoder the window's thread decodes its pictures with, on a
  // thread of its own, so that the window's first picture does not wait
  // for the decoder's process to start; any thread, at launch. The window
  // never waits for it: a picture it decodes first starts its own.
  static void startDecoderForWindow();
  // The width and height the picture's header claims (PNG, JPEG, GIF, BMP,
  // TIFF), read without decoding; none when there is no readable header.
  static std::optional<PixelSize> pixelSizeOf(std::span<const uint8_t> bytes);
  // An image from the resource folder's "images" directory (fnd::Paths::
  // resources()/images/<name>, ".png" added when the name has no extension),
  // cached for the life of the process. Null when missing or undecodable.
  static Image named(std::string_view name);
  static void clearNamedCache();
  // The names (as looked up, extension added) that named() found no picture
  // for since the last call, once each, in the order first missed; the test
  // driver's goldens report them.
  static std::vector<std::string> takeMissedNames();
  // Premultiplied ARGB32 pixels, row after row (native byte order), with
  // `scale` pixels per point. Null when the pixel count does not match or
  // the surface cannot be made (a size cairo refuses, no memory for it).
  static Image fromPixels(int pixelWidth, int pixelHeight, std::vector<uint32_t> argb, double scale = 1);

  bool isNull() const { return data_ == nullptr; }
  explicit operator bool() const { return data_ != nullptr; }

  // Size in points (pixels divided by scale).
  Size size() const;
  double scale() const;
  int pixelWidth() const;
  int pixelHeight() const;
  // Names the bitmap: the same for every copy of one image (caps aside),
  // never the same for two bitmaps made in the process; 0 for a null image.
  uint64_t bitmapId() const;

  // Stretchable caps in points: when drawn into a rectangle, only the
  // 1-point column after the left cap and the row after the top cap are
  // stretched; a cap of 0 lets that whole axis scale.
  int leftCapWidth() const { return leftCap_; }
  int topCapHeight() const { return topCap_; }
  Image stretchable(int leftCapWidth, int topCapHeight) const;

  // A new image of the given point size (same scale), drawn scaled.
  Image scaledTo(Size size) const;
  // Scaled down (never up) to fit inside maxSize, aspect kept.
  Image scaledToFit(Size maxSize) const;

  // PNG bytes (straight alpha); empty for a null image.
  std::vector<uint8_t> encodePNG() const;
  bool writePNG(const std::filesystem::path& file) const;
  // JPEG bytes at a quality from 0 to 1 (clamped), alpha dropped over white;
  // empty for a null image.
  std::vector<uint8_t> encodeJPEG(double quality) const;

  // The premultiplied ARGB32 pixels (native byte order) row after row, and
  // the bytes from one row to the next; null and 0 for a null image. For
  // hosts that upload frames.
  const uint8_t* pixelData() const;
  int bytesPerRow() const;
  // Straight (unpremultiplied) colour of one pixel; clear outside the image.
  Color pixel(int x, int y) const;

  const std::shared_ptr<const detail::ImageData>& data() const { return data_; }
  explicit Image(std::shared_ptr<const detail::ImageData> data) : data_(std::move(data)) {}

 private:
  static Image decodeWithin(std::span<const uint8_t> bytes, int fitWidth, int fitHeight, int64_t maxPixels,
                            ImageFormats accepted);
  std::shared_ptr<const detail::ImageData> data_;
  int leftCap_ = 0;
  int topCap_ = 0;
};

}  // namespace ui
