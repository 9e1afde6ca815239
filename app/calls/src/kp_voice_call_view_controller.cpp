/*
 * Puts the voice-call version of the call screen on top of the shared media-call screen: a
 * watermark, a header icon, a keypad button, a notice for the other side's hold and the proximity
 * sensor. Call events arrive through overridden methods that do their own part and pass the event
 * on to the base class. The hold notice follows a subscription that lives from viewWillAppear to
 * viewWillDisappear, while sensor monitoring runs from showing the call to dismissing it.
 * Callbacks that can arrive late hold the screen weakly and check that it still exists.
 */
#include "calls/kp_voice_call_view_controller.h"

#include <cmath>

#include "fnd/bundle.h"
#include "base/session_logger.h"
#include "ui/animation.h"
#include "ui/system_services.h"

namespace calls {

namespace {

constexpr double kDialpadGrowDuration = 0.3;
// A scale of 0.001 draws a 300-point side as 0.3 points, so the pad seems to vanish while its
// transform can still be inverted, which a scale of zero would not allow.
constexpr double kDialpadCollapsedScale = 0.001;

}  // namespace

KPVoiceCallViewController::KPVoiceCallViewController(KPCallScreenSeams seams)
    : KPMediaCallViewController(std::move(seams)) {}

// The body runs before the base class is torn down, so call() can still be used to drop the hold
// subscription.
KPVoiceCallViewController::~KPVoiceCallViewController() {
  if (proximityObserver_) fnd::NotificationCenter::defaultCenter().removeObserver(proximityObserver_);
  stopObservingRemoteHold();
}

std::string KPVoiceCallViewController::notificationBody() const { return fnd::localized("is calling you..."); }

// ---- layout ----

void KPVoiceCallViewController::loadView() {
  KPMediaCallViewController::loadView();
  auto root = view();
  const ui::Rect bounds = root->bounds();
  // Half of 162 is 81, so the image is centred across, and its top edge lies 40 points below the
  // middle. For bounds of 320 by 460 that gives x = 160 - 81 = 79 and y = 230 + 40 = 270. Rounding
  // down keeps the origin on whole points.
  watermarkImageView_ = ui::ImageView::create(
      ui::Rect(std::floor(bounds.width() / 2) - 81, std::floor(bounds.height() / 2) + 40, 162, 161));
  watermarkImageView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin |
                                           ui::kFlexibleTopMargin | ui::kFlexibleBottomMargin);
  // Index 0 places the watermark behind the views already in the root, so it cannot cover the
  // controls.
  root->insertSubviewAt(watermarkImageView_, 0);
  incallHeaderImageView_ = ui::ImageView::create(ui::Rect(12, 18, 48, 48));
  incallHeaderImageView_->setContentMode(ui::ContentMode::Center);
  headerView()->addSubview(incallHeaderImageView_);
  // The handler gets the screen as its base type. The downcast relies on it being the voice screen
  // that made the button here.
  dialpadButton_ = makeControlButton(kKPGlyphDialpad, [](KPMediaCallViewController& s) {
    static_cast<KPVoiceCallViewController&>(s).showDialpad();
  });
  dialpadButton_->setAccessibilityLabel(fnd::localized("Keypad"));
  // Stays off until configureUIForCallStateOldState sees a phone call become connected.
  dialpadButton_->setEnabled(false);
}

void KPVoiceCallViewController::viewDidLoad() {
  KPMediaCallViewController::viewDidLoad();
  // For other call types both image views are left as loadView made them.
  if (call() && call()->callType() == KMediaCall::kTypePhone) {
    watermarkImageView_->setImage(ui::Image::named("img-watermark-phone-162x161.png"));
    incallHeaderImageView_->setImage(ui::Image::named("swipe_menu_phone.png"));
  }
}

void KPVoiceCallViewController::releaseOutlets() {
  // Once the outlets are gone dialpadButton_ is null, so a dial pad animation that finishes later
  // has to test it before use.
  KPMediaCallViewController::releaseOutlets();
  watermarkImageView_.reset();
  incallHeaderImageView_.reset();
  dialpadButton_.reset();
}

// ---- the call manager's protocol ----

void KPVoiceCallViewController::showOutgoingCall() {
  startProximityMonitoring();
  KPMediaCallViewController::showOutgoingCall();
}

void KPVoiceCallViewController::showIncomingCallInMode(bool background) {
  // An incoming call shown in the background leaves the sensor alone.
  if (!background) startProximityMonitoring();
  KPMediaCallViewController::showIncomingCallInMode(background);
}

