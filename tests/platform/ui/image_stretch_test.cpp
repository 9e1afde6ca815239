// Images drawn slightly stretched or at fractional places, as kept view
// drawings are when composited: the pixels match what cairo's own bilinear
// filter gives for the same mapping, within two levels of rounding (its fixed-point steps).
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_data.h"
#include "ui/graphics_context.h"

namespace ui {
namespace {

// Premultiplied pixels with hard edges, soft alpha and fine stripes, so any
// row taken from the wrong place or blended with the wrong weight shows.
Image pattern(int w, int h, double scale) {
  std::vector<uint32_t> argb(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t a = (y % 7 == 3) ? 0 : (x + 3 * y) % 5 == 0 ? 128 : 255;
      const uint32_t r = (x * 37 + y * 11) % 256 * a / 255, g = (y * 53) % 256 * a / 255, b = (y % 2 ? 255 : 0) * a / 255;
      argb[static_cast<size_t>(y) * w + x] = a << 24 | r << 16 | g << 8 | b;
    }
  return Image::fromPixels(w, h, std::move(argb), scale);
}

struct StretchCase {
  std::string name;
  double scale;  // pixels per point, of the context and the image
  Rect dst;      // where the image is drawn
  Rect clip;     // a clip around it (may cut it)
};

// The image drawn into dst by cairo alone, the way images are drawn: clipped
// to dst, stretched onto it, edge pixels repeated, bilinear filter.
std::vector<uint8_t> byCairo(const Image& img, const StretchCase& c, int w, int h) {
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(out);
  cairo_scale(cr, c.scale, c.scale);
  cairo_rectangle(cr, c.clip.x(), c.clip.y(), c.clip.width(), c.clip.height());
  cairo_clip(cr);
  cairo_rectangle(cr, c.dst.x(), c.dst.y(), c.dst.width(), c.dst.height());
  cairo_clip(cr);
  cairo_translate(cr, c.dst.x(), c.dst.y());
  cairo_scale(cr, c.dst.width() / img.size().width, c.dst.height() / img.size().height);
  cairo_scale(cr, 1 / c.scale, 1 / c.scale);
  cairo_set_source_surface(cr, img.data()->surface, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(out);
  const int stride = cairo_image_surface_get_stride(out);
  std::vector<uint8_t> bytes;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = cairo_image_surface_get_data(out) + static_cast<ptrdiff_t>(y) * stride;
    bytes.insert(bytes.end(), row, row + 4 * w);
  }
  cairo_surface_destroy(out);
  return bytes;
}

std::vector<uint8_t> byContext(const Image& img, const StretchCase& c, int w, int h) {
  ImageContext ic({w / c.scale, h / c.scale}, c.scale);
  GraphicsContext& g = ic.context();
  g.clipToRect(c.clip);
  g.drawImage(img, c.dst);
  Image made = ic.makeImage();
  cairo_surface_t* s = made.data()->surface;
  cairo_surface_flush(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::vector<uint8_t> bytes;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = cairo_image_surface_get_data(s) + static_cast<ptrdiff_t>(y) * stride;
    bytes.insert(bytes.end(), row, row + 4 * w);
  }
  return bytes;
}

TEST(ImageStretch, SlightStretchesAndFractionalPlacesMatchTheBilinearFilter) {
  constexpr int kW = 60, kH = 43;
  const StretchCase cases[] = {
      // A kept drawing of a view 42.1875 points high: 43 rows squeezed in.
      {"squeezed at a fractional place", 1, {7, 10.4688, kW, 42.1875}, {0, 0, 80, 120}},
      {"squeezed, clipped across", 1, {7, 10.4688, kW, 42.1875}, {0, 20.3, 80, 17.6}},
      {"moved by a fraction only", 1, {3, 50.25, kW, kH}, {0, 0, 80, 120}},
      {"stretched by a fifth", 1, {0, 5.5, kW, kH * 1.2}, {0, 0, 80, 120}},
      {"above the top and below the bottom", 1, {7, -20.7, kW, 42.5}, {0, 0, 80, 40}},
      {"at two pixels a point", 2, {4, 9.3, kW / 2.0, 21.1}, {0, 0, 40, 60}},
      // Outside what the rows alone can do: left to cairo, the same anyway.
      {"at a fractional column", 1, {7.5, 10.25, kW, 42.1875}, {0, 0, 80, 120}},
      {"squeezed across too", 1, {7, 10.25, kW - 3.5, 42.1875}, {0, 0, 80, 120}},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Image img = pattern(kW, kH, c.scale);
    const int w = 80, h = 120;  // device pixels, whatever the scale
    const auto expected = byCairo(img, c, w, h);
    const auto drawn = byContext(img, c, w, h);
    ASSERT_EQ(drawn.size(), expected.size());
    int worst = 0, painted = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
      worst = std::max(worst, std::abs(int(drawn[i]) - int(expected[i])));
      painted += expected[i] != 0;
    }
    EXPECT_GT(painted, 1000);  // the image did land inside the clip
    EXPECT_LE(worst, 2);
  }
}

// Kept drawings often have wholly transparent rows above, below and between
// what they show: those rows are found once per image, and rows blended
// from them only are left out or cleared, the pixels staying the filter's.
TEST(ImageStretch, TransparentBandsAreFoundAndStayTransparent) {
  constexpr int kW = 60, kH = 43;
  // Transparent: rows 0-5, 20-23 and 40-42; the stripes' own lone rows too.
  const auto inBand = [](int y) { return y < 6 || (y >= 20 && y < 24) || y >= 40; };
  std::vector<uint32_t> argb(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (!inBand(y) && y % 7 != 3) argb[static_cast<size_t>(y) * kW + x] = 0xff000000u | uint32_t(x * 4) << 8 | uint32_t(y * 5);
  // A lone faint pixel keeps its row from being transparent.
  argb[static_cast<size_t>(22) * kW + 59] = 0x01000000u;
  const Image img = Image::fromPixels(kW, kH, std::move(argb), 1);
  const std::vector<bool>& rows = img.data()->transparentRows();
  ASSERT_EQ(rows.size(), size_t{kH});
  for (int y = 0; y < kH; ++y) EXPECT_EQ(rows[size_t(y)], (inBand(y) && y != 22) || y % 7 == 3) << "row " << y;

  const StretchCase cases[] = {
      {"squeezed at a fractional place", 1, {7, 10.4688, kW, 42.1875}, {0, 0, 80, 120}},
      {"stretched by a fifth", 1, {0, 5.5, kW, kH * 1.2}, {0, 0, 80, 120}},
      {"clipped inside a band", 1, {7, 10.25, kW, 42.5}, {0, 32.3, 80, 10}},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = byCairo(img, c, 80, 120);
    const auto drawn = byContext(img, c, 80, 120);
    ASSERT_EQ(drawn.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < drawn.size(); ++i) worst = std::max(worst, std::abs(int(drawn[i]) - int(expected[i])));
    EXPECT_LE(worst, 2);
  }
}

// Shrunk images (contact pictures in their frames) are painted from a
// rendering kept with the image, made once per size and place: the pixels
// stay within two levels of cairo's own, the first time and every time after.
TEST(ImageStretch, ShrunkImagesAreRenderedOncePerMappingAndMatchTheFilter) {
  constexpr int kW = 48, kH = 48;
  const StretchCase cases[] = {
      {"a picture in its frame", 1, {9, 4, 32, 32}, {0, 0, 80, 120}},
      {"at a fractional place", 1, {9.3, 40.7, 31.5, 30.25}, {0, 0, 80, 120}},
      {"clipped at fractions", 1, {9, 4, 32, 32}, {12.5, 6.25, 20.3, 17.6}},
      {"shrunk across only", 1, {2, 7, 20, 45}, {0, 0, 80, 120}},
      {"to a third", 1, {20, 50.5, 16, 16}, {0, 0, 80, 120}},
      {"at two pixels a point", 2, {4.25, 9.5, 15, 15}, {0, 0, 40, 60}},
      {"clipped past the image", 1, {9, 4, 32, 32}, {0, 0, 40, 30}},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Image img = pattern(kW, kH, c.scale);
    const int w = 80, h = 120;
    const auto expected = byCairo(img, c, w, h);
    for (int time = 0; time < 2; ++time) {
      SCOPED_TRACE(time);
      const auto drawn = byContext(img, c, w, h);
      ASSERT_EQ(drawn.size(), expected.size());
      int worst = 0;
      for (size_t i = 0; i < drawn.size(); ++i) worst = std::max(worst, std::abs(int(drawn[i]) - int(expected[i])));
      EXPECT_LE(worst, 2);
    }
    EXPECT_EQ(img.data()->shrunk.size(), 1u);  // drawn twice, rendered once
  }
  // Not shrunk: nothing kept.
  const Image img = pattern(kW, kH, 1);
  byContext(img, {"", 1, {3, 3, 40, 45}, {0, 0, 80, 120}}, 80, 120);
  EXPECT_EQ(img.data()->shrunk.size(), 0u);
  // Many sizes: only the latest few are kept.
  for (int side = 10; side < 30; ++side) byContext(img, {"", 1, {3, 3, double(side), double(side)}, {0, 0, 80, 120}}, 80, 120);
  EXPECT_EQ(img.data()->shrunk.size(), detail::ShrunkRenderings::kMost);
}

}  // namespace
}  // namespace ui
