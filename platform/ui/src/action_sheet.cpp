// Action sheet: button indexes, the phone's sliding panel and the tablet's popover.
#include "ui/action_sheet.h"

#include <algorithm>

#include "alert_panel.h"
#include "ui/device.h"
#include "ui/popover_controller.h"

namespace ui {

namespace {

// Puts a list of numbered buttons on screen, as a panel along the bottom edge on the phone or in a
// popover on the tablet, and reports the choice to a delegate. The show calls meet in present(),
// which builds a fresh panel from buttons_; a tap there comes back through clickButtonAtIndex(), a
// tap beside the popover through tapOutside(), and both end in dismissWithClickedButtonIndex().
// The list below owns a sheet from present() to its dismissal, so a caller may drop its own
// pointer meanwhile. visible_ guards both ends: presenting a shown sheet or dismissing a hidden
// one returns at once.
std::vector<std::shared_ptr<ActionSheet>>& shownSheets() {
  static std::vector<std::shared_ptr<ActionSheet>> sheets;
  return sheets;
}

// Tells the sheet of taps outside its popover.
class SheetPopoverDelegate : public PopoverControllerDelegate {
 public:
  // Weak, because the sheet holds this delegate in popoverDelegate_: a strong pointer back would
  // keep both alive.
  explicit SheetPopoverDelegate(std::weak_ptr<View> sheet) : sheet_(std::move(sheet)) {}
  bool popoverControllerShouldDismissPopover(PopoverController&) override {
    if (auto s = std::static_pointer_cast<ActionSheet>(sheet_.lock())) s->tapOutside();
    return false;  // the sheet closes its popover itself
  }

 private:
  std::weak_ptr<View> sheet_;
};

}  // namespace

// Indexes follow the order of adding: destructive, then the others, then cancel. With a
// destructive button, two others and a cancel they are 0, 1, 2 and 3; without the destructive one
// the others start at 0.
std::shared_ptr<ActionSheet> ActionSheet::create(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                                                 std::optional<std::string> cancel,
                                                 std::optional<std::string> destructive,
                                                 std::vector<std::string> others) {
  auto s = std::make_shared<ActionSheet>();
  s->title_ = std::move(title);
  s->delegate_ = std::move(delegate);
  if (destructive) s->destructiveIndex_ = s->addButtonWithTitle(std::move(*destructive));
  for (auto& o : others) s->addButtonWithTitle(std::move(o));
  if (cancel) s->cancelIndex_ = s->addButtonWithTitle(std::move(*cancel));
  return s;
}

ActionSheet::ActionSheet() { setOpaque(false); }

// Only drops the parts: shared_from_this() no longer works in a destructor, so the normal
// dismissal cannot run here and the delegate hears nothing.
ActionSheet::~ActionSheet() { removeFromScreen(); }

int ActionSheet::addButtonWithTitle(std::string title) {
  buttons_.push_back({std::move(title), true});
  return numberOfButtons() - 1;
}

std::string ActionSheet::buttonTitleAtIndex(int index) const {
  return index >= 0 && index < numberOfButtons() ? buttons_[static_cast<size_t>(index)].title : std::string();
}

// With duplicate titles the lowest index wins; -1 means no match.
int ActionSheet::indexOfButtonWithTitle(const std::string& title) const {
  for (int i = 0; i < numberOfButtons(); ++i)
    if (buttons_[static_cast<size_t>(i)].title == title) return i;
  return -1;
}

int ActionSheet::firstOtherButtonIndex() const {
  for (int i = 0; i < numberOfButtons(); ++i)
    if (i != cancelIndex_ && i != destructiveIndex_) return i;
  return -1;
}

// Changes the stored flag, which the next present() reads, and the live button if a panel is up.
// The lookup can come back null: a popover's panel has no cancel button.
void ActionSheet::setButtonEnabled(int index, bool enabled) {
  if (index < 0 || index >= numberOfButtons()) return;
  buttons_[static_cast<size_t>(index)].enabled = enabled;
  if (panel_)
    if (auto b = panel_->buttonForIndex(index)) b->setEnabled(enabled);
}

bool ActionSheet::isButtonEnabled(int index) const {
  return index >= 0 && index < numberOfButtons() && buttons_[static_cast<size_t>(index)].enabled;
}

void ActionSheet::showInView(const std::shared_ptr<View>&) { present(detail::presentationContainer(), false); }

void ActionSheet::showFromRect(const Rect& r, const std::shared_ptr<View>& view, bool animated) {
  if (!Device::current().isPad()) return showInView(view);
  present(nullptr, true);
  // Tested after present() because its didPresentActionSheet call may have dismissed the sheet,
  // which resets popover_; a sheet already showing in a container has none either.
  if (popover_) popover_->presentFromRect(r, view, kPopoverArrowAny, animated);
}

void ActionSheet::showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated) {
  if (!Device::current().isPad()) return showInView(nullptr);
  present(nullptr, true);
  if (popover_) popover_->presentFromBarButtonItem(item, kPopoverArrowAny, animated);
}

