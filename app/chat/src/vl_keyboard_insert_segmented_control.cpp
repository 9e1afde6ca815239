/*
 * Keeps a set of titled buttons, laid out as a row or a column, over one background picture that
 * shows which segment is selected. A press finds its button's index and goes through
 * setSelectedSegmentIndex, the same path a caller uses, which swaps the picture, stores the index
 * and sends kValueChanged. Inserting a segment or changing the picture asks for a new layout, and
 * layoutSubviews then places the buttons.
 */
#include <algorithm>
#include <cmath>

#include "chat/vl_keyboard_insertion.h"
#include "ui/animation.h"
#include "ui/font.h"
#include "ui/image.h"

namespace chat {

namespace {

// The background image of each segment, portrait and landscape.
const char* segmentBackground(int index, bool landscape) {
  // Indexed without a check, so the caller must pass 0 to 2. The order has to match the order in
  // which the segments are inserted.
  static const char* const portrait[] = {"chat_subnav_emoticons.png", "chat_subnav_urls.png", "chat_subnav_photos.png"};
  static const char* const wide[] = {"chat_subnav_emoticons_landscape.png", "chat_subnav_urls_landscape.png",
                                     "chat_subnav_photos_landscape.png"};
  return landscape ? wide[index] : portrait[index];
}

constexpr double kColumnX = 8;
constexpr double kColumnTop = 7;

}  // namespace

VLKeyboardInsertSegmentedControl::VLKeyboardInsertSegmentedControl(const ui::Rect& frame) : ui::Control(frame) {
  backgroundImageView_ = ui::ImageView::create(ui::Rect{});
  backgroundImageView_->setContentMode(ui::ContentMode::Center);
  addSubview(backgroundImageView_);
  buttons_.reserve(3);
  // A frame taller than wide makes a column: 118 by 161 does, 306 by 30 does not. This is settled
  // here once, so a later change of frame does not switch the layout.
  landscape_ = frame.height() > frame.width();
}

std::shared_ptr<VLKeyboardInsertSegmentedControl> VLKeyboardInsertSegmentedControl::create(const ui::Rect& frame) {
  auto control = std::make_shared<VLKeyboardInsertSegmentedControl>(frame);
  // -1 means nothing is chosen yet. No target is attached at this point, so the event this sends
  // reaches nobody.
  control->setSelectedSegmentIndex(-1);
  return control;
}

void VLKeyboardInsertSegmentedControl::insertSegmentWithTitle(const std::string& title, size_t index, bool animated) {
  auto button = ui::Button::create(ui::Rect{});
  button->setTitleFont(ui::Font::boldSystem(12));
  button->setTitleShadowOffset({0, -1});
  button->setTitleShadowColor(ui::Color::white(0, 0.4));
  button->setTitle(title);
  // The button keeps this handler, so strong pointers to the control or to the button itself would
  // form a cycle. shared_from_this also means the control must already be owned by a shared
  // pointer.
  std::weak_ptr<VLKeyboardInsertSegmentedControl> weak =
      std::static_pointer_cast<VLKeyboardInsertSegmentedControl>(shared_from_this());
  std::weak_ptr<ui::Button> weakButton = button;
  button->addTarget(std::weak_ptr<void>(weak.lock()), [weak, weakButton](ui::Control&, const ui::Event*) {
    auto control = weak.lock();
    auto pressed = weakButton.lock();
    if (control && pressed) control->segmentButtonPressed(*pressed);
  }, ui::kTouchUpInside);
  // An index past the end appends.
  index = std::min(index, buttons_.size());
  buttons_.insert(buttons_.begin() + static_cast<std::ptrdiff_t>(index), button);
  if (animated) ui::Animation::animate(0.3, [&] { addSubview(button); });
  else addSubview(button);
  setNeedsLayout();
}

void VLKeyboardInsertSegmentedControl::segmentButtonPressed(const ui::Button& button) {
  // Found by address rather than by a stored index, because a later insertion can shift the
  // buttons.
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i].get() == &button) setSelectedSegmentIndex(static_cast<int>(i));
}

// An index outside 0 to 2 leaves the old picture but is still stored and announced. Choosing the
// same segment again sends the event again too.
void VLKeyboardInsertSegmentedControl::setSelectedSegmentIndex(int index) {
  if (index >= 0 && index <= 2) {
    backgroundImageView_->setImage(ui::Image::named(segmentBackground(index, landscape_)));
    setNeedsLayout();
  }
  // Stored before the event goes out, so that a handler asking for the selection gets the new one.
  selected_ = index;
  sendActionsForControlEvents(ui::kValueChanged);
}

std::string VLKeyboardInsertSegmentedControl::titleForSegmentAtIndex(size_t index) const {
  return index < buttons_.size() ? buttons_[index]->titleForState(ui::kStateNormal) : std::string();
}

void VLKeyboardInsertSegmentedControl::setTitleForSegmentAtIndex(const std::string& title, size_t index) {
  if (index < buttons_.size()) buttons_[index]->setTitle(title);
}

void VLKeyboardInsertSegmentedControl::layoutSubviews() {
  backgroundImageView_->setFrame(bounds());
  const ui::Rect f = frame();
  // Also keeps the division below from running with no buttons.
  if (buttons_.empty()) return;
  if (landscape_) {
    // With a button height of 52 the tops fall at 7, 59 and 111.
    double y = kColumnTop;
    for (const auto& button : buttons_) {
      button->setFrame({kColumnX, y, f.width() - kColumnX, buttonHeightInLandscape_});
      y += buttonHeightInLandscape_;
    }
    return;
  }
  // Whole points keep the button edges sharp: three buttons in 306 points get 102 each.
  const double width = std::round(f.width() / static_cast<double>(buttons_.size()));
  double x = 0;
  for (const auto& button : buttons_) {
    button->setFrame({x, 0, width, f.height()});
    x += width;
  }
}

}  // namespace chat
