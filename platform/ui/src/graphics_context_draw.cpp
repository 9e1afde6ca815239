// GraphicsContext: images, patterns and text; and the offscreen ImageContext.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics_context_impl.h"
#include "image_data.h"
#include "text_layout.h"

namespace ui {

namespace detail {

namespace {

// Paints `pixels` with its first pixel on device pixel (x, y), under the
// current clip, and drops the caller's reference to it.
void paintOnDevicePixels(cairo_t* c, cairo_surface_t* pixels, int x, int y, double alpha) {
  cairo_save(c);
  cairo_identity_matrix(c);
  cairo_set_source_surface(c, pixels, x, y);
  cairo_paint_with_alpha(c, alpha);
  cairo_restore(c);
  cairo_surface_destroy(pixels);
}

// With the current matrix mapping the image's pixels onto device pixels:
// when it maps them one to one across, from a whole device column, and
// stretches them down by a factor the filter blends (bilinearly, between 3/4
// and 4/3), paints the image under the current clip with its rows blended
// here, each device row from its two nearest image rows with the bilinear
// filter's own 7-bit weights and edge rows repeated, and the blended rows
// copied onto whole pixels: what the filter gives, without blending every
// pixel with its neighbours across too (the bulk of its cost). Returns
// false, having painted nothing, for any other mapping.
bool paintRowsBlended(cairo_t* c, const ImageData& d, double alpha) {
  cairo_matrix_t m;
  cairo_get_matrix(c, &m);
  if (m.xy != 0 || m.yx != 0 || std::fabs(m.xx - 1) > 1e-9 || std::fabs(m.x0 - std::round(m.x0)) > 1e-9) return false;
  if (!(m.yy > 0.75 && m.yy < 4.0 / 3) || cairo_image_surface_get_format(d.surface) != CAIRO_FORMAT_ARGB32) return false;
  // The device rectangle to fill: the clip's, within the image's rows.
  double x0, y0, x1, y1;
  cairo_save(c);
  cairo_identity_matrix(c);
  cairo_clip_extents(c, &x0, &y0, &x1, &y1);
  cairo_restore(c);
  const int w = d.width(), h = d.height();
  const int left = static_cast<int>(std::round(m.x0));
  const int X0 = std::max(static_cast<int>(std::floor(x0)), left);
  const int X1 = std::min(static_cast<int>(std::ceil(x1)), left + w);
  int Y0 = std::max(static_cast<int>(std::floor(y0)), static_cast<int>(std::floor(m.y0)));
  int Y1 = std::min(static_cast<int>(std::ceil(y1)), static_cast<int>(std::ceil(m.y0 + m.yy * h)));
  if (X1 <= X0 || Y1 <= Y0) return true;
  // The image row under a device row's centre, less half a pixel, in 16.16
  // fixed point, as the filter takes it.
  const auto at = [&](int y) { return static_cast<long long>(std::floor(((y + 0.5 - m.y0) / m.yy - 0.5) * 65536)); };
  const auto clamped = [&](long long r) { return static_cast<size_t>(std::clamp<long long>(r, 0, h - 1)); };
  // A device row blended from two wholly transparent image rows is
  // transparent, and painted over what is there changes nothing: such rows
  // at the top and bottom are left out, and those between are cleared, not
  // blended.
  const std::vector<bool>& clear = d.transparentRows();
  const auto transparent = [&](int y) {
    const long long top = at(y) >> 16;
    return clear[clamped(top)] && clear[clamped(top + 1)];
  };
  if (cairo_get_operator(c) == CAIRO_OPERATOR_OVER) {
    int top = Y0, bottom = Y1;
    while (top < bottom && transparent(top)) ++top;
    while (bottom > top && transparent(bottom - 1)) --bottom;
    if (top == bottom) return true;
    Y0 = top;
    Y1 = bottom;
  }
  // The blended rows go into one buffer kept per thread: every row is
  // written, so it is neither cleared nor made anew each time.
  const int toStride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, X1 - X0);
  thread_local std::vector<unsigned char> buffer;
  buffer.resize(std::max(buffer.size(), static_cast<size_t>(toStride) * static_cast<size_t>(Y1 - Y0)));
  unsigned char* to = buffer.data();
  cairo_surface_t* rows = cairo_image_surface_create_for_data(to, CAIRO_FORMAT_ARGB32, X1 - X0, Y1 - Y0, toStride);
  if (cairo_surface_status(rows) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(rows);
    return false;
  }
  cairo_surface_flush(d.surface);
  const unsigned char* from = cairo_image_surface_get_data(d.surface);
  const int fromStride = cairo_image_surface_get_stride(d.surface);
  const size_t bytes = static_cast<size_t>(X1 - X0) * 4;
  const size_t skip = static_cast<size_t>(X0 - left) * 4;
  for (int y = Y0; y < Y1; ++y) {
    const long long from16 = at(y);
    const long long top = from16 >> 16;
    const unsigned weight = static_cast<unsigned>((from16 >> 9) & 0x7f);
    unsigned char* out = to + static_cast<size_t>(y - Y0) * toStride;
    if (clear[clamped(top)] && clear[clamped(top + 1)]) {
      std::memset(out, 0, bytes);
      continue;
    }
    const unsigned char* a = from + clamped(top) * fromStride + skip;
    const unsigned char* b = from + clamped(top + 1) * fromStride + skip;
    if (weight == 0) {
      std::memcpy(out, a, bytes);
      continue;
    }
    // In 16 bits (255 * 128 at most), so the loop runs eight bytes a step.
    const auto upper = static_cast<uint16_t>(128 - weight), lower = static_cast<uint16_t>(weight);
    for (size_t i = 0; i < bytes; ++i)
      out[i] = static_cast<unsigned char>(static_cast<uint16_t>(a[i] * upper + b[i] * lower) >> 7);
  }
  cairo_surface_mark_dirty(rows);
  paintOnDevicePixels(c, rows, X0, Y0, alpha);
  return true;
}

// With the current matrix shrinking the image, axis-aligned, to under 3/4
// across or down (where cairo's filter sums a box of image pixels for each
// device pixel, the costly case), paints it under the current clip from a
// rendering of the whole image on device pixels, made once for the mapping
// and kept with the image: the rendering holds the very pixels the filter
// gives, so painting it shows the same. Returns false, having painted
// nothing, for any other mapping, or a clip reaching past the image.
bool paintShrunk(cairo_t* c, const ImageData& d, double alpha) {
  cairo_matrix_t m;
  cairo_get_matrix(c, &m);
  if (m.xy != 0 || m.yx != 0 || m.xx <= 0 || m.yy <= 0 || m.xx > 1 || m.yy > 1) return false;
  if (!(m.xx < 0.74 || m.yy < 0.74) || cairo_image_surface_get_format(d.surface) != CAIRO_FORMAT_ARGB32) return false;
  // The device pixels the image touches.
  const double left = m.x0, top = m.y0, right = m.x0 + m.xx * d.width(), bottom = m.y0 + m.yy * d.height();
  const int X0 = static_cast<int>(std::floor(left)), Y0 = static_cast<int>(std::floor(top));
  const int X1 = static_cast<int>(std::ceil(right)), Y1 = static_cast<int>(std::ceil(bottom));
  if (X1 <= X0 || Y1 <= Y0 || static_cast<long long>(X1 - X0) * (Y1 - Y0) > (1LL << 24)) return false;
  double x0, y0, x1, y1;
  cairo_save(c);
  cairo_identity_matrix(c);
  cairo_clip_extents(c, &x0, &y0, &x1, &y1);
  cairo_restore(c);
  if (x0 < X0 || y0 < Y0 || x1 > X1 || y1 > Y1) return false;  // the edge pixels would repeat there
  const ShrunkRenderings::Mapping mapping{m.xx, m.yy, m.x0, m.y0, X1 - X0, Y1 - Y0};
  cairo_surface_t* rendering = d.shrunk.find(mapping);
  if (!rendering) {
    rendering = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, mapping.width, mapping.height);
    if (cairo_surface_status(rendering) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(rendering);
      return false;
    }
    // Device pixel (X0, Y0) is the rendering's first: the filter samples
    // the image from the very same places as painting it directly would.
    cairo_surface_set_device_offset(rendering, -X0, -Y0);
    cairo_t* r = cairo_create(rendering);
    cairo_set_matrix(r, &m);
    cairo_set_source_surface(r, d.surface, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(r), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(r), CAIRO_FILTER_GOOD);
    cairo_set_operator(r, CAIRO_OPERATOR_SOURCE);
    cairo_paint(r);
    cairo_destroy(r);
    cairo_surface_flush(rendering);
    cairo_surface_set_device_offset(rendering, 0, 0);
    d.shrunk.keep(mapping, rendering);
  }
  paintOnDevicePixels(c, rendering, X0, Y0, alpha);
  return true;
}

// Draws the source rectangle src (points of the image) into dst (user space).
void paintCell(cairo_t* c, const ImageData& d, Rect src, Rect dst, double alpha) {
  if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0) return;
  cairo_save(c);
  cairo_rectangle(c, dst.x(), dst.y(), dst.width(), dst.height());
  cairo_clip(c);
  cairo_translate(c, dst.x(), dst.y());
  cairo_scale(c, dst.width() / src.width(), dst.height() / src.height());
  cairo_translate(c, -src.x(), -src.y());
  cairo_scale(c, 1 / d.scale, 1 / d.scale);
  if (paintRowsBlended(c, d, alpha) || paintShrunk(c, d, alpha)) {
    cairo_restore(c);
    return;
  }
  cairo_set_source_surface(c, d.surface, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(c), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_GOOD);
  cairo_paint_with_alpha(c, alpha);
  cairo_restore(c);
}

