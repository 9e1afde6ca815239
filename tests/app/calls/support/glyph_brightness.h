// The brightest glyph pixel a button draws: its opacity times its lightest
// channel. A control that cannot be used shows faded beside those that can.
#pragma once

#include <algorithm>

#include "ui/button.h"
#include "ui/renderer.h"

namespace callstest {

inline double glyphBrightness(ui::Button& button) {
  const ui::Image image = ui::Renderer::render(button);
  double brightest = 0;
  for (int y = 0; y < image.pixelHeight(); ++y)
    for (int x = 0; x < image.pixelWidth(); ++x) {
      const ui::Color c = image.pixel(x, y);
      brightest = std::max(brightest, c.a * std::max({c.r, c.g, c.b}));
    }
  return brightest;
}

}  // namespace callstest