void ActionSheet::present(const std::shared_ptr<View>& container, bool inPopover) {
  if (visible_) return;
  auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
  // Called before the entries are read, so buttons the delegate adds or disables here still reach
  // the panel.
  if (auto d = delegate()) d->willPresentActionSheet(*this);
  visible_ = true;
  shownSheets().push_back(self);
  std::vector<detail::ButtonPanel::Entry> entries;
  for (int i = 0; i < numberOfButtons(); ++i) {
    if (inPopover && i == cancelIndex_) continue;  // outside the popover is the cancel
    // An entry carries the button's own index, so a tap reports that and not the place on the
    // panel. A cancel button with index 0 ahead of 1 and 2 is shown in the order 1, 2, 0 and still
    // reports 0.
    entries.push_back({buttonTitleAtIndex(i), i, i == cancelIndex_, i == destructiveIndex_, isButtonEnabled(i)});
  }
  // The cancel button sits at the bottom whatever its index.
  std::stable_partition(entries.begin(), entries.end(), [](auto& e) { return !e.cancel; });
  // The sheet owns the panel and the panel's buttons own this callback, so a strong pointer would
  // close a cycle.
  std::weak_ptr<View> weak = self;
  panel_ = std::make_shared<detail::ButtonPanel>(detail::ButtonPanel::Look::Sheet, title_, std::string(), entries,
                                                 [weak](int i) {
                                                   if (auto s = std::static_pointer_cast<ActionSheet>(weak.lock()))
                                                     s->clickButtonAtIndex(i);
                                                 });
  addSubview(panel_);
  if (inPopover) {
    double h = panel_->layoutForWidth(272);
    setFrame(Rect(0, 0, 272, h));
    auto content = std::make_shared<ViewController>();
    auto holder = View::create(Rect(0, 0, 272, h));
    holder->addSubview(self);
    content->setView(holder);
    popover_ = PopoverController::create(content);
    popover_->setContentSize({272, h});
    auto pd = std::make_shared<SheetPopoverDelegate>(weak);
    popover_->setDelegate(pd);
    popoverDelegate_ = pd;
  } else if (container) {
    Rect area = container->bounds();
    shade_ = std::make_shared<detail::Shade>(area, 0.2);
    // The panel's height at the container's width decides where the sheet starts: 228 points in a
    // container 480 high put its top at 252.
    double h = panel_->layoutForWidth(area.width());
    setFrame(Rect(area.minX(), area.maxY() - h, area.width(), h));
    // When the container is resized, the sheet keeps its height, its full width and its place on
    // the bottom edge.
    setAutoresizingMask(kFlexibleWidth | kFlexibleTopMargin);
    container->addSubview(shade_);
    container->addSubview(self);
  }
  if (auto d = delegate()) d->didPresentActionSheet(*this);
}

void ActionSheet::removeFromScreen() {
  if (shade_) shade_->removeFromSuperview();
  if (panel_) panel_->removeFromSuperview();
  if (popover_) popover_->dismiss(false);
  shade_.reset();
  panel_.reset();
  popover_.reset();
  popoverDelegate_.reset();
}

void ActionSheet::dismissWithClickedButtonIndex(int index, bool) {
  if (!visible_) return;
  // Erasing the sheet from shownSheets() may drop the last other reference, and
  // didDismissWithButtonIndex still needs a live object.
  auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
  if (auto d = delegate()) d->willDismissWithButtonIndex(*this, index);
  visible_ = false;
  removeFromScreen();
  removeFromSuperview();
  std::erase(shownSheets(), self);
  if (auto d = delegate()) d->didDismissWithButtonIndex(*this, index);
}

bool ActionSheet::clickButtonAtIndex(int index) {
  if (!visible_ || !isButtonEnabled(index)) return false;
  auto self = shared_from_this();
  // The delegate may dismiss the sheet inside this call; visible_ is then false and the dismissal
  // below does nothing, so the dismiss callbacks are not sent twice.
  if (auto d = delegate()) d->clickedButtonAtIndex(*this, index);
  dismissWithClickedButtonIndex(index, true);
  return true;
}

// Counts as choosing cancel, but without the enabled check of clickButtonAtIndex(). A sheet
// standing in a container is left alone.
bool ActionSheet::tapOutside() {
  if (!visible_ || !popover_) return false;
  auto self = shared_from_this();
  if (auto d = delegate()) d->clickedButtonAtIndex(*this, cancelIndex_);
  dismissWithClickedButtonIndex(cancelIndex_, true);
  return true;
}

std::shared_ptr<View> ActionSheet::buttonViewAtIndex(int index) const {
  return panel_ ? panel_->buttonForIndex(index) : nullptr;
}

std::vector<std::shared_ptr<ActionSheet>> ActionSheet::visibleSheets() { return shownSheets(); }

void ActionSheet::dismissAllForTesting() {
  // Takes the list over first, then undoes each sheet by hand, without any delegate calls.
  auto all = std::move(shownSheets());
  shownSheets().clear();
  for (auto& s : all) {
    s->visible_ = false;
    s->removeFromScreen();
    s->removeFromSuperview();
  }
}

}  // namespace ui
