#include "calls/view_additions.h"

namespace calls {

bool findAndResignFirstResponder(ui::View& view) {
  if (view.isFirstResponder()) {
    view.resignFirstResponder();
    return true;
  }
  for (const auto& subview : view.subviews()) {
    if (findAndResignFirstResponder(*subview)) return true;
  }
  return false;
}

}  // namespace calls
