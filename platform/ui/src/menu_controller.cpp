// The edit menu and the general pasteboard.
#include "ui/menu_controller.h"

#include "fnd/notification.h"
#include "ui/application.h"
#include "ui/window.h"

namespace ui {

namespace {

struct Command {
  EditAction action;
  const char* title;
};
// The order here is the order of the menu, and performItem() finds a command by its title, so
// titles must stay unique.
constexpr Command kCommands[] = {{EditAction::Cut, "Cut"},
                                 {EditAction::Copy, "Copy"},
                                 {EditAction::Paste, "Paste"},
                                 {EditAction::Select, "Select"},
                                 {EditAction::SelectAll, "Select All"}};

Responder* firstResponder() {
  auto w = Application::shared().keyWindow();
  return w ? w->firstResponder() : nullptr;
}

}  // namespace

Pasteboard& Pasteboard::general() {
  static Pasteboard board;
  return board;
}

MenuController& MenuController::shared() {
  static MenuController menu;
  return menu;
}

void MenuController::setTargetRect(const Rect& r, const std::shared_ptr<View>& view) {
  target_ = r;
  view_ = view;
}

// Asks the first responder afresh on each call, so the list follows the current selection and
// focus. Empty when there is no key window or no first responder.
std::vector<std::string> MenuController::items() const {
  std::vector<std::string> out;
  Responder* r = firstResponder();
  if (!r) return out;
  for (const Command& c : kCommands)
    if (r->canPerformAction(c.action, this)) out.emplace_back(c.title);
  return out;
}

void MenuController::setMenuVisible(bool visible, bool) {
  // A menu with nothing to offer is not shown; if one is already up, this request hides it.
  if (visible && items().empty()) visible = false;
  // An unchanged state posts nothing, so observers hear of real changes only.
  if (visible == visible_) return;
  visible_ = visible;
  fnd::NotificationCenter::defaultCenter().post(
      visible ? kMenuControllerDidShowMenuNotification : kMenuControllerDidHideMenuNotification, this);
}

bool MenuController::performItem(const std::string& title) {
  Responder* r = firstResponder();
  if (!visible_ || !r) return false;
  for (const Command& c : kCommands) {
    // The responder is asked again because what it allows may have changed since the menu
    // appeared.
    if (title != c.title || !r->canPerformAction(c.action, this)) continue;
    // Hidden before the command runs, so the hide notification comes first and a command that
    // shows the menu again is not undone.
    setMenuVisible(false);
    switch (c.action) {
      case EditAction::Cut: r->cut(this); break;
      case EditAction::Copy: r->copy(this); break;
      case EditAction::Paste: r->paste(this); break;
      case EditAction::Select: r->select(this); break;
      case EditAction::SelectAll: r->selectAll(this); break;
    }
    return true;
  }
  return false;
}

// Sets the state directly, so no hide notification is posted, and also empties the shared general
// pasteboard.
void MenuController::resetForTesting() {
  visible_ = false;
  view_.reset();
  target_ = {};
  Pasteboard::general().clear();
}

}  // namespace ui