void KPVoiceCallViewController::dismiss() {
  // The mode is tested before the base class handles the dismissal, so the test sees the mode as
  // it was on entry.
  if (mode() == kModeShown) stopProximityMonitoring();
  KPMediaCallViewController::dismiss();
}

void KPVoiceCallViewController::viewWillAppear(bool animated) {
  KPMediaCallViewController::viewWillAppear(animated);
  // Drops any earlier subscription first. The single token could not keep track of two if the view
  // appeared twice without disappearing in between.
  stopObservingRemoteHold();
  if (!call()) return;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  remoteHoldToken_ = call()->remoteHoldObservable().subscribe([weak](const bool&, const bool&) {
    if (auto self = std::static_pointer_cast<KPVoiceCallViewController>(weak.lock())) self->showRemoteHold();
  });
  // Picks up a hold that began before the subscription was made, which would otherwise stay unseen
  // until the next change.
  showRemoteHold();
}

void KPVoiceCallViewController::viewWillDisappear(bool animated) {
  if (popoverController_) popoverController_->dismiss(animated);
  stopObservingRemoteHold();
  KPMediaCallViewController::viewWillDisappear(animated);
}

// Shared by viewWillAppear, viewWillDisappear and the destructor. Clearing the token means a
// repeated call has nothing left to unsubscribe.
void KPVoiceCallViewController::stopObservingRemoteHold() {
  if (call() && remoteHoldToken_) call()->remoteHoldObservable().unsubscribe(*remoteHoldToken_);
  remoteHoldToken_.reset();
}

void KPVoiceCallViewController::popoverControllerDidDismissPopover(ui::PopoverController& popover) {
  // Comparing identities keeps a report from an older popover from releasing a newer one.
  if (popoverController_.get() == &popover) popoverController_.reset();
}

// ---- controls by status ----

void KPVoiceCallViewController::setVoiceControlsEnabled(bool enabled) {
  muteButton()->setEnabled(enabled);
  holdButton()->setEnabled(enabled);
  speakerButton()->setEnabled(enabled);
  speakerOffButton()->setEnabled(enabled);
}

void KPVoiceCallViewController::configureUIForCallStateOldState(int newState, int oldState) {
  base::KMSessionLogger::log(4, "KPVoiceCallViewController", "call status ", oldState, " -> ", newState);
  if (newState == KMediaCall::kStatusConnecting || newState == KMediaCall::kStatusCalling) {
    if (newState == KMediaCall::kStatusConnecting) {
      callStatusLabel()->setText(fnd::localized("Calling..."));
    } else if (call() && call()->isIncoming()) {
      // Reached for the calling status only. An outgoing call in that status keeps the text the
      // label already has.
      callStatusLabel()->setText(fnd::localized("is calling you..."));
    }
    setVoiceControlsEnabled(false);
  } else if (newState == KMediaCall::kStatusConnected && oldState != KMediaCall::kStatusHeld) {
    // A return from hold does not come here: held to connected leaves the controls as they are,
    // while calling to connected turns them on.
    setVoiceControlsEnabled(true);
    if (call() && call()->callType() == KMediaCall::kTypePhone) dialpadButton_->setEnabled(true);
  }
  // The base class goes last, so whatever it sets on the same controls overrides the choices
  // above.
  KPMediaCallViewController::configureUIForCallStateOldState(newState, oldState);
}

// ---- the other side's hold ----

void KPVoiceCallViewController::showRemoteHold() {
  // Returns without recording the new state, so a later call with the view loaded still sees the
  // difference and applies it.
  if (!isViewLoaded()) return;
  const bool held = call() && call()->remoteHold();
  // Without this test, the call from viewWillAppear with no hold in force would wipe a status text
  // such as "Calling...".
  if (held == showsRemoteHold_) return;
  showsRemoteHold_ = held;
  // The status line and the call time share their place: the hold covers
  // the time, and leaves the line empty again when it ends.
  callStatusLabel()->setText(held ? fnd::localized("On Remote Hold") : std::string());
  callTimerLabel()->setHidden(held);
}

// ---- dial pad ----

