// Drawings of the conversation images: time-marker marks, the status bubble's
// mask, placards and link arrow, and the transfer icons.
#pragma once

#include <vector>

#include "drawn_resources.h"
#include "ui/graphics_context.h"

namespace chat::testing {

// A rounded rectangle filled with one colour.
void fillRoundRect(ui::GraphicsContext& g, ui::Rect r, double radius, ui::Color fill);

std::vector<ui::testing::DrawnResource> chatArt();
// The insertion panel's images.
std::vector<ui::testing::DrawnResource> panelArt();

}  // namespace chat::testing
