#include "calls/vl_call_footer_view_controllers.h"

#include "calls/vl_media_controller_delegate.h"
#include "fnd/bundle.h"
#include "ui/animation.h"
#include "ui/font.h"

namespace calls {

namespace {

// A footer button: white bold title with a faint black shadow over a
// background stretched with a left cap of 12.
std::shared_ptr<ui::Button> footerButton(const ui::Rect& frame, const char* title, const char* normal,
                                         const char* pressed) {
  auto button = ui::Button::create(frame);
  button->setTitle(fnd::localized(title));
  button->setTitleFont(ui::Font::boldSystem(18));
  button->setTitleColor(ui::Color::whiteColor());
  button->setTitleColor(ui::Color::white(1, 0.5), ui::kStateDisabled);
  button->setTitleShadowColor(ui::Color::white(0, 0.25));
  button->setTitleShadowOffset({0, -1});
  button->setBackgroundImage(ui::Image::named(normal).stretchable(12, 0));
  button->setBackgroundImage(ui::Image::named(pressed).stretchable(12, 0), ui::kStateHighlighted);
  button->setAccessibilityLabel(fnd::localized(title));
  return button;
}

std::shared_ptr<ui::View> footerView() {
  auto view = ui::View::create(kCallFooterFrame);
  view->setBackgroundColor(ui::Color::white(0, 0.7));
  view->setOpaque(false);
  view->setAutoresizingMask(ui::kFlexibleTopMargin | ui::kFlexibleWidth);
  return view;
}

// Observed from the footer's making, not from its view's loading: the footer
// that follows Accept loads after the call started, and must load enabled.
fnd::ObserverHandle observeStartedCalling(std::function<void()> fn) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  return fnd::ObserverHandle(center, center.addObserver(kVLMediaControllerDelegateDidStartCallingNotification, nullptr,
                                                        [fn = std::move(fn)](const fnd::Notification&) { fn(); }));
}

}  // namespace

// ---- incoming ----

VLIncomingCallFooterViewController::VLIncomingCallFooterViewController()
    : started_(observeStartedCalling([this] { didStartCalling(); })) {}
VLIncomingCallFooterViewController::~VLIncomingCallFooterViewController() = default;

void VLIncomingCallFooterViewController::loadView() {
  auto view = footerView();
  decline_ = footerButton({20, 19, 135, 43}, "Decline", "button_red_default.png", "button_red_press.png");
  accept_ = footerButton({165, 19, 135, 43}, "Accept", "button_green_default.png", "button_green_press.png");
  view->addSubview(decline_);
  view->addSubview(accept_);
  setView(view);
}

void VLIncomingCallFooterViewController::viewDidLoad() {
  decline_->setTag(kCallEndingButtonTag);
  decline_->setEnabled(callStarted_);
  accept_->setEnabled(callStarted_);
  auto weak = std::weak_ptr<VLIncomingCallFooterViewController>(
      std::static_pointer_cast<VLIncomingCallFooterViewController>(shared_from_this()));
  for (auto [button, accept] : {std::pair{decline_, false}, std::pair{accept_, true}}) {
    button->addTarget(weak, [weak, accept = accept](ui::Control&, const ui::Event*) {
      if (auto self = weak.lock()) self->pressed(accept);
    }, ui::kTouchUpInside);
  }
}

void VLIncomingCallFooterViewController::didStartCalling() {
  callStarted_ = true;
  if (!isViewLoaded()) return;
  accept_->setEnabled(true);
  decline_->setEnabled(true);
}

void VLIncomingCallFooterViewController::pressed(bool accept) {
  accept_->setEnabled(false);
  decline_->setEnabled(false);
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (accept) {
    delegate->pressedAcceptButton();
  } else {
    delegate->pressedDeclineButton();
  }
}

// ---- outgoing ----

VLOutgoingCallFooterViewController::VLOutgoingCallFooterViewController()
    : started_(observeStartedCalling([this] { didStartCalling(); })) {}