struct Span {
  double src0, src1, dst0, dst1;
};

// The three spans of one axis of a stretchable image: cap, 1-point middle,
// far cap. When the target is shorter than the caps they shrink together.
std::vector<Span> spans(double length, int cap, double target) {
  if (cap <= 0 || cap + 1 > length) return {{0, length, 0, target}};
  const double far = length - cap - 1;
  double lead = cap, tail = far;
  if (target < cap + far) {
    double f = target / (cap + far);
    lead *= f;
    tail *= f;
  }
  return {{0, double(cap), 0, lead},
          {double(cap), cap + 1.0, lead, target - tail},
          {cap + 1.0, length, target - tail, target}};
}

}  // namespace

void paintImage(cairo_t* c, const Image& img, const Rect& dst, double alpha) {
  if (!img || dst.isEmpty()) return;
  const ImageData& d = *img.data();
  Size s = img.size();
  for (const Span& h : spans(s.width, img.leftCapWidth(), dst.width()))
    for (const Span& v : spans(s.height, img.topCapHeight(), dst.height()))
      paintCell(c, d, Rect(h.src0, v.src0, h.src1 - h.src0, v.src1 - v.src0),
                Rect(dst.x() + h.dst0, dst.y() + v.dst0, h.dst1 - h.dst0, v.dst1 - v.dst0), alpha);
}

