// Bar button items: factories, weak target/action and the item's button.
#include "ui/bar_button_item.h"

#include "fnd/bundle.h"
#include "ui/button.h"
#include "ui/graphics_context.h"
#include "ui/navigation_bar.h"
#include "ui/path.h"

namespace ui {

namespace {

// An item's button: bordered while a navigation bar holds it, so a title
// there reads as a button and not as a second title beside the bar's own.
class ItemButton : public Button {
 public:
  // The item owns this button through button_, so the reference back is weak to avoid a cycle.
  explicit ItemButton(std::weak_ptr<BarButtonItem> item) : item_(std::move(item)) {}
  void didMoveToSuperview() override {
    Button::didMoveToSuperview();
    setNeedsDisplay();  // bordered in a navigation bar only
  }
  void draw(GraphicsContext& g, const Rect& dirty) override {
    // Checked at each draw, since the same button may sit in another kind of view. The border is
    // painted before Button::draw so that the title lies on top.
    if (dynamic_cast<NavigationBar*>(superview())) {
      auto item = item_.lock();
      const bool done = item && item->style() == BarButtonItemStyle::Done;
      const Rect b = bounds().insetBy(0.5, 0.5);
      g.beginPath();
      g.addPath(Path::roundedRect(b, 5));
      const double pressed = isHighlighted() ? 0.2 : 0;
      // Pressing lowers the done fill's alpha from 1 to 0.8 and raises the plain one's from 0.25
      // to 0.45. If the item is gone, the plain fill is used.
      g.setFillColor(done ? Color::rgb255(45, 95, 200, 1 - pressed) : Color::white(0, 0.25 + pressed));
      g.setStrokeColor(Color::white(0, 0.45));
      g.setLineWidth(1);
      g.fillStrokePath();
    }
    Button::draw(g, dirty);
  }

 private:
  std::weak_ptr<BarButtonItem> item_;
};

}  // namespace

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, BarButtonItemStyle style) {
  auto item = std::make_shared<BarButtonItem>();
  item->title_ = std::move(title);
  item->style_ = style;
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(Image image, BarButtonItemStyle style) {
  auto item = std::make_shared<BarButtonItem>();
  item->image_ = std::move(image);
  item->style_ = style;
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(int systemItem) {
  // The number comes from the caller, so it is checked before the cast; out of range gives null,
  // which callers must handle.
  if (systemItem < 0 || systemItem >= kSystemItemCount) return nullptr;
  auto item = std::make_shared<BarButtonItem>();
  item->system_ = static_cast<SystemItem>(systemItem);
  item->title_ = systemItemTitle(*item->system_);
  // The platform draws Done and Save in the done style.
  if (*item->system_ == SystemItem::Done || *item->system_ == SystemItem::Save) item->style_ = BarButtonItemStyle::Done;
  return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
  auto item = std::make_shared<BarButtonItem>();
  item->customView_ = std::move(view);
  return item;
}

void BarButtonItem::setTarget(std::weak_ptr<void> target, Action action) {
  target_ = std::move(target);
  action_ = std::move(action);
}

// Returns true only if the action ran. A disabled item, a missing action or a target that has gone
// all give false, so an action set with an empty target does not run.
bool BarButtonItem::sendAction() {
  if (!enabled_ || !action_) return false;
  // Holding the target here keeps it alive until the action returns.
  auto alive = target_.lock();
  if (!alive) return false;
  auto self = shared_from_this();  // the action may drop the last owner of the item
  // A copy, because the action may call setTarget() and replace action_ while it is running.
  Action action = action_;
  action(*this);
  return true;
}

void BarButtonItem::setTitle(std::string t) {
  title_ = std::move(t);
  auto* button = dynamic_cast<Button*>(button_.get());
  // Before view() has built a button only title_ changes, and view() picks it up later. The button
  // of a system item keeps the title it was built with.
  if (!button || system_) return;
  button->setTitle(title_);
  // An accessibility label set on the item takes precedence over the title.
  if (accessibilityLabel_.empty()) button->setAccessibilityLabel(title_);
  // The bar sizes its items to their titles.
  if (View* bar = button->superview()) bar->setNeedsLayout();
}

void BarButtonItem::setStyle(BarButtonItemStyle s) {
  style_ = s;
  if (button_) button_->setNeedsDisplay();  // the done style is drawn filled
}

void BarButtonItem::setEnabled(bool e) {
  enabled_ = e;
  applyEnabled();
}

// Called from setEnabled() and from view(), so a state set before the button exists still reaches
// it. Custom views are left alone.
void BarButtonItem::applyEnabled() {
  auto* button = dynamic_cast<Button*>(button_.get());
  if (!button) return;
  button->setEnabled(enabled_);
  button->setUserInteractionEnabled(enabled_);
}

// A custom view is returned as it is, and the two space items give null, so the caller must lay
// out the gap itself. Other items build their button on the first call and return the same one
// afterwards.
std::shared_ptr<View> BarButtonItem::view() {
  if (customView_) return customView_;
  if (system_ == SystemItem::FlexibleSpace || system_ == SystemItem::FixedSpace) return nullptr;
  if (!button_) {
    auto button = std::make_shared<ItemButton>(weak_from_this());
    if (image_) button->setImage(image_);
    if (!title_.empty()) button->setTitle(title_);
    button->setAccessibilityLabel(accessibilityLabel_.empty() ? title_ : accessibilityLabel_);
    // The button's handler lives as long as the button, which the item owns, so it too holds the
    // item weakly. Once the item is gone, a tap does nothing.
    std::weak_ptr<BarButtonItem> weak = weak_from_this();
    button->addTarget(weak, [weak](Control&, const Event*) {
      if (auto item = weak.lock()) item->sendAction();
    }, kTouchUpInside);
    button_ = button;
  }
  applyEnabled();
  return button_;
}

// Words go through localization, while symbols are the same in each language. The two spaces have
// no text, and view() makes no button for them.
std::string systemItemTitle(SystemItem item) {
  switch (item) {
    case SystemItem::Done: return fnd::localized("Done");
    case SystemItem::Cancel: return fnd::localized("Cancel");
    case SystemItem::Edit: return fnd::localized("Edit");
    case SystemItem::Save: return fnd::localized("Save");
    case SystemItem::Undo: return fnd::localized("Undo");
    case SystemItem::Redo: return fnd::localized("Redo");
    case SystemItem::Add: return "+";
    case SystemItem::FlexibleSpace:
    case SystemItem::FixedSpace: return {};
    case SystemItem::Compose: return "\u270E";
    case SystemItem::Reply: return "\u21A9";
    case SystemItem::Action: return "\u2197";
    case SystemItem::Organize: return "\u25A4";
    case SystemItem::Bookmarks: return "\u2606";
    case SystemItem::Search: return "\u2315";
    case SystemItem::Refresh: return "\u21BB";
    case SystemItem::Stop: return "\u2715";
    case SystemItem::Camera: return "\u25C9";
    case SystemItem::Trash: return "\u2327";
    case SystemItem::Play: return "\u25B6";
    case SystemItem::Pause: return "\u2016";
    case SystemItem::Rewind: return "\u23EA";
    case SystemItem::FastForward: return "\u23E9";
    case SystemItem::PageCurl: return "\u2197";
  }
  return {};
}

}  // namespace ui
