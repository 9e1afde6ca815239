// Draws the interface pictures that have no other source with cairo and
// writes them as PNGs into the folder given (resources/images holds the
// checked-in output): the Settings tab's gear, the own picture's button
// ground (normal and pressed), the picture strip's ground and its checkmark,
// and the picture options' glyphs (camera, photo, pencil).
//   draw-images resources/images
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using Draw = std::function<void(cairo_t*)>;

bool write(const std::string& folder, const char* name, int w, int h, const Draw& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  const std::string path = folder + "/" + name;
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
  return ok;
}

void rgb(cairo_t* cr, int r, int g, int b, double a = 1) { cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, a); }

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void verticalGradient(cairo_t* cr, double height, int top[3], int bottom[3]) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, height);
  cairo_pattern_add_color_stop_rgb(p, 0, top[0] / 255.0, top[1] / 255.0, top[2] / 255.0);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom[0] / 255.0, bottom[1] / 255.0, bottom[2] / 255.0);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

// A tab icon's gear: grey like the other tab icons, eight teeth, a hole.
void gear(cairo_t* cr) {
  const double cx = 15, cy = 15, outer = 13, inner = 10, hole = 4.5;
  const int teeth = 8;
  cairo_new_path(cr);
  for (int i = 0; i < teeth * 2; ++i) {
    const double a0 = i * M_PI / teeth - M_PI / (teeth * 2.5), a1 = i * M_PI / teeth + M_PI / (teeth * 2.5);
    const double r = (i % 2 == 0) ? outer : inner;
    cairo_line_to(cr, cx + r * std::cos(a0), cy + r * std::sin(a0));
    cairo_line_to(cr, cx + r * std::cos(a1), cy + r * std::sin(a1));
  }
  cairo_close_path(cr);
  cairo_new_sub_path(cr);
  cairo_arc_negative(cr, cx, cy, hole, 2 * M_PI, 0);
  cairo_close_path(cr);
  rgb(cr, 200, 200, 200);
  cairo_fill(cr);
}

// The own picture's button ground in the Settings list's first row: the
// cell's top-left corner is rounded; a hairline parts it from the name.
void pictureButtonGround(cairo_t* cr, bool pressed) {
  int normalTop[3] = {252, 252, 252}, normalBottom[3] = {226, 228, 232};
  int pressedTop[3] = {5, 140, 245}, pressedBottom[3] = {1, 93, 230};
  cairo_new_path(cr);
  cairo_move_to(cr, 84, 1);
  cairo_line_to(cr, 84, 81);
  cairo_line_to(cr, 1, 81);
  cairo_line_to(cr, 1, 11);
  cairo_arc(cr, 11, 11, 10, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  verticalGradient(cr, 81, pressed ? pressedTop : normalTop, pressed ? pressedBottom : normalBottom);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  rgb(cr, 171, 171, 171);
  cairo_move_to(cr, 83.5, 1);
  cairo_line_to(cr, 83.5, 81);
  cairo_stroke(cr);
}

// The strip of pictures to choose from: brushed steel with a light top edge
// and a dark bottom edge.
void stripGround(cairo_t* cr) {
  int top[3] = {226, 230, 236}, bottom[3] = {186, 192, 202};
  cairo_rectangle(cr, 0, 0, 322, 96);
  verticalGradient(cr, 96, top, bottom);
  cairo_fill(cr);
  rgb(cr, 255, 255, 255, 0.8);
  cairo_rectangle(cr, 0, 0, 322, 1);
  cairo_fill(cr);
  rgb(cr, 120, 126, 136);
  cairo_rectangle(cr, 0, 95, 322, 1);
  cairo_fill(cr);
}

// The selected picture's mark: a blue disc with a white ring and tick.
void checkmark(cairo_t* cr) {
  cairo_arc(cr, 11, 11, 10, 0, 2 * M_PI);
  rgb(cr, 255, 255, 255);
  cairo_fill(cr);
  cairo_arc(cr, 11, 11, 8.5, 0, 2 * M_PI);
  rgb(cr, 0, 110, 194);
  cairo_fill(cr);
  cairo_set_line_width(cr, 2.4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  rgb(cr, 255, 255, 255);
  cairo_move_to(cr, 6.5, 11.5);
  cairo_line_to(cr, 9.5, 14.5);
  cairo_line_to(cr, 15.5, 7.5);
  cairo_stroke(cr);
}

constexpr int kGlyph[3] = {80, 84, 92};

void camera(cairo_t* cr) {
  rgb(cr, kGlyph[0], kGlyph[1], kGlyph[2]);
  roundedRect(cr, 3, 9, 24, 16, 3);
  cairo_fill(cr);
  roundedRect(cr, 10, 6, 10, 5, 1.5);
  cairo_fill(cr);
  cairo_arc(cr, 15, 17, 5.5, 0, 2 * M_PI);
  rgb(cr, 255, 255, 255);
  cairo_fill(cr);
  cairo_arc(cr, 15, 17, 3.5, 0, 2 * M_PI);
  rgb(cr, kGlyph[0], kGlyph[1], kGlyph[2]);
  cairo_fill(cr);
}

void photo(cairo_t* cr) {
  rgb(cr, kGlyph[0], kGlyph[1], kGlyph[2]);
  roundedRect(cr, 3, 6, 24, 19, 2);
  cairo_fill(cr);
  rgb(cr, 255, 255, 255);
  cairo_rectangle(cr, 5, 8, 20, 15);
  cairo_fill(cr);
  rgb(cr, kGlyph[0], kGlyph[1], kGlyph[2]);
  cairo_move_to(cr, 5, 23);
  cairo_line_to(cr, 11, 15);
  cairo_line_to(cr, 15, 20);
  cairo_line_to(cr, 19, 16);
  cairo_line_to(cr, 25, 23);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_arc(cr, 20, 12, 2, 0, 2 * M_PI);
  cairo_fill(cr);
}

void pencil(cairo_t* cr) {
  rgb(cr, kGlyph[0], kGlyph[1], kGlyph[2]);
  cairo_translate(cr, 15, 15);
  cairo_rotate(cr, -M_PI / 4);
  cairo_rectangle(cr, -3, -12, 6, 18);
  cairo_fill(cr);
  cairo_move_to(cr, -3, 7);
  cairo_line_to(cr, 3, 7);
  cairo_line_to(cr, 0, 12);
  cairo_close_path(cr);
  cairo_fill(cr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw-images FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;
  ok &= write(folder, "options-default.png", 30, 30, gear);
  ok &= write(folder, "display_image_gradient_back.png", 84, 81, [](cairo_t* cr) { pictureButtonGround(cr, false); });
  ok &= write(folder, "display_image_gradient_back_down.png", 84, 81, [](cairo_t* cr) { pictureButtonGround(cr, true); });
  ok &= write(folder, "display_image_top_row_bg.png", 322, 96, stripGround);
  ok &= write(folder, "display_image_selected_checkmark.png", 22, 22, checkmark);
  ok &= write(folder, "options_take_photo_camera.png", 30, 30, camera);
  ok &= write(folder, "options_choose_photo.png", 30, 30, photo);
  ok &= write(folder, "options_edit_photo.png", 30, 30, pencil);
  return ok ? 0 : 1;
}
