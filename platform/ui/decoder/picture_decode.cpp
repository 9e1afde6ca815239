#include "picture_decode.h"

#include "exif_orientation.h"
#include "image_header.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
// libjpeg's header needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <setjmp.h>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace ui::decoder {

namespace {

bool sizeAccepted(int64_t width, int64_t height, int64_t maxPixels) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= maxPixels;
}

// A pixbuf (RGB or RGBA, straight alpha) as premultiplied ARGB32, turned
// or mirrored upright as `orientation` (EXIF's) says, in the one pass.
std::optional<Pixels> pixelsOf(GdkPixbuf* pb, int orientation = kUpright) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || channels < 3 || w <= 0 || h <= 0) return std::nullopt;
  const Placement shown = placementOf(orientation, w, h);
  Pixels out{shown.width, shown.height, std::vector<uint32_t>(static_cast<size_t>(w) * static_cast<size_t>(h))};
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  uint32_t* to = out.argb.data();
  for (int y = 0; y < h; ++y) {
    const guchar* in = src + static_cast<ptrdiff_t>(y) * stride;
    int64_t at = shown.origin + y * shown.perRow;
    for (int x = 0; x < w; ++x, in += channels, at += shown.perColumn) {
      const uint32_t a = alpha ? in[3] : 255;
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      to[at] = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
    }
  }
  return out;
}

// What the loader's signals tell about the picture being decoded, and the
// size to decode it at (0: its own).
struct DecodeWatch {
  bool tooLarge = false;
  int height = 0;
  int coveredRows = 0;  // the lowest row reached by decoded pixels
  int64_t maxPixels = 0;
  int fitWidth = 0, fitHeight = 0;
};

// The header has been read and nothing allocated yet: a picture over the cap
// gets the size 0 x 0, which tells the loader to stop without allocating.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* watch = static_cast<DecodeWatch*>(data);
  watch->height = height;
  if (!sizeAccepted(width, height, watch->maxPixels)) {
    watch->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  // Decoded straight at the size it is shown: no larger copy is kept.
  const auto [w, h] = fittedSize(width, height, watch->fitWidth, watch->fitHeight);
  if (w != width || h != height) gdk_pixbuf_loader_set_size(loader, w, h);
}

void onAreaUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* watch = static_cast<DecodeWatch*>(data);
  watch->coveredRows = std::max(watch->coveredRows, y + height);
}

