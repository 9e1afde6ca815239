// Image decoding (pictures from outside in the decoder program, a process of
// their own), scaling and PNG encoding through cairo.
#include "ui/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <string_view>
#include <utility>

#include "fnd/paths.h"
#include "image_data.h"
#include "image_decoder.h"
#include "image_header.h"
#include "image_icon.h"
#include "image_whole.h"
#include "picture_input.h"

namespace ui {

namespace {

// A surface cairo could not make (a size it refuses, memory it could not
// take) is no picture: it is released and none is handed back.
Image wrap(cairo_surface_t* s, double scale) {
  if (!s) return {};
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return {};
  }
  return Image(std::make_shared<const detail::ImageData>(s, scale));
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

std::atomic<int64_t> gMaxDecodedPixels{detail::kDefaultMaxDecodedPixels};

// The gdk-pixbuf loader type of the formats pictures come in (PNG, JPEG and
// GIF, BMP and TIFF for received photos), from the leading bytes; null for
// anything else.
const char* pictureType(std::span<const uint8_t> b) {
  auto starts = [&](std::string_view magic) {
    return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xFF\xD8\xFF")) return "jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts("BM")) return "bmp";
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "tiff";
  return nullptr;
}

ImageFormat formatOfType(std::string_view type) {
  if (type == "png") return ImageFormat::Png;
  if (type == "jpeg") return ImageFormat::Jpeg;
  if (type == "gif") return ImageFormat::Gif;
  if (type == "bmp") return ImageFormat::Bmp;
  return ImageFormat::Tiff;
}

std::mutex gNamedMutex;
// Names looked up and not found, under gNamedMutex.
std::vector<std::string>& missedNames() {
  static std::vector<std::string> names;
  return names;
}
// Whether the last component of `name` has an extension as std::filesystem
// sees one: a period after its first character, "." and ".." having none.
bool namedHasExtension(std::string_view name) {
  const size_t slash = name.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (file == "." || file == "..") return false;
  const size_t dot = file.rfind('.');
  return dot != std::string_view::npos && dot > 0;
}

std::map<std::string, Image, std::less<>>& namedCache() {
  static std::map<std::string, Image, std::less<>> cache;
  return cache;
}

Image imageOf(std::optional<decoder::Pixels> pixels) {
  if (!pixels) return {};
  return Image::fromPixels(pixels->width, pixels->height, std::move(pixels->argb));
}

}  // namespace

const std::vector<bool>& detail::ImageData::transparentRows() const {
  std::call_once(rowsFound_, [this] {
    transparentRows_.assign(static_cast<size_t>(pixelHeight), false);
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) return;
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const size_t bytes = static_cast<size_t>(pixelWidth) * 4;
    for (int y = 0; y < pixelHeight; ++y) {
      const unsigned char* row = data + static_cast<ptrdiff_t>(y) * stride;
      // Eight bytes a step, stopping at the first that shows anything.
      size_t i = 0;
      bool clear = true;
      for (; clear && i + 8 <= bytes; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, row + i, 8);
        clear = eight == 0;
      }
      for (; clear && i < bytes; ++i) clear = row[i] == 0;
      transparentRows_[static_cast<size_t>(y)] = clear;
    }
  });
  return transparentRows_;
}

uint64_t detail::nextBitmapId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

int64_t detail::setMaxDecodedPixels(int64_t pixels) {
  return gMaxDecodedPixels.exchange(pixels > 0 ? pixels : kDefaultMaxDecodedPixels);
}

void Image::startDecoderForWindow() { detail::startWindowDecoderAhead(); }

std::optional<PixelSize> Image::pixelSizeOf(std::span<const uint8_t> bytes) {
  const char* type = pictureType(bytes);
  auto dimensions = type ? detail::readPictureDimensions(bytes, type) : std::nullopt;
  if (!dimensions) return std::nullopt;
  return PixelSize{dimensions->width, dimensions->height};
}

Image Image::decode(std::span<const uint8_t> bytes, ImageFormats accepted) {
  return decodeWithin(bytes, 0, 0, gMaxDecodedPixels.load(), accepted);
}

Image Image::decodeToFit(std::span<const uint8_t> bytes, int maxPixelWidth, int maxPixelHeight,
                         int64_t maxSourcePixels, ImageFormats accepted) {
  if (maxPixelWidth <= 0 || maxPixelHeight <= 0) return {};
  return decodeWithin(bytes, maxPixelWidth, maxPixelHeight, std::min(maxSourcePixels, gMaxDecodedPixels.load()),
                      accepted);
}