VLOutgoingCallFooterViewController::~VLOutgoingCallFooterViewController() = default;

void VLOutgoingCallFooterViewController::loadView() {
  auto view = footerView();
  endCall_ = footerButton(kEndCallButtonFrame, "End Call", "button_red_default.png", "button_red_press.png");
  view->addSubview(endCall_);
  setView(view);
}

const std::shared_ptr<ui::Button>& VLOutgoingCallFooterViewController::hideKeypadButton() {
  auto footer = view();
  if (hideKeypad_) return hideKeypad_;
  // Above End Call, as the footer's views are stacked; its frame is fixed,
  // so a footer resized meanwhile leaves it where it would have been.
  hideKeypad_ = footerButton(kHideKeypadButtonFrame, "Hide Keypad", "button_grey_default.png", "button_grey_press.png");
  hideKeypad_->setHidden(true);
  footer->insertSubviewAbove(hideKeypad_, *endCall_);
  auto weak = std::weak_ptr<VLOutgoingCallFooterViewController>(
      std::static_pointer_cast<VLOutgoingCallFooterViewController>(shared_from_this()));
  hideKeypad_->addTarget(weak, [weak](ui::Control&, const ui::Event*) {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate_.lock()) d->performAction(kCallFooterActionHideKeypad);
  }, ui::kTouchUpInside);
  return hideKeypad_;
}

void VLOutgoingCallFooterViewController::viewDidLoad() {
  endCall_->setEnabled(callStarted_);
  if (callStarted_) endCall_->setTag(kCallEndingButtonTag);
  auto weak = std::weak_ptr<VLOutgoingCallFooterViewController>(
      std::static_pointer_cast<VLOutgoingCallFooterViewController>(shared_from_this()));
  auto& center = fnd::NotificationCenter::defaultCenter();
  auto observe = [&](const char* name, void (VLOutgoingCallFooterViewController::*fn)()) {
    observers_.emplace_back(center, center.addObserver(name, nullptr, [weak, fn](const fnd::Notification&) {
      if (auto self = weak.lock()) ((*self).*fn)();
    }));
  };
  observe(kKeypadDidAppearNotification, &VLOutgoingCallFooterViewController::keypadDidAppear);
  observe(kKeypadDidDisappearNotification, &VLOutgoingCallFooterViewController::keypadDidDisappear);
  // The will-notifications need nothing of the footer.
  endCall_->addTarget(weak, [weak](ui::Control&, const ui::Event*) {
    auto self = weak.lock();
    if (!self) return;
    self->endCall_->setEnabled(false);
    if (auto d = self->delegate_.lock()) d->performAction(kCallFooterActionEndCall);
  }, ui::kTouchUpInside);
}

void VLOutgoingCallFooterViewController::didStartCalling() {
  callStarted_ = true;
  if (!isViewLoaded()) return;
  endCall_->setEnabled(true);
  endCall_->setTag(kCallEndingButtonTag);
}

void VLOutgoingCallFooterViewController::keypadDidAppear() {
  const std::shared_ptr<ui::Button>& hideKeypad = hideKeypadButton();
  ui::Animation::begin("shrinkEndCall");
  ui::Animation::setCurve(ui::AnimationCurve::EaseOut);
  ui::Animation::setDuration(1.0);
  ui::Rect frame = endCall_->frame();
  frame.size = kHideKeypadButtonFrame.size;
  endCall_->setFrame(frame);
  hideKeypad->setHidden(false);
  ui::Animation::commit();
}

void VLOutgoingCallFooterViewController::keypadDidDisappear() {
  view();
  ui::Animation::begin("stretchEndCall");
  ui::Animation::setCurve(ui::AnimationCurve::EaseOut);
  ui::Animation::setDuration(1.0);
  if (hideKeypad_) hideKeypad_->setHidden(true);
  endCall_->setFrame(kEndCallButtonFrame);
  ui::Animation::commit();
}

}  // namespace calls