void KPVoiceCallViewController::showDialpad() {
  // Works as a toggle, with keypadViewController_ as the flag: empty means a pad is built and
  // grown, set means the current pad is shrunk and removed.
  if (!isViewLoaded()) return;
  auto root = view();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  if (!keypadViewController_) {
    // The pad gets its delegate as a weak pointer. The screen owns the pad, so a strong pointer
    // back would keep both alive.
    auto delegate = std::static_pointer_cast<KPVoiceCallViewController>(shared_from_this());
    keypadViewController_ =
        std::make_shared<VLKeypadViewController>(std::weak_ptr<VLKeypadViewControllerDelegate>(delegate));
    auto pad = keypadViewController_->view();
    pad->setFrame(ui::Rect(0, 0, kDialpadWidth, kDialpadHeight));
    pad->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin | ui::kFlexibleTopMargin |
                             ui::kFlexibleBottomMargin);
    const ui::Rect bounds = root->bounds();
    pad->setCenter({std::floor(bounds.width() / 2), std::floor(bounds.height() / 2)});
    pad->layer().cornerRadius = 5;
    pad->layer().borderWidth = 2;
    pad->layer().borderColor = ui::Color::lightGray();
    // Scaled down only after frame and centre are set, so those describe the pad at full size. The
    // animation then grows it to the identity transform about its centre.
    pad->setTransform(ui::Transform::scale(kDialpadCollapsedScale, kDialpadCollapsedScale));
    auto keypad = keypadViewController_;
    ui::Animation::animate(kDialpadGrowDuration, 0, ui::AnimationCurve::EaseOut, [keypad, root, pad] {
      keypad->viewWillAppear(true);
      root->addSubview(pad);
      pad->setTransform(ui::Transform::identity());
    }, [weak, keypad](bool) {
      keypad->viewDidAppear(true);
      auto self = std::static_pointer_cast<KPVoiceCallViewController>(weak.lock());
      // The pad may have been closed, or closed and opened again, while it was growing. The button
      // is highlighted only if this pad is still the current one.
      if (self && self->dialpadButton_ && self->keypadViewController_ == keypad) {
        self->dialpadButton_->setBackgroundImage(ui::Image::named("ctrl-selected-57x46.png"));
      }
    });
    return;
  }
  // The member is emptied before the shrinking starts, so a tap during the animation opens a new
  // pad. The local copy, captured by the blocks, keeps the old one alive until it has been
  // removed.
  auto keypad = std::move(keypadViewController_);
  keypadViewController_.reset();
  auto pad = keypad->view();
  ui::Animation::animate(kDialpadGrowDuration, 0, ui::AnimationCurve::EaseIn, [keypad, pad] {
    keypad->viewWillDisappear(true);
    pad->setTransform(pad->transform().scaled(kDialpadCollapsedScale, kDialpadCollapsedScale));
  }, [weak, keypad, pad](bool) {
    pad->removeFromSuperview();
    keypad->viewDidDisappear(true);
    auto self = std::static_pointer_cast<KPVoiceCallViewController>(weak.lock());
    // A pad opened in the meantime still needs the highlight, so the image is cleared only when
    // there is none.
    if (self && self->dialpadButton_ && !self->keypadViewController_) self->dialpadButton_->setBackgroundImage({});
  });
}

// A key without a character returns before the observer is told, so the true and false reports
// come in pairs around the dialling. The pair is sent even when there is no call to dial on.
void KPVoiceCallViewController::keyPressed(int key) {
  const std::string text = keypadCharacterForKey(key);
  if (text.empty()) return;
  if (phoneNumberObserver_) phoneNumberObserver_(true);
  if (call()) call()->dial(text);
  if (phoneNumberObserver_) phoneNumberObserver_(false);
}

// ---- proximity ----

void KPVoiceCallViewController::startProximityMonitoring() {
  auto& sensor = ui::Proximity::shared();
  sensor.setMonitoringEnabled(true);
  // Switching the sensor on may not take effect, as on a device without one, so the setting is
  // read back before an observer is added. An existing observer is kept, so repeated starts do not
  // register twice.
  if (!sensor.isMonitoringEnabled() || proximityObserver_) return;
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  proximityObserver_ = fnd::NotificationCenter::defaultCenter().addObserver(
      ui::kProximityStateDidChangeNotification, nullptr, [weak](const fnd::Notification& n) {
        if (auto self = std::static_pointer_cast<KPVoiceCallViewController>(weak.lock())) self->proximityChanged(n);
      });
}

void KPVoiceCallViewController::stopProximityMonitoring() {
  ui::Proximity::shared().setMonitoringEnabled(false);
  if (proximityObserver_) fnd::NotificationCenter::defaultCenter().removeObserver(proximityObserver_);
  // Zero stands for "no observer", which lets a later start register again.
  proximityObserver_ = 0;
}

void KPVoiceCallViewController::proximityChanged(const fnd::Notification&) {
  // The view is hidden while the sensor reports something close and shown again when that ends.
  if (isViewLoaded()) view()->setHidden(ui::Proximity::shared().state());
}

}  // namespace calls
