// One line of text whose ranges carry fonts of their own (a bold name
// followed by a plain status, say), measured and drawn truncated at the
// tail. The runs may hold any bytes: text that is not UTF-8 is made valid
// (each bad byte shown as U+FFFD) before it is laid out. Main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/font.h"
#include "ui/geometry.h"

namespace ui {

class GraphicsContext;

class AttributedLine {
 public:
  struct Run {
    std::string text;
    Font font;
  };

  AttributedLine() = default;
  // Appends text in a font; an empty text adds no run.
  void append(std::string_view text, const Font& font);
  const std::vector<Run>& runs() const { return runs_; }
  bool empty() const { return runs_.empty(); }
  // The runs' texts joined, as given.
  std::string string() const;

  // The line's size, limited to maxWidth (> 0) with the tail truncated; an
  // empty line measures zero.
  Size size(double maxWidth) const;
  // Draws the line in the context's fill colour with its top-left at p,
  // limited to width (> 0) with the tail truncated; returns what size() does.
  Size draw(GraphicsContext& ctx, Point p, double width) const;

 private:
  std::vector<Run> runs_;
};

}  // namespace ui
