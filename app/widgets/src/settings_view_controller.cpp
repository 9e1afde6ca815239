/*
 * Builds a scrolling settings form from top to bottom: a view is placed at the current content
 * height, recorded as an item, and the content then grows, so the order of the calls is the order
 * on screen. completeLoadView belongs after the last item; it walks the recorded items and gives
 * the container view the boxes to draw behind runs of text fields and switches. Between appearing
 * and disappearing, the form follows the keyboard by shortening the scroll view and scrolling to
 * the field being edited. The return key walks through the text fields in the order they were
 * added.
 */
#include "widgets/settings_view_controller.h"

#include <algorithm>
#include <cmath>

#include "ui/animation.h"
#include "ui/application.h"
#include "ui/image.h"
#include "ui/keyboard.h"
#include "widgets/colors.h"
#include "widgets/drawing_utilities.h"

namespace widgets {

// Replaces the whole list, so boxes from an earlier call don't linger.
void VLSettingsContainerView::setContainers(std::vector<Container> containers) {
  containers_ = std::move(containers);
  setNeedsDisplay();
}

// Ignores the dirty rectangle and repaints everything. The fill has to come first, or it would
// cover the boxes.
void VLSettingsContainerView::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  ctx.setFillColor(Colors::windowBackgroundColor());
  ctx.fillRect(bounds());
  for (const Container& box : containers_) drawContainerForRect(ctx, bounds(), box.position, box.rows);
}

VLSettingsViewController::~VLSettingsViewController() = default;

std::shared_ptr<ui::ScrollView> VLSettingsViewController::scrollView() const { return scroll_; }

// Zero until loadView has run, which is why the methods that place views call view() before asking
// for it.
double VLSettingsViewController::width() const { return scroll_ ? scroll_->bounds().width() : 0; }

double VLSettingsViewController::contentHeight() const {
  auto scroll = scrollView();
  return scroll ? scroll->contentSize().height : 0;
}

// The content starts with no height and grows as items are added. The container view, not the
// scroll view, is the parent of the items, so its frame has to grow along with the content size.
void VLSettingsViewController::loadView() {
  auto scroll = ui::ScrollView::create(ui::Application::shared().applicationFrame());
  containerView_ = std::make_shared<VLSettingsContainerView>(ui::Rect(0, 0, scroll->bounds().width(), 0));
  scroll->addSubview(containerView_);
  scroll->setContentSize({scroll->bounds().width(), 0});
  scroll_ = scroll;
  setView(scroll);
}

// The handlers hold only a weak pointer, so being registered doesn't keep the screen alive, and a
// notification that comes after its end is dropped.
void VLSettingsViewController::viewWillAppear(bool) {
  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<ViewController> weak = weak_from_this();
  auto forward = [weak](void (VLSettingsViewController::*method)(const fnd::Notification&)) {
    return [weak, method](const fnd::Notification& n) {
      if (auto self = std::static_pointer_cast<VLSettingsViewController>(weak.lock())) ((*self).*method)(n);
    };
  };
  didShowObserver_ = fnd::ObserverHandle(
      center, center.addObserver(ui::kKeyboardDidShowNotification, nullptr, forward(&VLSettingsViewController::keyboardDidShow)));
  willHideObserver_ = fnd::ObserverHandle(
      center, center.addObserver(ui::kKeyboardWillHideNotification, nullptr, forward(&VLSettingsViewController::keyboardWillHide)));
}

// Stops the form from resizing itself for a keyboard raised by some other screen.
void VLSettingsViewController::viewWillDisappear(bool) {
  didShowObserver_.reset();
  willHideObserver_.reset();
}

// Moves the point where the next item goes. The container's frame is set to the same size, so the
// boxes it draws and the controls inside it stay within its bounds.
void VLSettingsViewController::incrementVerticalContentSize(double amount) {
  auto scroll = scrollView();
  if (!scroll) return;
  ui::Size size = scroll->contentSize();
  size.height += amount;
  // Taken afresh from the scroll view, so a change of its width is picked up with the next item.
  size.width = scroll->bounds().width();
  scroll->setContentSize(size);
  ui::Rect frame = containerView_->frame();
  containerView_->setFrame(ui::Rect(frame.x(), frame.y(), size.width, size.height));
}

// Must run before the new item is recorded, otherwise the list is no longer empty and the margin
// is never added. completeLoadView counts on this margin when it places a box for the first item.
void VLSettingsViewController::addTopMarginIfEmpty() {
  if (items_.empty()) incrementVerticalContentSize(kMargin);
}

