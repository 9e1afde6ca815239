// The availability bar: creation, the per-mode layouts, the status styles and
// the picture kept current from the picture notifications.
#include "widgets/vl_availability_bar.h"

#include <algorithm>
#include <utility>

#include "fnd/bundle.h"
#include "ui/graphics_context.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_chat_controller.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_self.h"
#include "widgets/availability_icons.h"
#include "widgets/device_additions.h"
#include "widgets/drawing_utilities.h"

namespace widgets {

namespace {

constexpr const char* kPlainBackground = "availability_bar.png";
constexpr const char* kStatusBackground = "availability_bar_status.png";
constexpr int kBackgroundLeftCap = 50;
constexpr int kBackgroundTopCap = 30;

// One set of sources serves all the bars. It is built on first use, so the defaults aren't needed
// while the program is still starting its statics.
VLAvailabilityBarSources& installedSources() {
  static VLAvailabilityBarSources sources = VLAvailabilityBarSources::defaults();
  return sources;
}

constexpr double kLabelFontSize = 15;
constexpr double kLabelMinimumFontSize = 13;

ui::Image background(bool status) {
  return ui::Image::named(status ? kStatusBackground : kPlainBackground).stretchable(kBackgroundLeftCap,
                                                                                      kBackgroundTopCap);
}

// The picture drawn as the platform's look wants it: rounded on the phone,
// framed on the tablet; a null picture draws the default one.
ui::Image framedPicture(const ui::Image& picture) {
  const ui::Size size = VLAvailabilityBar::k_userIconSize();
  return isPad() ? squaredContactImage(picture, size) : roundedContactImage(picture, size);
}

}  // namespace

// Each function looks up its controller when it is called, so the answers follow a change of user.
// With no current user, the identity is null and the picture is empty.
VLAvailabilityBarSources VLAvailabilityBarSources::defaults() {
  VLAvailabilityBarSources sources;
  sources.selfAvailabilityState = [] { return messaging::VLChatController::sharedController()->selfAvailabilityState(); };
  sources.selfStatusMessage = [] { return messaging::VLChatController::sharedController()->selfStatusMessage(); };
  sources.ownIdentity = []() -> model::VLIdentityPtr {
    auto self = model::VLContactSelf::currentUser();
    return self ? self->KIMAccount() : nullptr;
  };
  sources.ownPicture = []() -> ui::Image {
    auto self = model::VLContactSelf::currentUser();
    if (!self) return {};
    const auto data = model::VLContactController::sharedController()->iconForContact(self);
    // Missing and empty data are treated alike: the result is an empty image, which the bar draws
    // as the default picture.
    if (!data || data->empty()) return {};
    return ui::Image::decode(*data);
  };
  return sources;
}

// Takes effect for existing bars the next time they read a source; nothing is redrawn here. A
// source may be left empty, since the bar tests each one before calling it.
void VLAvailabilityBar::setSources(VLAvailabilityBarSources sources) { installedSources() = std::move(sources); }
const VLAvailabilityBarSources& VLAvailabilityBar::sources() { return installedSources(); }

ui::Rect VLAvailabilityBar::k_userIconRect() { return isPad() ? ui::Rect(0, 0, 42, 42) : ui::Rect(7, 3, 28, 28); }
// Where the picture goes while the status is edited: same size and height, moved left. On the
// phone it ends at -7, fully outside the bar; on the tablet it ends at 7.
ui::Rect VLAvailabilityBar::k_userIconHiddenRect() {
  return isPad() ? ui::Rect(-35, 0, 42, 42) : ui::Rect(-35, 3, 28, 28);
}
ui::Size VLAvailabilityBar::k_userIconSize() { return isPad() ? ui::Size{42, 42} : ui::Size{28, 28}; }

std::string VLAvailabilityBar::titleForAvailability(int32_t availability) {
  switch (availability) {
    case 1: return fnd::localized("Available");
    case 2: return fnd::localized("Idle");
    case 3: return fnd::localized("Busy");
    case 4: return fnd::localized("Mobile");
    case kAvailabilityInvisible: return fnd::localized("Invisible to Everyone");
    // A state without a case of its own reads as not connected, so an unknown value never claims a
    // presence.
    default: return fnd::localized("Not Connected");
  }
}

// Bars have to be made this way. setUp calls shared_from_this, which works only once a shared
// pointer owns the bar, so it can't run from the constructor.
std::shared_ptr<VLAvailabilityBar> VLAvailabilityBar::create(const ui::Rect& frame) {
  auto bar = std::make_shared<VLAvailabilityBar>(frame);
  bar->setUp();
  return bar;
}

// The flag isn't read; the result is the same as from create.
std::shared_ptr<VLAvailabilityBar> VLAvailabilityBar::initWithFrameShowsText(const ui::Rect& frame, bool) {
  return create(frame);
}

VLAvailabilityBar::VLAvailabilityBar(const ui::Rect& frame) : ui::ImageView(frame) {}

VLAvailabilityBar::~VLAvailabilityBar() = default;

// Builds the label, the picture button and the status icon before it sets any status or mode,
// because both of those steps use all three without testing for null. The text field is made
// later, by k_createInput.
void VLAvailabilityBar::setUp() {
  const double w = bounds().size.width;
  setBackgroundColor(ui::Color::clear());
  setUserInteractionEnabled(true);
  setAutoresizingMask(ui::kFlexibleWidth);

  label_ = ui::Label::create(ui::Rect(55, 0, w - 55, 33));
  // One line whose font shrinks to fit the width, down to a minimum size,
  // before the text is cut.
  label_->setAdjustsFontSizeToFitWidth(true);
  label_->setMinimumFontSize(kLabelMinimumFontSize);
  label_->setBackgroundColor(ui::Color::clear());
  label_->setFont(ui::Font::system(kLabelFontSize));
  label_->setAutoresizingMask(ui::kFlexibleWidth);
  addSubview(label_);

  userIconView_ = ui::Button::create(k_userIconRect());
  // The button is disabled while connecting, so this default picture is what shows then, even if
  // the user's own picture is already set for the normal state.
  userIconView_->setBackgroundImage(framedPicture({}), ui::kStateDisabled);
  // The handlers below share this weak pointer. A strong one would let the bar's own button keep
  // the bar alive.
  std::weak_ptr<VLAvailabilityBar> weak = std::static_pointer_cast<VLAvailabilityBar>(shared_from_this());
  userIconView_->addTarget(weak, [weak](ui::Control& sender, const ui::Event*) {
    auto self = weak.lock();
    if (!self) return;
    if (auto delegate = self->delegate()) delegate->displayImageTapped(static_cast<ui::Button&>(sender));
  }, ui::kTouchUpInside);
  addSubview(userIconView_);

  statusImageView_ = ui::ImageView::create(ui::Rect(41, 5, 15, 17));
  // The icon stays invisible until a mode after connecting shows it.
  statusImageView_->setAlpha(0);
  addSubview(statusImageView_);

  // The order matters: the status sets the picture, style and label frame, and the connecting mode
  // then puts its own text and frame over them.
  updateForStatus(kAvailabilityOffline);
  configureForMode(kVLAvailabilityBarModeConnecting);

  auto& center = fnd::NotificationCenter::defaultCenter();
  // Both picture notifications go through the same handler, which checks whose picture has
  // changed.
  auto picture = [weak](const fnd::Notification& n) {
    if (auto self = weak.lock()) self->pictureChanged(n);
  };
  pictureObserver_ = {center, center.addObserver(messaging::kVLDisplayImageDidChangeNotification, nullptr, picture)};
  updateObserver_ = {center,
                     center.addObserver(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, nullptr, picture)};
  // A reset of the contacts (at a sign-out, and as the tabs come after a
  // sign-in, when the own picture may have come already) draws the picture
  // the sources hold now: the default one once there is none.
  resetObserver_ = {center, center.addObserver(model::kVLContactControllerResetNotification, nullptr,
                                               [weak](const fnd::Notification&) {
                                                 auto self = weak.lock();
                                                 if (!self) return;
                                                 self->setPicture(sources().ownPicture ? sources().ownPicture()
                                                                                       : ui::Image());
                                               })};
  statusObserver_ = {center, center.addObserver(messaging::kSelfStatusDidChangeNotification, nullptr,
                                                [weak](const fnd::Notification&) {
                                                  auto self = weak.lock();
                                                  // A hidden bar skips the change, so after being
                                                  // shown again it keeps its old status until the next
                                                  // change or mode.
                                                  if (self && !self->isHidden()) self->ownStatusChanged();
                                                })};
}

// Brings the bar up to date without changing its mode. What gets refreshed depends on layout_, the
// mode last set by configureForMode.
void VLAvailabilityBar::ownStatusChanged() {
  const auto& state = sources().selfAvailabilityState;
  const int32_t availability = state ? state() : kAvailabilityOffline;
  // The connecting text and the connected title keep their moment: a status
  // arriving with the connection must not replace them before the
  // controller moves on.
  if (layout_ == kVLAvailabilityBarModeConnecting || layout_ == kVLAvailabilityBarModeConnected) {
    // The picture isn't part of the text being protected, so it is refreshed at once. The icon
    // follows only in the connected mode, as it is invisible while connecting.
    setPicture(sources().ownPicture ? sources().ownPicture() : ui::Image());
    if (layout_ == kVLAvailabilityBarModeConnected)
      statusImageView_->setImage(iconForAvailabilityForSelf(availability));
    return;
  }
  updateForStatus(availability);
}

void VLAvailabilityBar::pictureChanged(const fnd::Notification& notification) {
  // Only the signed-in user's own identity redraws the picture.
  const auto& own = sources().ownIdentity;
  const model::VLIdentityPtr identity = own ? own() : nullptr;
  // Identities are compared by value, so a different object for the same account counts as a
  // match. Without a signed-in identity, or with a notification that names none, nothing is
  // redrawn.
  if (!identity || !notification.object || !identity->isEqual(*notification.object)) return;
  setPicture(sources().ownPicture ? sources().ownPicture() : ui::Image());
}

// An empty image is accepted and draws the default picture; ownPictureShown_ records which of the
// two is on screen. Only the enabled state changes here.
void VLAvailabilityBar::setPicture(const ui::Image& picture) {
  ownPictureShown_ = static_cast<bool>(picture);
  userIconView_->setBackgroundImage(framedPicture(picture), ui::kStateNormal);
}

// Makes the field on first need, so the other modes must test input_ before using it. The delegate
// should be set before the normal or editing mode is first entered, because the return action
// keeps the one it finds here.
void VLAvailabilityBar::k_createInput() {
  if (input_) return;
  const double w = bounds().size.width;
  input_ = ui::TextField::create(ui::Rect(40, 2, w - 45, 31));
  input_->setAutoresizingMask(ui::kFlexibleWidth);
  input_->setBorderStyle(ui::TextBorderStyle::RoundedRect);
  input_->setContentVerticalAlignment(ui::VerticalAlignment::Center);
  input_->setClearButtonMode(ui::TextFieldViewMode::WhileEditing);
  addSubview(input_);
  // Return goes to the delegate of the moment the field is made.
  std::weak_ptr<VLAvailabilityBarDelegate> target = delegate_;
  input_->addTarget(std::weak_ptr<void>(target.lock()), [target](ui::Control&, const ui::Event*) {
    if (auto delegate = target.lock()) delegate->setStatusMessage();
  }, ui::kEditingDidEndOnExit);
}

// Changes the background alone. The connecting and connected modes use it so that the label keeps
// its frame.
void VLAvailabilityBar::setBackground(bool status) {
  statusStyle_ = status;
  setImage(background(status));
}

// Sets background, colours and the label's frame together. A mode that wants the label elsewhere
// has to set its frame after this call, not before.
void VLAvailabilityBar::k_styleWithStatus(bool status) {
  const double w = bounds().size.width;
  setBackground(status);
  label_->setTextAlignment(ui::TextAlign::Left);
  if (status) {
    label_->setTextColor(ui::Color::rgb(0, 46.0 / 255, 110.0 / 255, 1));
    label_->setShadowColor(ui::Color::white(1, 0.8));
    label_->setFrame(ui::Rect(49, 0, w - 45, 33));
  } else {
    label_->setTextColor(ui::Color::white(0, 0.8));
    label_->setShadowColor(ui::Color::white(1, 0.6));
    label_->setFrame(ui::Rect(45, 0, w - 45, 33));
  }
  label_->setShadowOffset({0, 1});
}

// Refreshes picture, icon, message and style, but not which views are visible; that is up to the
// mode.
void VLAvailabilityBar::updateForStatus(int32_t availability) {
  setPicture(sources().ownPicture ? sources().ownPicture() : ui::Image());
  statusImageView_->setImage(iconForAvailabilityForSelf(availability));
  if (availability == kAvailabilityInvisible) {
    label_->setText(titleForAvailability(kAvailabilityInvisible));
    k_styleWithStatus(false);
    // Leaves before the message is read, so statusMessage_ keeps its earlier value, and editing
    // can still start from it.
    return;
  }
  statusMessage_ = sources().selfStatusMessage ? sources().selfStatusMessage() : nullptr;
  if (statusMessage_) {
    std::string text = statusMessage_->text();
    // An empty message leaves the label's present text in place instead of blanking it.
    if (!text.empty()) label_->setText(std::move(text));
  }
  // Only the offline state gets the plain style here; invisible has been dealt with above.
  k_styleWithStatus(availability != kAvailabilityOffline);
}

// Can be called in any mode, as it does nothing without a spinner. Dropping the pointer makes the
// next connecting mode build a new one.
void VLAvailabilityBar::stopSpinner() {
  if (!activityIndicator_) return;
  activityIndicator_->stopAnimating();
  activityIndicator_->removeFromSuperview();
  activityIndicator_.reset();
}

// Modes can follow one another in any order, so each sets the visibility and frames it depends on
// instead of trusting the previous one. An unknown mode leaves the layout and layout_ alone.
void VLAvailabilityBar::configureForMode(int mode) {
  const double w = bounds().size.width;
  const auto& state = sources().selfAvailabilityState;
  const int32_t availability = state ? state() : kAvailabilityOffline;
  switch (mode) {
    case kVLAvailabilityBarModeConnecting:
      statusImageView_->setAlpha(0);
      label_->setAlpha(1);
      label_->setFrame(ui::Rect(60, 0, w - 60, 33));
      label_->setText(fnd::Bundle::localized("Connecting\\U2026", "Localizable", "Connecting\u2026"));
      // Entering this mode twice reuses the spinner instead of stacking a second one.
      if (!activityIndicator_) {
        activityIndicator_ = ui::ActivityIndicator::create(ui::ActivityIndicatorStyle::Gray);
        activityIndicator_->setHidesWhenStopped(true);
        activityIndicator_->setFrame(ui::Rect(42, 8, 15, 17));
        addSubview(activityIndicator_);
      }
      activityIndicator_->startAnimating();
      // The field doesn't exist until the normal or editing mode has been used once.
      if (input_) {
        input_->setAlpha(0);
        input_->setEnabled(false);
        input_->setUserInteractionEnabled(false);
      }
      setBackground(false);
      break;
    case kVLAvailabilityBarModeConnected:
      stopSpinner();
      statusImageView_->setFrame(ui::Rect(42, 8, 15, 17));
      statusImageView_->setAlpha(1);
      statusImageView_->setImage(iconForAvailabilityForSelf(availability));
      // Shows the name of the state, not the user's message. The label stays where connecting put
      // it, since only the background is set below.
      label_->setText(titleForAvailability(availability));
      setBackground(false);
      break;
    case kVLAvailabilityBarModeNormal:
      // The spinner only lives while connecting, whichever mode follows.
      stopSpinner();
      // Must come before the lines that use input_, which don't test it.
      k_createInput();
      input_->setAlpha(1);
      input_->setEnabled(false);
      // The field only shows its prompt here. With interaction off, a touch on it goes to the bar,
      // which reports the tap to the delegate.
      input_->setUserInteractionEnabled(false);
      input_->setFrame(ui::Rect(40, 2, w - 45, 31));
      input_->setPlaceholder(fnd::localized("What are you doing?"));
      input_->setText("");
      statusImageView_->setFrame(ui::Rect(25, 17, 15, 17));
      statusImageView_->setAlpha(1);
      statusImageView_->setHidden(false);
      // Also updates the label, which is then made invisible below because the field takes its
      // place.
      updateForStatus(availability);
      userIconView_->setFrame(k_userIconRect());
      label_->setAlpha(0);
      break;
    case kVLAvailabilityBarModeStatus:
    case kVLAvailabilityBarModeStatusSet:
      // Has to run before the label's frame is set further down, since k_styleWithStatus moves the
      // label to a position of its own.
      updateForStatus(availability);
      stopSpinner();
      if (input_) {
        input_->setAlpha(0);
        input_->setFrame(ui::Rect(40, 2, w - 45, 31));
        input_->setUserInteractionEnabled(false);
        input_->setEnabled(false);
        input_->setPlaceholder("");
        input_->setText("");
      }
      userIconView_->setFrame(k_userIconRect());
      statusImageView_->setHidden(false);
      statusImageView_->setAlpha(1);
      statusImageView_->setFrame(ui::Rect(25, 17, 15, 17));
      label_->setAlpha(1);
      label_->setBackgroundColor(ui::Color::clear());
      label_->setUserInteractionEnabled(false);
      label_->setFrame(ui::Rect(50, 0, 255, 33));
      // The field covers the same strip and was added after the label, so the label would
      // otherwise lie beneath it.
      bringSubviewToFront(*label_);
      break;
    case kVLAvailabilityBarModeEditing: {
      stopSpinner();
      statusImageView_->setHidden(true);
      userIconView_->setFrame(k_userIconHiddenRect());
      label_->setAlpha(0);
      // Uses the plain style while editing, whatever the current state is.
      k_styleWithStatus(false);
      k_createInput();
      input_->setUserInteractionEnabled(true);
      input_->setEnabled(true);
      // Starts from the message's unedited text, which can differ from the text shown in the
      // label. With no message or no such text, the field starts empty.
      std::optional<std::string> typed = statusMessage_ ? statusMessage_->uneditedText() : std::nullopt;
      input_->setText(typed.value_or(""));
      // With the picture moved aside the field takes nearly the full width: a bar 320 wide gives
      // 312, with 4 free on each side.
      input_->setFrame(ui::Rect(4, 2, w - 8, 31));
      input_->setAlpha(1);
      // Comes last because a disabled field can't take the keyboard.
      input_->becomeFirstResponder();
      break;
    }
    default:
      break;
  }
  // The range test needs the mode constants to run without gaps from connecting to editing.
  // ownStatusChanged relies on layout_ holding only modes that were really laid out.
  if (mode >= kVLAvailabilityBarModeConnecting && mode <= kVLAvailabilityBarModeEditing) layout_ = mode;
  userIconView_->setEnabled(mode != kVLAvailabilityBarModeConnecting);
}

void VLAvailabilityBar::touchesBegan(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  ui::ImageView::touchesBegan(touches, event);
  // No finger was down, so this touch starts a new sequence, and the count and the cancelled mark
  // of the last one are cleared.
  if (activeTouches_ == 0) {
    touchesInSequence_ = 0;
    sequenceCancelled_ = false;
  }
  activeTouches_ += touches.size();
  // Counts fingers over the whole sequence and, unlike activeTouches_, doesn't go down when one is
  // lifted.
  touchesInSequence_ += touches.size();
}

void VLAvailabilityBar::touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  ui::ImageView::touchesEnded(touches, event);
  // Never subtracts more than is left, because the unsigned count would wrap round and the bar
  // would stop seeing taps.
  activeTouches_ -= std::min(activeTouches_, touches.size());
  // Waits for the last finger. With two fingers down, the first to lift leaves 1 active and stops
  // here; the second gets past, but the sequence count of 2 rules out a tap.
  if (activeTouches_ != 0) return;
  // A second finger made the sequence a gesture of its own, not a tap.
  if (sequenceCancelled_ || touchesInSequence_ != 1 || touches.size() != 1) return;
  if (auto d = delegate()) d->availabilityBarTapped();
}

void VLAvailabilityBar::touchesCancelled(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  ui::ImageView::touchesCancelled(touches, event);
  activeTouches_ -= std::min(activeTouches_, touches.size());
  // The mark lasts until a new sequence starts, so a finger lifted after the cancel isn't taken
  // for a tap.
  sequenceCancelled_ = true;
}

}  // namespace widgets