void paintPattern(cairo_t* c, const Image& img, const Rect& dst, double alpha) {
  if (!img || dst.isEmpty()) return;
  const ImageData& d = *img.data();
  cairo_save(c);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(d.surface);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, d.scale, d.scale);
  cairo_pattern_set_matrix(p, &m);
  cairo_set_source(c, p);
  cairo_new_path(c);
  cairo_rectangle(c, dst.x(), dst.y(), dst.width(), dst.height());
  cairo_clip(c);
  cairo_paint_with_alpha(c, alpha);
  cairo_pattern_destroy(p);
  cairo_restore(c);
}

}  // namespace detail

void GraphicsContext::drawImage(const Image& img, Point p) {
  if (img) drawImage(img, Rect(p, img.size()));
}

void GraphicsContext::drawImage(const Image& img, const Rect& r) {
  if (!img || r.isEmpty()) return;
  Impl& d = *impl_;
  Rect dst = r.standardized();
  d.perform([&](cairo_t* c) { detail::paintImage(c, img, dst, d.st.alpha); });
}

void GraphicsContext::drawPattern(const Image& img, const Rect& r) {
  if (!img || r.isEmpty()) return;
  Impl& d = *impl_;
  Rect dst = r.standardized();
  d.perform([&](cairo_t* c) { detail::paintPattern(c, img, dst, d.st.alpha); });
}

namespace {

thread_local GraphicsContext::CutTextObserver cutTextObserver;
thread_local GraphicsContext::DrawnTextObserver drawnTextObserver;

Size showText(GraphicsContext::Impl& d, std::string_view text, const detail::LaidOut& out, Point origin,
              std::optional<Rect> clip, const Rect& box) {
  if (out.cut && cutTextObserver) cutTextObserver(text);
  if (out.lines == 0) return out.size;
  detail::reportDrawnText(d, text, box);
  PangoLayout* layout = d.layout();
  d.perform([&](cairo_t* c) {
    cairo_save(c);
    cairo_new_path(c);
    if (clip) {
      cairo_rectangle(c, clip->x(), clip->y(), clip->width(), clip->height());
      cairo_clip(c);
    }
    pango_cairo_update_layout(c, layout);
    d.setSourceColor(c, d.st.fill);
    detail::showLines(c, layout, origin, out.lines);
    cairo_restore(c);
  });
  return out.size;
}

}  // namespace

void GraphicsContext::setCutTextObserver(CutTextObserver observer) { cutTextObserver = std::move(observer); }

void GraphicsContext::setDrawnTextObserver(DrawnTextObserver observer) { drawnTextObserver = std::move(observer); }

void detail::reportDrawnText(GraphicsContext::Impl& d, std::string_view text, const Rect& box) {
  if (!drawnTextObserver || text.empty()) return;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const Point corners[] = {{box.minX(), box.minY()}, {box.maxX(), box.minY()}, {box.minX(), box.maxY()},
                           {box.maxX(), box.maxY()}};
  for (size_t i = 0; i < 4; ++i) {
    double x = corners[i].x, y = corners[i].y;
    cairo_user_to_device(d.cr, &x, &y);
    x0 = i ? std::min(x0, x) : x;
    y0 = i ? std::min(y0, y) : y;
    x1 = i ? std::max(x1, x) : x;
    y1 = i ? std::max(y1, y) : y;
  }
  const double s = d.baseScale > 0 ? d.baseScale : 1;
  drawnTextObserver(text, Rect(x0 / s, y0 / s, (x1 - x0) / s, (y1 - y0) / s));
}

