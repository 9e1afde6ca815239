// Golden pictures of the toolkit's tests: pictures a person has looked at,
// under tests/app/toolkit/golden. MESSENGER_WRITE_GOLDEN set rewrites them.
#pragma once

#include "ui/image.h"

namespace toolkit::testing {

// Pixels whose premultiplied colour differs by more than 2.5/255 in any
// channel; -1 when the sizes differ.
int differingPixels(const ui::Image& a, const ui::Image& b);
// Compares an image with its golden file (gtest failures on a difference).
void checkGolden(const ui::Image& image, const char* name);

}  // namespace toolkit::testing
