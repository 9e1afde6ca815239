// Alert view: button indexes, presentation and the two ways of closing.
#include "ui/alert_view.h"

#include <algorithm>

#include "alert_panel.h"

namespace ui {

namespace {

// Collects an alert's button titles, puts the alert on screen as a panel over a dimming shade, and
// turns a tap into delegate calls and a close. show() adds the alert to a shared list that holds a
// strong reference while it is up, so the caller may let go of it. A tap runs clickButtonAtIndex,
// which tells the delegate and then goes through dismissWithClickedButtonIndex; calling the latter
// directly closes without a click report. Both show() and the closing calls use
// shared_from_this(), so an alert must be owned by a shared_ptr, as create() arranges.
std::vector<std::shared_ptr<AlertView>>& shownAlerts() {
  static std::vector<std::shared_ptr<AlertView>> alerts;
  return alerts;
}

}  // namespace

std::shared_ptr<AlertView> AlertView::create(std::string title, std::string message,
                                             std::weak_ptr<AlertViewDelegate> delegate,
                                             std::optional<std::string> cancel, std::vector<std::string> others) {
  auto a = std::make_shared<AlertView>();
  a->title_ = std::move(title);
  a->message_ = std::move(message);
  a->delegate_ = std::move(delegate);
  // The cancel title goes in first, so it has index 0 and the other titles start at 1; without it
  // they start at 0.
  if (cancel) {
    a->buttons_.push_back(std::move(*cancel));
    a->cancelIndex_ = 0;
  }
  for (auto& o : others) a->addButtonWithTitle(std::move(o));
  return a;
}

AlertView::AlertView() { setOpaque(false); }

AlertView::~AlertView() { removeFromScreen(); }

int AlertView::addButtonWithTitle(std::string title) {
  buttons_.push_back(std::move(title));
  int index = numberOfButtons() - 1;
  if (firstOther_ < 0 && index != cancelIndex_) firstOther_ = index;
  return index;
}

std::string AlertView::buttonTitleAtIndex(int index) const {
  return index >= 0 && index < numberOfButtons() ? buttons_[static_cast<size_t>(index)] : std::string();
}

int AlertView::indexOfButtonWithTitle(const std::string& title) const {
  auto it = std::find(buttons_.begin(), buttons_.end(), title);
  return it == buttons_.end() ? -1 : static_cast<int>(it - buttons_.begin());
}

void AlertView::show() {
  if (visible_) return;
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  if (auto d = delegate()) d->willPresentAlertView(*this);
  visible_ = true;
  shownAlerts().push_back(self);
  // Without a key window there is no container: the alert still counts as visible and can be
  // clicked by index, but it has no panel or shade.
  if (auto container = detail::presentationContainer()) {
    std::vector<detail::ButtonPanel::Entry> entries;
    for (int i = 0; i < numberOfButtons(); ++i) entries.push_back({buttonTitleAtIndex(i), i, i == cancelIndex_});
    // Side by side, cancel goes left; in a column, cancel goes last.
    if (entries.size() > 2 && cancelIndex_ >= 0) {
      // Each entry keeps its own index when moved: Cancel, A, B with indexes 0, 1, 2 become A, B,
      // Cancel reporting 1, 2, 0.
      auto cancel = entries[static_cast<size_t>(cancelIndex_)];
      entries.erase(entries.begin() + cancelIndex_);
      entries.push_back(cancel);
    }
    // The alert owns the panel, so a strong pointer in the panel's callback would keep both alive
    // for good.
    std::weak_ptr<View> weak = self;
    panel_ = std::make_shared<detail::ButtonPanel>(detail::ButtonPanel::Look::Alert, title_, message_, entries,
                                                   [weak](int i) {
                                                     if (auto a = std::static_pointer_cast<AlertView>(weak.lock()))
                                                       a->clickButtonAtIndex(i);
                                                   });
    Rect area = container->bounds();
    shade_ = std::make_shared<detail::Shade>(area, 0.4);
    double h = panel_->layoutForWidth(kWidth);
    setFrame(Rect(area.midX() - kWidth / 2, area.midY() - h / 2, kWidth, h));
    setAutoresizingMask(kFlexibleLeftMargin | kFlexibleRightMargin | kFlexibleTopMargin | kFlexibleBottomMargin);
    addSubview(panel_);
    container->addSubview(shade_);
    container->addSubview(self);
  }
  if (auto d = delegate()) d->didPresentAlertView(*this);
}

// The shade hangs in the container and not under the alert, so removing the alert alone would
// leave the screen dimmed and swallowing touches.
void AlertView::removeFromScreen() {
  if (shade_) shade_->removeFromSuperview();
  if (panel_) panel_->removeFromSuperview();
  shade_.reset();
  panel_.reset();
}

void AlertView::dismissWithClickedButtonIndex(int index, bool) {
  if (!visible_) return;
  // Erasing the list entry may drop the last other owner, and didDismiss still needs the alert
  // afterwards.
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  if (auto d = delegate()) d->willDismissWithButtonIndex(*this, index);
  visible_ = false;
  removeFromScreen();
  removeFromSuperview();
  std::erase(shownAlerts(), self);
  if (auto d = delegate()) d->didDismissWithButtonIndex(*this, index);
}

bool AlertView::clickButtonAtIndex(int index) {
  if (!visible_ || index < 0 || index >= numberOfButtons()) return false;
  auto self = shared_from_this();
  // The delegate may close the alert in this call; visible_ is then false and the dismiss below
  // does nothing, so the closing calls are not sent twice.
  if (auto d = delegate()) d->clickedButtonAtIndex(*this, index);
  dismissWithClickedButtonIndex(index, true);
  return true;
}

std::shared_ptr<View> AlertView::buttonViewAtIndex(int index) const {
  return panel_ ? panel_->buttonForIndex(index) : nullptr;
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() { return shownAlerts(); }

void AlertView::dismissAllForTesting() {
  // Moving the list out keeps the alerts alive through the loop. No delegate is called here.
  auto all = std::move(shownAlerts());
  shownAlerts().clear();
  for (auto& a : all) {
    a->visible_ = false;
    a->removeFromScreen();
    a->removeFromSuperview();
  }
}

}  // namespace ui