// A PNG's chunks, walked by their lengths, run whole up to IEND. The loader
// accepts a stream cut inside its image data as a finished picture.
bool pngIsComplete(std::span<const uint8_t> b) {
  size_t at = 8;
  while (b.size() - at >= 12) {
    const uint32_t length = (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
    if (std::memcmp(b.data() + at + 4, "IEND", 4) == 0) return true;
    if (length > b.size() - at - 12) return false;
    at += 12 + size_t{length};
  }
  return false;
}

// ---- TIFF: its loader reads strips through libtiff, whose JPEG codec only
// warns when a strip's coded data ends or breaks off early (and libtiff's
// warnings and errors reach no caller of the loader); the rows it lacks
// come out grey. libtiff's further handlers see every message: one from
// libjpeg, or any error, during a TIFF decode on this thread marks its
// picture as not whole.

thread_local bool* tTiffTrouble = nullptr;

void tiffWarned(thandle_t, const char* module, const char*, va_list) {
  const bool fromJpeg = module && (std::strcmp(module, "JPEGLib") == 0 || std::strcmp(module, "LibJpeg") == 0);
  if (tTiffTrouble && fromJpeg) *tTiffTrouble = true;
}

void tiffFailed(thandle_t, const char*, const char*, va_list) {
  if (tTiffTrouble) *tTiffTrouble = true;
}

// Through the gdk-pixbuf loader of `type` only.
std::optional<Pixels> decodeWithLoader(std::span<const uint8_t> bytes, const char* type, int fitWidth, int fitHeight,
                                       int64_t maxPixels) {
  // Only the loader of the recognised format: no other loader gdk-pixbuf
  // has installed (SVG, XPM, PNM...) ever sees outside bytes.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (!loader) return std::nullopt;
  DecodeWatch watch;
  watch.maxPixels = maxPixels;
  watch.fitWidth = fitWidth;
  watch.fitHeight = fitHeight;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &watch);
  g_signal_connect(loader, "area-updated", G_CALLBACK(onAreaUpdated), &watch);
  const bool tiff = std::strcmp(type, "tiff") == 0;
  bool tiffTrouble = false;
  if (tiff) {
    static std::once_flag handlers;
    std::call_once(handlers, [] {
      TIFFSetWarningHandlerExt(tiffWarned);
      TIFFSetErrorHandlerExt(tiffFailed);
    });
    tTiffTrouble = &tiffTrouble;
  }
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err);
  if (err) g_clear_error(&err);
  // Closing is required even after a failed write, to release the loader's state.
  ok = gdk_pixbuf_loader_close(loader, &err) && ok;
  if (err) g_clear_error(&err);
  tTiffTrouble = nullptr;
  ok = ok && !tiffTrouble;
  // A picture too large is refused before its pixels are allocated; one
  // whose data ends early is a failure, not a partly grey picture.
  ok = ok && !watch.tooLarge && watch.height > 0;
  // GIF frames may cover part of the picture, and the GIF, TIFF and icon
  // loaders report truncation themselves.
  const bool rowByRow = std::strcmp(type, "png") == 0 || std::strcmp(type, "bmp") == 0;
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // Rows are reported in the coordinates of the picture handed out (scaled
  // when it was asked for at a smaller size).
  if (pb && rowByRow && watch.coveredRows < gdk_pixbuf_get_height(pb)) pb = nullptr;
  if (pb && std::strcmp(type, "png") == 0 && !pngIsComplete(bytes)) pb = nullptr;
  std::optional<Pixels> result;
  if (pb) result = pixelsOf(pb);
  g_object_unref(loader);
  return result;
}

// ---- JPEG, through libjpeg itself: the incremental loader draws the whole
// picture again after every scan of a progressive one; read at once, the
// scans are gathered and the picture drawn a single time, at the smallest
// of libjpeg's scales (1/1, 1/2, 1/4, 1/8) that still covers the size shown.

struct JpegFailure {
  jpeg_error_mgr manager;
  jmp_buf jump;
  bool cut = false;  // the coded data ended, or broke off, before the picture did
};

[[noreturn]] void jpegFailed(j_common_ptr c) { longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1); }

// libjpeg goes on past coded data that ends or breaks off early, drawing
// the blocks it lacks flat grey; each such warning means rows that never
// arrived. Other warnings (stray bytes between markers, unusual headers)
// leave the picture whole.
bool jpegDataMissing(int code) {
  return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC || code == JWRN_HUFF_BAD_CODE;
}

void jpegWarned(j_common_ptr c, int level) {
  if (level < 0 && jpegDataMissing(c->err->msg_code)) reinterpret_cast<JpegFailure*>(c->err)->cut = true;
}

void jpegSilent(j_common_ptr) {}