Size GraphicsContext::drawText(std::string_view text, Point p, const Font& font) {
  auto out = detail::layOutLine(impl_->layout(), text, font, 0, LineBreak::Clip);
  return showText(*impl_, text, out, p, std::nullopt, Rect(p, out.size));
}

Size GraphicsContext::drawText(std::string_view text, Point p, double width, const Font& font, LineBreak mode,
                               TextAlign align) {
  auto out = detail::layOutLine(impl_->layout(), text, font, width, mode, align);
  std::optional<Rect> clip;
  if (width > 0) clip = Rect(p.x, p.y - font.lineHeight(), width, 3 * font.lineHeight());
  return showText(*impl_, text, out, p, clip, Rect(p.x, p.y, width > 0 ? width : out.size.width, out.size.height));
}

Size GraphicsContext::drawText(std::string_view text, const Rect& r, const Font& font, LineBreak mode,
                               TextAlign align) {
  detail::LaidOut out;
  if (mode == LineBreak::HeadTruncation || mode == LineBreak::MiddleTruncation)
    out = detail::layOutLine(impl_->layout(), text, font, r.width(), mode, align);
  else
    out = detail::layOutWrapped(impl_->layout(), text, font, r.width(), r.height(), mode, align);
  // Glyphs may reach a little past the line box (accents, descenders); clip
  // only sideways, and below the last line shown.
  Rect clip(r.x(), r.y() - font.lineHeight(), r.width(), out.size.height + 2 * font.lineHeight());
  return showText(*impl_, text, out, r.origin, clip, r);
}

namespace {

// A context whose drawing goes nowhere: a one-pixel surface under an empty clip.
cairo_t* newNowhereContext(double scale) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  cairo_surface_destroy(s);  // the context keeps it
  cairo_scale(cr, scale, scale);
  cairo_rectangle(cr, 0, 0, 0, 0);
  cairo_clip(cr);
  return cr;
}

}  // namespace

ImageContext::ImageContext(Size size, double scale) : ImageContext(size, scale, Image()) {}

ImageContext::ImageContext(Size size, double scale, Image recycled) : size_(size), scale_(scale > 0 ? scale : 1) {
  long w = std::lround(std::ceil(size.width * scale_)), h = std::lround(std::ceil(size.height * scale_));
  bool valid = w > 0 && h > 0 && w <= 16384 && h <= 16384;
  cairo_t* cr;
  cairo_surface_t* s = nullptr;
  if (valid) {
    const auto& old = recycled.data();
    if (old && old.use_count() == 1 && old->scale == scale_ && old->width() == w && old->height() == h &&
        cairo_image_surface_get_format(old->surface) == CAIRO_FORMAT_ARGB32) {
      // Nobody else sees this bitmap any more: clear it and draw into it.
      s = cairo_surface_reference(old->surface);
      cairo_surface_flush(s);
      std::memset(cairo_image_surface_get_data(s), 0, size_t(cairo_image_surface_get_stride(s)) * size_t(h));
      cairo_surface_mark_dirty(s);
    } else {
      s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h));
    }
    recycled = Image();
    // A bitmap that cannot be made (no memory for it) makes the context invalid.
    valid = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  }
  if (valid) {
    cr = cairo_create(s);
    cairo_surface_destroy(s);  // the context keeps it
    cairo_scale(cr, scale_, scale_);
  } else {
    cairo_surface_destroy(s);
    // Drawing into an invalid context goes nowhere.
    cr = newNowhereContext(scale_);
  }
  context_ = std::make_unique<GraphicsContext>(std::make_unique<GraphicsContext::Impl>(cr, scale_));
  if (!valid) size_ = {};
}

ImageContext::~ImageContext() = default;

bool ImageContext::isValid() const { return size_.width > 0 && size_.height > 0; }

Image ImageContext::makeImage() {
  if (!isValid() || made_) return made_;
  GraphicsContext::Impl& d = context_->impl();
  d.finish();
  // The image takes the bitmap over; the context goes on drawing nowhere, so
  // the image's pixels never change after this.
  cairo_surface_t* target = cairo_surface_reference(cairo_get_target(d.cr));
  cairo_surface_flush(target);
  cairo_destroy(d.cr);
  d.cr = newNowhereContext(scale_);
  made_ = Image(std::make_shared<const detail::ImageData>(target, scale_));
  return made_;
}

}  // namespace ui