// Shared by both kinds of group label. The label begins 8 below the current end and is 24 high,
// but the content advances by a full kRowHeight, the height completeLoadView counts for it.
std::shared_ptr<ui::Label> VLSettingsViewController::makeGroupLabel(const std::string& text) {
  // Loads the view if need be. Without it there would be no container to add to, and width and
  // content height would both be zero.
  view();
  auto label = ui::Label::create(ui::Rect(kLabelLeft, contentHeight() + 8, width() - 2 * kLabelLeft, 24));
  label->setText(text);
  label->setFont(ui::Font::boldSystem(16));
  label->setTextColor(Colors::settingsGroupTitleTextColor());
  label->setShadowColor(Colors::settingsGroupTitleShadowColor());
  label->setShadowOffset({0, 1});
  label->setBackgroundColor(std::nullopt);
  items_.push_back({ItemKind::GroupLabel, label});
  containerView_->addSubview(label);
  incrementVerticalContentSize(kRowHeight);
  return label;
}

std::shared_ptr<ui::Label> VLSettingsViewController::addGroupLabel(const std::string& text) { return makeGroupLabel(text); }
std::shared_ptr<ui::Label> VLSettingsViewController::addLoginGroupLabel(const std::string& text) {
  return makeGroupLabel(text);
}

// The frame is 34 high to hold two lines of 12 point text, yet the item still takes up one
// kRowHeight.
std::shared_ptr<ui::Label> VLSettingsViewController::addLoginLabel(const std::string& text) {
  view();
  auto label = ui::Label::create(ui::Rect(kLabelLeft, contentHeight(), width() - 2 * kLabelLeft, 34));
  label->setText(text);
  label->setFont(ui::Font::boldSystem(12));
  label->setNumberOfLines(2);
  label->setBackgroundColor(std::nullopt);
  items_.push_back({ItemKind::Label, label});
  containerView_->addSubview(label);
  incrementVerticalContentSize(kRowHeight);
  return label;
}

std::shared_ptr<ui::Label> VLSettingsViewController::addLongText(const std::string& text, int maxLineCount) {
  view();
  // Allows 12 for each line, so three lines give 36, and kMargin is added below. A negative count
  // gives no height.
  const double height = 12.0 * std::max(0, maxLineCount);
  auto label = ui::Label::create(ui::Rect(kLabelLeft, contentHeight(), width() - 2 * kLabelLeft, height));
  label->setText(text);
  label->setFont(ui::Font::system(12));
  label->setNumberOfLines(maxLineCount);
  label->setTextAlignment(ui::TextAlign::Left);
  label->setBackgroundColor(std::nullopt);
  items_.push_back({ItemKind::LongText, label});
  containerView_->addSubview(label);
  incrementVerticalContentSize(height + kMargin);
  return label;
}

// The label is the field's left view, so it sits within the same row and the typed text starts
// after it. Using an identifier twice makes the lookup return the newer field, while the older one
// stays on screen and in items_.
std::shared_ptr<ui::TextField> VLSettingsViewController::addTextField(const std::string& identifier,
                                                                      const std::string& label,
                                                                      const std::string& placeholder) {
  view();
  addTopMarginIfEmpty();
  auto field = ui::TextField::create(ui::Rect(kLabelLeft, contentHeight(), width() - 2 * kLabelLeft, kRowHeight));
  auto title = ui::Label::create();
  title->setText(label);
  title->setFont(ui::Font::boldSystem(16));
  title->setBackgroundColor(std::nullopt);
  // The title needs its natural size before the gap can be added to its width.
  title->sizeToFit();
  // A gap between the label and the text typed after it.
  title->setFrame(ui::Rect(0, 0, title->frame().width() + 8, title->frame().height()));
  field->setLeftView(title);
  field->setLeftViewMode(ui::TextFieldViewMode::Always);
  field->setFont(ui::Font::system(16));
  field->setPlaceholder(placeholder);
  field->traits().autocapitalization = ui::Autocapitalization::None;
  field->traits().autocorrection = ui::Autocorrection::No;
  // shared_from_this needs the controller to be owned by a shared pointer already, so a field
  // can't be added from a constructor.
  field->setDelegate(std::dynamic_pointer_cast<ui::TextFieldDelegate>(shared_from_this()));
  items_.push_back({ItemKind::TextField, field});
  itemsDictionary_[identifier] = field;
  containerView_->addSubview(field);
  incrementVerticalContentSize(kRowHeight);
  return field;
}

