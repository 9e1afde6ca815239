// View helpers the call screens bring: resigning whatever responder a view
// tree holds. (The keyboard's frame in a view's coordinates is the widgets'
// keyboardRectForNotification.) Main thread.
#pragma once

#include "ui/view.h"

namespace calls {

// Resigns the first responder found in the view or, depth first, in its
// subviews; answers whether one was found.
bool findAndResignFirstResponder(ui::View& view);

}  // namespace calls
