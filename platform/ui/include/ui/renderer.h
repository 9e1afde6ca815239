// Draws a view tree into an image: lays it out, brings each view's kept
// drawing up to date (only dirty rectangles are drawn again), and composites
// backgrounds, layer looks, drawings and subviews with alpha and transforms.
// Main thread.
#pragma once

#include <filesystem>

#include "ui/image.h"
#include "ui/view.h"

namespace ui {

class Renderer {
 public:
  // The root's bounds become the image (a window: the screen), at `scale`
  // pixels per point. Hidden roots render transparent.
  static Image render(View& root, double scale = 1);
  static bool writePNG(View& root, const std::filesystem::path& file, double scale = 1);
  // The root as a screen shows it: over opaque black, where nothing is
  // drawn (the status bar's strip) as elsewhere, and turned upright as the
  // interface is (a landscape interface gives a landscape picture), the way
  // the desktop window presents the frame.
  static Image renderShown(View& root, double scale = 1);
  static bool writeShownPNG(View& root, const std::filesystem::path& file, double scale = 1);
};

}  // namespace ui