// Only the switch is recorded as an item. The title beside it is a plain subview; recording it too
// would count the row twice and break the box around it.
std::shared_ptr<ui::Switch> VLSettingsViewController::addSwitch(const std::string& identifier, const std::string& label) {
  view();
  addTopMarginIfEmpty();
  const double top = contentHeight();
  auto title = ui::Label::create(ui::Rect(kLabelLeft, top, width() - 2 * kLabelLeft - ui::Switch::kWidth, kRowHeight));
  title->setText(label);
  title->setFont(ui::Font::boldSystem(16));
  title->setBackgroundColor(std::nullopt);
  // Half of the spare height, rounded down to keep the switch on a whole point: 17 to spare gives
  // an offset of 8.
  const double offset = std::floor((kRowHeight - ui::Switch::kHeight) / 2);
  auto toggle = ui::Switch::create({width() - kLabelLeft - ui::Switch::kWidth, top + offset});
  items_.push_back({ItemKind::Switch, toggle});
  itemsDictionary_[identifier] = toggle;
  containerView_->addSubview(title);
  containerView_->addSubview(toggle);
  incrementVerticalContentSize(kRowHeight);
  return toggle;
}

std::shared_ptr<ui::View> VLSettingsViewController::addSlider(const std::string&, const std::string&) {
  view();
  addTopMarginIfEmpty();
  return nullptr;
}

// Does the work for both public button methods, which differ only in their images. Buttons use
// kButtonHeight and kButtonInset instead of the row measures, and they end a box in
// completeLoadView.
std::shared_ptr<ui::Button> VLSettingsViewController::addStyledButton(const std::string& title, std::weak_ptr<void> target,
                                                                      ui::Control::Action action, const char* normal,
                                                                      const char* highlighted) {
  view();
  addTopMarginIfEmpty();
  auto button = ui::Button::create(
      ui::Rect(kButtonInset, contentHeight(), width() - 2 * kButtonInset, kButtonHeight));
  // The same cap is used for both states, so the ends of the button don't shift when it is
  // pressed.
  button->setBackgroundImage(ui::Image::named(normal).stretchable(kButtonLeftCap, 0), ui::kStateNormal);
  button->setBackgroundImage(ui::Image::named(highlighted).stretchable(kButtonLeftCap, 0), ui::kStateHighlighted);
  button->setTitle(title);
  button->setTitleColor(Colors::settingsGroupTitleTextColor());
  button->addTarget(std::move(target), std::move(action), ui::kTouchUpInside);
  items_.push_back({ItemKind::Button, button});
  containerView_->addSubview(button);
  incrementVerticalContentSize(kButtonHeight);
  return button;
}

std::shared_ptr<ui::Button> VLSettingsViewController::addButton(const std::string& title, std::weak_ptr<void> target,
                                                                ui::Control::Action action) {
  return addStyledButton(title, std::move(target), std::move(action), "button_gray_light.png", "button_gray_dark.png");
}

std::shared_ptr<ui::Button> VLSettingsViewController::addSignInButton(const std::string& title,
                                                                      std::weak_ptr<void> target,
                                                                      ui::Control::Action action) {
  return addStyledButton(title, std::move(target), std::move(action), "button_blue_dark.png", "button_blue_light.png");
}

// The recorded item has no view, so code that goes through items_ must look at the kind before it
// touches the view.
void VLSettingsViewController::addSeparator(bool small) {
  view();
  items_.push_back({small ? ItemKind::SeparatorSmall : ItemKind::Separator, nullptr});
  incrementVerticalContentSize(small ? kSmallSeparator : kSeparator);
}

// Leaves no item behind, so completeLoadView doesn't see this space when it works out where the
// boxes go.
void VLSettingsViewController::addContentSize(double amount) {
  view();
  incrementVerticalContentSize(amount);
}

// Call it once, after the last item, since each call on a filled form adds another bottom margin.
// It adds up the item heights again to find the boxes. A group label, two text fields, a separator
// and a switch give one box of 2 rows at kRowHeight and one of 1 row at 3 * kRowHeight +
// kSeparator.
void VLSettingsViewController::completeLoadView() {
  view();
  if (!items_.empty()) incrementVerticalContentSize(kMargin);
  std::vector<VLSettingsContainerView::Container> boxes;
  bool open = false;
  VLSettingsContainerView::Container current;
  double height = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const ItemKind kind = items_[i].kind;
    if (kind == ItemKind::TextField || kind == ItemKind::Switch) {
      if (!open) {
        // A field or switch that opens the form has its box moved down by the margin that
        // addTopMarginIfEmpty put above it.
        current = {height + (i == 0 ? kMargin : 0), 0};
        open = true;
      }
      ++current.rows;
      height += kRowHeight;
      continue;
    }
    // Any other kind of item ends the run of rows, so the next field or switch starts a new box.
    if (open) {
      boxes.push_back(current);
      open = false;
    }
    // These heights must match what the add methods pass to incrementVerticalContentSize; change
    // one without the other and the boxes drift away from their rows.
    switch (kind) {
      case ItemKind::Button: height += kButtonHeight; break;
      case ItemKind::SeparatorSmall: height += kSmallSeparator; break;
      case ItemKind::Separator: height += kSeparator; break;
      default: height += kRowHeight; break;
    }
  }
  // A run that reaches the end of the list has no later item to close it.
  if (open) boxes.push_back(current);
  containerView_->setContainers(std::move(boxes));
}