std::optional<detail::PictureInput> detail::pictureInput(std::span<const uint8_t> bytes, int fitWidth, int fitHeight,
                                                         int64_t maxPixels, ImageFormats accepted,
                                                         std::vector<uint8_t>& storage) {
  // The format, told by the leading bytes, comes first: a path's format
  // set keeps every other loader from ever seeing its pictures.
  if (isIconFile(bytes)) {
    if (!accepted.contains(ImageFormat::Icon)) return std::nullopt;
    // One entry of the directory, the nearest the size drawn: a PNG entry
    // decodes as a PNG; a bitmap entry through the icon loader, as a file
    // of its own, so the loader never picks another (larger) entry.
    const auto entry = chooseIconEntry(bytes, fitWidth, fitHeight);
    if (!entry) return std::nullopt;
    if (entry->png) return pictureInput(entry->data, fitWidth, fitHeight, maxPixels, {ImageFormat::Png}, storage);
    if (int64_t{entry->width} * entry->height > maxPixels) return std::nullopt;
    storage = singleEntryIconFile(*entry);
    return PictureInput{storage, "ico"};
  }
  const char* type = pictureType(bytes);
  if (!type || !accepted.contains(formatOfType(type))) return std::nullopt;
  // The size the header claims is checked before any loader runs: some
  // loaders reserve memory from header fields before their own checks.
  const auto claimed = readPictureDimensions(bytes, type);
  if (!claimed || claimed->pixels() > maxPixels || claimed->width > decoder::kMaxSide ||
      claimed->height > decoder::kMaxSide) {
    return std::nullopt;
  }
  // Then the rest of the bytes: a picture cut short is refused here, in
  // every path and at every size (a loader asked for a smaller size reports
  // every row drawn, filled or not), and what reaches the loader costs no
  // more than the size checked above.
  const auto whole = pictureForLoader(bytes, type, storage);
  if (!whole) return std::nullopt;
  return PictureInput{*whole, type};
}

Image Image::decodeWithin(std::span<const uint8_t> bytes, int fitWidth, int fitHeight, int64_t maxPixels,
                          ImageFormats accepted) {
  std::vector<uint8_t> storage;
  const auto input = detail::pictureInput(bytes, fitWidth, fitHeight, maxPixels, accepted, storage);
  if (!input) return {};
  // The decode itself runs in the decoder program, under limits that hold
  // for any shape the checks did not foresee.
  return imageOf(detail::decodeInOwnProcess(input->bytes, input->type, fitWidth, fitHeight, maxPixels));
}

std::vector<uint8_t> Image::fileBytes(const std::filesystem::path& file, uint64_t maxBytes) {
  // Closed on every path, a read that runs out of memory included.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rbe"), std::fclose);
  if (!in) return {};
  std::vector<uint8_t> bytes;
  try {
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) {
      if (n > maxBytes - bytes.size()) return {};
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
  return bytes;
}

Image Image::load(const std::filesystem::path& file) { return decode(fileBytes(file)); }

Image Image::named(std::string_view name) {
  if (name.empty()) return {};
  // The name as looked up: a cached picture is found without a copy of it.
  const bool extended = namedHasExtension(name);
  std::string withPng;
  if (!extended) withPng.append(name).append(".png");
  const std::string_view key = extended ? name : std::string_view(withPng);
  std::lock_guard lock(gNamedMutex);
  auto& cache = namedCache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // The program's own pictures are decoded here, without the decoder
  // program: they are not from outside.
  const auto bytes = fileBytes(fnd::Paths::resources() / "images" / std::string(key));
  const char* type = pictureType(bytes);
  Image img = type ? imageOf(decoder::decodePicture(bytes, type, 0, 0, gMaxDecodedPixels.load())) : Image();
  // Misses are not cached: a resource may appear later (tests add them).
  if (img) {
    cache.emplace(std::string(key), img);
  } else if (std::find(missedNames().begin(), missedNames().end(), key) == missedNames().end()) {
    missedNames().emplace_back(key);
  }
  return img;
}

std::vector<std::string> Image::takeMissedNames() {
  std::lock_guard lock(gNamedMutex);
  return std::exchange(missedNames(), {});
}

void Image::clearNamedCache() {
  std::lock_guard lock(gNamedMutex);
  namedCache().clear();
}

Image Image::fromPixels(int w, int h, std::vector<uint32_t> argb, double scale) {
  if (w <= 0 || h <= 0 || scale <= 0 || argb.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) return {};
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return wrap(s, scale);
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y)
    std::memcpy(dst + static_cast<ptrdiff_t>(y) * stride, argb.data() + static_cast<size_t>(y) * w, w * 4u);
  cairo_surface_mark_dirty(s);
  return wrap(s, scale);
}

