// The pixel store behind ui::Image: one cairo ARGB32 image surface.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace ui::detail {

// The largest picture Image::decode accepts, in pixels (width times height),
// checked from the header before any pixel memory is taken: 16 megapixels
// (64 MiB as ARGB32; the loader's copy, the surface and a GIF loader's
// frame together stay near 200 MiB) is the most a received photo may have
// before it is refused. Tests lower it.
inline constexpr int64_t kDefaultMaxDecodedPixels = int64_t{16} * 1024 * 1024;
// Sets the cap (a value of 0 or less restores the default); returns the
// previous one. Any thread.
int64_t setMaxDecodedPixels(int64_t pixels);

// A new number for each bitmap made, never 0.
uint64_t nextBitmapId();

// A few renderings of one image shrunk onto device pixels, each for one
// mapping onto device pixels (scales and place), so an image drawn shrunk
// again and again at one size and place (a picture in each of many kept
// drawings alike) is filtered once. Bounded: the oldest goes first.
class ShrunkRenderings {
 public:
  struct Mapping {
    double xx, yy, x0, y0;  // scales; where the image's first pixel lands
    int width, height;      // the rendering's size in pixels
    bool operator==(const Mapping&) const = default;
  };
  static constexpr size_t kMost = 4;

  ShrunkRenderings() = default;
  ShrunkRenderings(const ShrunkRenderings&) = delete;
  ShrunkRenderings& operator=(const ShrunkRenderings&) = delete;
  ~ShrunkRenderings() {
    for (Entry& e : entries_) cairo_surface_destroy(e.surface);
  }

  // The rendering kept for the mapping, with a reference the caller drops;
  // null when there is none.
  cairo_surface_t* find(const Mapping& m) {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_)
      if (e.mapping == m) return cairo_surface_reference(e.surface);
    return nullptr;
  }
  // Keeps the rendering (taking a reference of its own), dropping the oldest beyond kMost.
  void keep(const Mapping& m, cairo_surface_t* s) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMost) {
      cairo_surface_destroy(entries_.front().surface);
      entries_.erase(entries_.begin());
    }
    entries_.push_back({m, cairo_surface_reference(s)});
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    Mapping mapping;
    cairo_surface_t* surface;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

struct ImageData {
  explicit ImageData(cairo_surface_t* s, double pixelsPerPoint)
      : surface(s),
        scale(pixelsPerPoint),
        id(nextBitmapId()),
        pixelWidth(cairo_image_surface_get_width(s)),
        pixelHeight(cairo_image_surface_get_height(s)) {}
  ~ImageData() { cairo_surface_destroy(surface); }
  ImageData(const ImageData&) = delete;
  ImageData& operator=(const ImageData&) = delete;

  // Asked for every view each time a screen is drawn: kept, not asked of cairo.
  int width() const { return pixelWidth; }
  int height() const { return pixelHeight; }

  cairo_surface_t* surface;  // owned; never written after construction
  double scale;              // pixels per point
  uint64_t id;               // names this bitmap; never reused in the process
  int pixelWidth, pixelHeight;
  // Kept renderings of the (never changing) pixels, released with them.
  mutable ShrunkRenderings shrunk;

  // Whether each pixel row is wholly transparent (every byte zero), found
  // once on first asking. Any thread.
  const std::vector<bool>& transparentRows() const;

 private:
  mutable std::once_flag rowsFound_;
  mutable std::vector<bool> transparentRows_;
};

}  // namespace ui::detail