// Returns null for an unknown identifier. Only text fields and switches are registered, and the
// caller has to cast to the type it added.
std::shared_ptr<ui::View> VLSettingsViewController::itemForIdentifier(const std::string& identifier) const {
  auto it = itemsDictionary_.find(identifier);
  return it == itemsDictionary_.end() ? nullptr : it->second;
}

void VLSettingsViewController::keyboardDidShow(const fnd::Notification& notification) {
  const ui::KeyboardInfo* info = ui::KeyboardInfo::of(notification);
  if (!info || !scroll_) return;
  // The keyboard's frame is converted to the scroll view's own coordinates before its height is
  // used.
  const ui::Rect keyboard = scroll_->convertRectFrom(info->endFrame, nullptr);
  // The scroll view has to shrink first, so that scrolling to the field works with the area the
  // keyboard leaves free.
  setMovedUpAmount(keyboard.height());
  auto scroll = scrollView();
  if (!scroll || !editingField_) return;
  ui::Rect target = editingField_->frame();
  const double end = scroll->contentSize().height;
  // Pulls a target that reaches past the content back inside it. With content 520 high, a field 44
  // high at 500 is treated as if it stood at 476.
  if (target.maxY() > end) target = ui::Rect(target.x(), std::max(0.0, end - target.height()), target.width(), target.height());
  scroll->scrollRectToVisible(target, true);
}

void VLSettingsViewController::keyboardWillHide(const fnd::Notification&) {
  // When editing passes from one field to another the keyboard may hide for a moment. The pending
  // flag keeps the form from growing and shrinking again in between.
  if (!pendingTextFieldBeginEdit_) setMovedUpAmount(0);
}

// The amount is a total, not a step. If the keyboard goes from 216 to 252, only the other 36 are
// taken off the height, and an amount of 0 gives everything back.
void VLSettingsViewController::setMovedUpAmount(double amount) {
  if (!scroll_) return;
  const double change = amount - movedUpAmount_;
  movedUpAmount_ = amount;
  ui::Rect frame = scroll_->frame();
  const ui::Rect moved(frame.x(), frame.y(), frame.width(), frame.height() - change);
  // Growing back is animated, but shrinking happens at once because keyboardDidShow scrolls right
  // after it and needs the final frame. The animation holds its own pointer and rectangle, so it
  // doesn't use the controller.
  if (change < 0) {
    auto target = scroll_;
    ui::Animation::animate(0.3, [target, moved] { target->setFrame(moved); });
  } else {
    scroll_->setFrame(moved);
  }
}

bool VLSettingsViewController::textFieldShouldBeginEditing(ui::TextField&) {
  // Stays set until editing has really begun; keyboardWillHide reads it in the meantime.
  pendingTextFieldBeginEdit_ = true;
  return true;
}

void VLSettingsViewController::textFieldDidBeginEditing(ui::TextField& field) {
  pendingTextFieldBeginEdit_ = false;
  // Tells keyboardDidShow which field to bring into view.
  editingField_ = &field;
}

// With three fields, return in the first moves to the second, and return in the last puts the
// keyboard away. A form with a single field keeps its keyboard. The answer is false in each case,
// since the key has been dealt with here.
bool VLSettingsViewController::textFieldShouldReturn(ui::TextField& field) {
  std::vector<ui::TextField*> fields;
  for (const Item& item : items_) {
    // The cast relies on addTextField being the only method that records this kind.
    if (item.kind == ItemKind::TextField) fields.push_back(static_cast<ui::TextField*>(item.view.get()));
  }
  auto at = std::find(fields.begin(), fields.end(), &field);
  if (at == fields.end()) return false;
  if (at + 1 != fields.end()) {
    (*(at + 1))->becomeFirstResponder();
  } else if (at != fields.begin()) {
    field.resignFirstResponder();
  }
  return false;
}

}  // namespace widgets