Size Image::size() const {
  if (!data_) return {};
  return {data_->width() / data_->scale, data_->height() / data_->scale};
}

double Image::scale() const { return data_ ? data_->scale : 1; }
int Image::pixelWidth() const { return data_ ? data_->width() : 0; }
int Image::pixelHeight() const { return data_ ? data_->height() : 0; }
uint64_t Image::bitmapId() const { return data_ ? data_->id : 0; }

Image Image::stretchable(int leftCapWidth, int topCapHeight) const {
  Image copy = *this;
  copy.leftCap_ = std::max(0, leftCapWidth);
  copy.topCap_ = std::max(0, topCapHeight);
  return copy;
}

Image Image::scaledTo(Size size) const {
  if (!data_) return {};
  const int w = static_cast<int>(std::lround(size.width * data_->scale));
  const int h = static_cast<int>(std::lround(size.height * data_->scale));
  if (w <= 0 || h <= 0) return {};
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return wrap(s, data_->scale);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, static_cast<double>(w) / data_->width(), static_cast<double>(h) / data_->height());
  cairo_set_source_surface(cr, data_->surface, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  return wrap(s, data_->scale);
}

Image Image::scaledToFit(Size maxSize) const {
  if (!data_) return {};
  Size s = size();
  if (s.width <= maxSize.width && s.height <= maxSize.height) return *this;
  double f = std::min(maxSize.width / s.width, maxSize.height / s.height);
  return scaledTo({std::max(1.0, std::floor(s.width * f)), std::max(1.0, std::floor(s.height * f))});
}

std::vector<uint8_t> Image::encodePNG() const {
  std::vector<uint8_t> out;
  if (!data_) return out;
  if (cairo_surface_write_to_png_stream(data_->surface, appendBytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
  return out;
}

bool Image::writePNG(const std::filesystem::path& file) const {
  std::vector<uint8_t> bytes = encodePNG();
  if (bytes.empty()) return false;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> Image::encodeJPEG(double quality) const {
  std::vector<uint8_t> out;
  if (!data_) return out;
  const int w = data_->width(), h = data_->height();
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (!pb) return out;
  cairo_surface_flush(data_->surface);
  const unsigned char* src = cairo_image_surface_get_data(data_->surface);
  const int sstride = cairo_image_surface_get_stride(data_->surface);
  guchar* dst = gdk_pixbuf_get_pixels(pb);
  const int dstride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < h; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(src + static_cast<ptrdiff_t>(y) * sstride);
    guchar* row = dst + static_cast<ptrdiff_t>(y) * dstride;
    for (int x = 0; x < w; ++x) {
      const uint32_t v = in[x];
      const uint32_t white = 255 - (v >> 24);  // premultiplied colour over white
      row[3 * x] = static_cast<guchar>(((v >> 16) & 0xff) + white);
      row[3 * x + 1] = static_cast<guchar>(((v >> 8) & 0xff) + white);
      row[3 * x + 2] = static_cast<guchar>((v & 0xff) + white);
    }
  }
  const int percent = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
  const std::string q = std::to_string(std::max(percent, 1));
  gchar* buffer = nullptr;
  gsize size = 0;
  if (gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "jpeg", nullptr, "quality", q.c_str(), nullptr)) {
    out.assign(reinterpret_cast<const uint8_t*>(buffer), reinterpret_cast<const uint8_t*>(buffer) + size);
  }
  g_free(buffer);
  g_object_unref(pb);
  return out;
}

const uint8_t* Image::pixelData() const {
  if (!data_) return nullptr;
  cairo_surface_flush(data_->surface);
  return cairo_image_surface_get_data(data_->surface);
}

int Image::bytesPerRow() const { return data_ ? cairo_image_surface_get_stride(data_->surface) : 0; }

Color Image::pixel(int x, int y) const {
  if (!data_ || x < 0 || y < 0 || x >= data_->width() || y >= data_->height()) return Color::clear();
  cairo_surface_t* s = data_->surface;
  const unsigned char* row = cairo_image_surface_get_data(s) + static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
  uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
  double a = (v >> 24) / 255.0;
  if (a == 0) return Color::clear();
  auto ch = [&](int shift) { return ((v >> shift) & 0xff) / 255.0 / a; };
  return Color::rgb(ch(16), ch(8), ch(0), a);
}

}  // namespace ui