// The RGB picture, or null. Only C objects live across setjmp here.
GdkPixbuf* jpegRgb(std::span<const uint8_t> bytes, int fitWidth, int fitHeight, int64_t maxPixels,
                   JpegDrawing& drawing) {
  jpeg_decompress_struct c{};
  JpegFailure failure{};
  c.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpegFailed;
  failure.manager.emit_message = jpegWarned;
  failure.manager.output_message = jpegSilent;
  GdkPixbuf* volatile rgb = nullptr;
  if (setjmp(failure.jump)) {
    if (rgb) g_object_unref(rgb);
    jpeg_destroy_decompress(&c);
    return nullptr;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&c, TRUE);
  if (!sizeAccepted(c.image_width, c.image_height, maxPixels)) {
    jpeg_destroy_decompress(&c);
    return nullptr;
  }
  const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  c.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  c.scale_num = 1;
  c.scale_denom = jpegScaleDenominator(c.image_width, c.image_height, fitWidth, fitHeight);
  // Not in buffered-image mode: jpeg_start_decompress gathers every scan's
  // coefficients, then the one output pass below draws each row once.
  jpeg_start_decompress(&c);
  // A progressive picture is whole once every coefficient of every
  // component has come at its full precision: one whose later scans never
  // came (its end marker put back) decodes blurred or coarse without a
  // warning.
  for (int ci = 0; c.progressive_mode && ci < c.num_components; ++ci) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (c.coef_bits[ci][k] != 0) longjmp(failure.jump, 1);
    }
  }
  ++drawing.outputPasses;
  rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(c.output_width), static_cast<int>(c.output_height));
  if (!rgb) longjmp(failure.jump, 1);
  const int stride = gdk_pixbuf_get_rowstride(rgb);
  guchar* pixels = gdk_pixbuf_get_pixels(rgb);
  JSAMPARRAY inks = cmyk ? (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, c.output_width * 4, 1)
                         : nullptr;
  while (c.output_scanline < c.output_height) {
    guchar* row = pixels + static_cast<ptrdiff_t>(c.output_scanline) * stride;
    JSAMPROW target = cmyk ? inks[0] : row;
    if (jpeg_read_scanlines(&c, &target, 1) != 1) longjmp(failure.jump, 1);
    ++drawing.rowsDrawn;
    for (JDIMENSION x = 0; cmyk && x < c.output_width; ++x) {
      // Inks as Adobe's encoders write them (inverted), else as stored.
      const unsigned k = inks[0][4 * x + 3];
      for (int i = 0; i < 3; ++i) {
        const unsigned ink = inks[0][4 * x + i];
        row[3 * x + i] = static_cast<guchar>(c.saw_Adobe_marker ? ink * k / 255 : (255 - ink) * (255 - k) / 255);
      }
    }
  }
  jpeg_finish_decompress(&c);
  const bool cut = failure.cut;
  jpeg_destroy_decompress(&c);
  if (cut) {
    g_object_unref(rgb);
    return nullptr;
  }
  return rgb;
}

// Drawn as stored, fitted to fitWidth x fitHeight (the box's sides traded
// already for a picture to be turned a quarter), then turned upright.
std::optional<Pixels> decodeJpeg(std::span<const uint8_t> bytes, int fitWidth, int fitHeight, int64_t maxPixels,
                                 JpegDrawing& drawing, int orientation) {
  GdkPixbuf* rgb = jpegRgb(bytes, fitWidth, fitHeight, maxPixels, drawing);
  if (!rgb) return std::nullopt;
  const auto [w, h] = fittedSize(gdk_pixbuf_get_width(rgb), gdk_pixbuf_get_height(rgb), fitWidth, fitHeight);
  GdkPixbuf* shown = rgb;
  if (w != gdk_pixbuf_get_width(rgb) || h != gdk_pixbuf_get_height(rgb)) {
    shown = gdk_pixbuf_scale_simple(rgb, w, h, GDK_INTERP_BILINEAR);
    g_object_unref(rgb);
    if (!shown) return std::nullopt;
  }
  auto result = pixelsOf(shown, orientation);
  g_object_unref(shown);
  return result;
}

}  // namespace

std::pair<int, int> fittedSize(int width, int height, int fitWidth, int fitHeight) {
  if (fitWidth <= 0 || fitHeight <= 0 || (width <= fitWidth && height <= fitHeight)) return {width, height};
  const double factor = std::min(double(fitWidth) / width, double(fitHeight) / height);
  return {std::max(1, static_cast<int>(width * factor + 0.5)), std::max(1, static_cast<int>(height * factor + 0.5))};
}

