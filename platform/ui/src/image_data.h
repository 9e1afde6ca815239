// The pixel store behind ui::Image: one cairo ARGB32 image surface.
#pragma once

#include <cairo.h>

namespace ui::detail {

struct ImageData {
  explicit ImageData(cairo_surface_t* s, double pixelsPerPoint) : surface(s), scale(pixelsPerPoint) {}
  ~ImageData() { cairo_surface_destroy(surface); }
  ImageData(const ImageData&) = delete;
  ImageData& operator=(const ImageData&) = delete;

  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }

  cairo_surface_t* surface;  // owned; never written after construction
  double scale;              // pixels per point
};

}  // namespace ui::detail