unsigned jpegScaleDenominator(unsigned width, unsigned height, int fitWidth, int fitHeight) {
  const auto [w, h] = fittedSize(static_cast<int>(width), static_cast<int>(height), fitWidth, fitHeight);
  for (unsigned denom : {8u, 4u, 2u}) {
    if ((width + denom - 1) / denom >= unsigned(w) && (height + denom - 1) / denom >= unsigned(h)) return denom;
  }
  return 1;
}

std::optional<std::vector<uint8_t>> gifFirstFrame(std::span<const uint8_t> b) {
  const auto at = ui::detail::gifFirstFrameAt(b);
  if (!at || *at + 10 > b.size() || !ui::detail::gifFrameDataFitsItsPixels(b, *at)) return std::nullopt;
  // The header, the logical screen and its colour table, as they come.
  size_t screenEnd = 13;
  if (b[10] & 0x80) screenEnd += 3u << ((b[10] & 7) + 1);
  std::vector<uint8_t> out(b.begin(), b.begin() + static_cast<ptrdiff_t>(screenEnd));
  // The last control block before the frame (its transparent colour),
  // rewritten as the four bytes it holds. Nothing else between the screen
  // and the frame reaches the loader, which passes over stray bytes one at
  // a time, moving the rest of its buffer each time.
  std::optional<size_t> control;
  for (size_t walk = screenEnd; walk < *at;) {
    if (b[walk] != 0x21) {
      ++walk;
      continue;
    }
    // Walked as the frame was found: its label, then its sub-blocks.
    if (b[walk + 1] == 0xF9) control = walk + 2;
    walk = ui::detail::gifSubBlocksEnd(b, walk + 2);
  }
  if (control) {
    uint8_t fields[4] = {};
    const size_t length = b[*control];
    for (size_t i = 0; i < std::min<size_t>(length, 4) && *control + 1 + i < *at; ++i) fields[i] = b[*control + 1 + i];
    out.insert(out.end(), {0x21, 0xF9, 4, fields[0], fields[1], fields[2], fields[3], 0});
  }
  // Its descriptor, its own colour table, its code size and its data.
  const uint8_t packed = b[*at + 9];
  size_t end = *at + 10;
  if (packed & 0x80) end += 3u << ((packed & 7) + 1);
  end = std::min(ui::detail::gifSubBlocksEnd(b, end + 1), b.size());
  out.insert(out.end(), b.begin() + static_cast<ptrdiff_t>(*at), b.begin() + static_cast<ptrdiff_t>(end));
  out.push_back(0x3B);
  return out;
}

std::optional<Pixels> decodePicture(std::span<const uint8_t> bytes, std::string_view type, int fitWidth,
                                    int fitHeight, int64_t maxPixels, JpegDrawing* drawing) {
  // A camera's photo is shown as its EXIF orientation says; one to be
  // turned a quarter is drawn to fit the box with its sides traded.
  const int orientation = type == "jpeg" ? jpegOrientation(bytes) : kUpright;
  if (orientation >= 5) std::swap(fitWidth, fitHeight);
  if (decodeMemory(bytes, type, fitWidth, fitHeight, maxPixels) > kMaxDecodeBytes) return std::nullopt;
  if (type == "jpeg") {
    JpegDrawing uncounted;
    return decodeJpeg(bytes, fitWidth, fitHeight, maxPixels, drawing ? *drawing : uncounted, orientation);
  }
  if (type == "gif") {
    const auto first = gifFirstFrame(bytes);
    if (!first) return std::nullopt;
    return decodeWithLoader(*first, "gif", fitWidth, fitHeight, maxPixels);
  }
  for (const char* known : {"png", "bmp", "tiff", "ico"}) {
    if (type == known) return decodeWithLoader(bytes, known, fitWidth, fitHeight, maxPixels);
  }
  return std::nullopt;
}

}  // namespace ui::decoder
