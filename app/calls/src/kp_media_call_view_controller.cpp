/*
 * Runs the tablet screen of one call from the first ring or dial to its dismissal. The show
 * methods either present the screen or, in the background, only post a notification; `mode_`
 * records which, and dismiss() undoes just that. Loading builds the views and wires the buttons,
 * and each appearance subscribes to the call's status and mute state and to the output volume.
 * Button actions only ask the call to change, and the display follows from what the call reports
 * back. Callbacks that may outlast the screen hold it weakly, so they neither keep it alive nor
 * use it once it is gone.
 */
#include "calls/kp_media_call_view_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/application_delegate.h"
#include "calls/call_screen_common.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/keyboard.h"
#include "ui/window.h"

namespace calls {

namespace {

constexpr double kTabletFooterHeight = 64;
constexpr double kTabletHeaderHeight = 85;
constexpr double kTabletControlWidth = 57;
constexpr double kTabletControlHeight = 46;
constexpr double kTabletControlGap = 4;
constexpr double kTabletCallButtonWidth = 150;
constexpr double kTabletCallButtonGap = 20;
constexpr const char* kTabletSelectedControlImage = "ctrl-selected-57x46.png";
constexpr const char* kTabletDefaultDisplayImage = "default_display_image.png";

std::shared_ptr<ui::Label> makeTabletStatusLabel(const ui::Rect& frame, double size) {
  auto label = kpCallScreenLabel(frame, size);
  label->setTextAlignment(ui::TextAlign::Center);
  label->setAutoresizingMask(ui::kFlexibleWidth);
  return label;
}

std::shared_ptr<ui::Button> makeTabletCallButton(const ui::Rect& frame, const char* image) {
  auto button = ui::Button::create(frame);
  button->setBackgroundImage(ui::Image::named(image).stretchable(7, 0));
  button->setTitleFont(ui::Font::boldSystem(20));
  button->setTitleColor(ui::Color::whiteColor());
  button->setTitleShadowColor(ui::Color::white(0, 0.5));
  button->setTitleShadowOffset({0, -1});
  return button;
}

// A caller id or contact name as the screens show it (mended, cleaned, cut).
std::string tabletCallerText(std::string_view raw) {
  return displayableCallerName(raw, VLMediaCallViewController::kMaxNameLength);
}

}  // namespace

// Gaps in the seams are filled here once, so later code can call `callerLook` without testing it.
KPMediaCallViewController::KPMediaCallViewController(KPCallScreenSeams seams)
    : seams_(KPCallScreenSeams::filled(std::move(seams))) {}

// The call and the audio session can outlive this screen, so their subscriptions are removed here
// too, in case it goes without having disappeared first.
KPMediaCallViewController::~KPMediaCallViewController() {
  stopObservingCall();
  if (acceptTimer_) acceptTimer_->invalidate();
}

// Works only while a shared pointer owns the screen, so it must not be called from the constructor
// or destructor.
std::shared_ptr<KPMediaCallViewController> KPMediaCallViewController::selfPtr() {
  return std::static_pointer_cast<KPMediaCallViewController>(shared_from_this());
}

// ---- layout ----

void KPMediaCallViewController::loadView() {
  const ui::Rect frame = ui::Screen::main().applicationFrame();
  const double w = frame.width(), h = frame.height();
  auto view = ui::View::create(frame);
  view->setBackgroundColor(ui::Color::rgb(0.11, 0.12, 0.14));
  view->setAutoresizesSubviews(true);

  // Subtracting 90, half of the width of 180, centres the picture; the flexible side margins keep
  // it centred when the view is resized.
  remoteUserImageView_ = ui::ImageView::create(ui::Rect(std::floor(w / 2) - 90, 190, 180, 180));
  remoteUserImageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
  remoteUserImageView_->setClipsToBounds(true);
  remoteUserImageView_->layer().cornerRadius = 8;
  remoteUserImageView_->layer().borderWidth = 3;
  remoteUserImageView_->layer().borderColor = ui::Color::whiteColor();
  remoteUserImageView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin |
                                            ui::kFlexibleBottomMargin);
  view->addSubview(remoteUserImageView_);

  headerView_ = std::make_shared<KPBackgroundImageView>(ui::Rect(0, 0, w, kTabletHeaderHeight));
  headerView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleBottomMargin);
  calleeInfoView_ = std::make_shared<KPRemoteUserInfoView>(ui::Rect(0, 10, 200, 64));
  headerView_->addSubview(calleeInfoView_);
  view->addSubview(headerView_);

  callStatusLabel_ = makeTabletStatusLabel(ui::Rect(0, 100, w, 30), 22);
  // The timer takes the status line's place once the call is connected.
  callTimerLabel_ = makeTabletStatusLabel(ui::Rect(0, 100, w, 30), 22);
  callTimerLabel_->setTextColor(ui::Color::white(0.85));
  view->addSubview(callStatusLabel_);
  view->addSubview(callTimerLabel_);

  footerView_ = std::make_shared<KPBackgroundImageView>(ui::Rect(0, h - kTabletFooterHeight, w, kTabletFooterHeight));
  footerView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin);
  // (64 - 46) / 2 = 9 points above and below the controls in the footer.
  const double rowY = (kTabletFooterHeight - kTabletControlHeight) / 2;

  // Two buttons of 150 and a gap of 20 make 320. In a view 768 wide the pair starts at 384 - 160 =
  // 224.
  const double pair = 2 * kTabletCallButtonWidth + kTabletCallButtonGap;
  buttonsContainerView_ = ui::View::create(ui::Rect(std::floor(w / 2 - pair / 2), rowY, pair, kTabletControlHeight));
  buttonsContainerView_->setOpaque(false);
  buttonsContainerView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin);
  acceptCallButton_ = makeTabletCallButton(ui::Rect(0, 0, kTabletCallButtonWidth, kTabletControlHeight), "btn-green-15x46.png");
  endCallButton_ = makeTabletCallButton(ui::Rect(kTabletCallButtonWidth + kTabletCallButtonGap, 0, kTabletCallButtonWidth, kTabletControlHeight),
                                  "btn-red-15x46.png");
  buttonsContainerView_->addSubview(acceptCallButton_);
  buttonsContainerView_->addSubview(endCallButton_);
  footerView_->addSubview(buttonsContainerView_);

  // Starts without width; makeControlButton() widens the row with each button it adds.
  callControlsView_ = ui::View::create(ui::Rect(12, rowY, 0, kTabletControlHeight));
  callControlsView_->setOpaque(false);
  callControlsView_->setAutoresizingMask(ui::kFlexibleRightMargin);
  footerView_->addSubview(callControlsView_);
  // The order of creation is the order on screen: mute comes first at x = 0, hold second at x =
  // 61.
  muteButton_ = makeControlButton(kKPGlyphMute, &KPMediaCallViewController::mute);
  muteButton_->setAccessibilityLabel(fnd::localized("Mute"));
  holdButton_ = makeControlButton(kKPGlyphHold, &KPMediaCallViewController::hold);
  holdButton_->setAccessibilityLabel(fnd::localized("Hold"));

  // The 200 points hold the speaker glyph, a gap and the slider: 57 + 4 + 139. Starting at w - 212
  // leaves 12 points at the right edge, matching the left row.
  audioControlsView_ = ui::View::create(ui::Rect(w - 212, rowY, 200, kTabletControlHeight));
  audioControlsView_->setOpaque(false);
  audioControlsView_->setAutoresizingMask(ui::kFlexibleLeftMargin);
  speakerButton_ = ui::Button::create(ui::Rect(0, 0, kTabletControlWidth, kTabletControlHeight));
  speakerButton_->setImage(ui::Image::named(kKPGlyphSpeaker));
  fadeGlyphWhenDisabled(*speakerButton_);
  // Lies on the same spot as the speaker button; showSpeakerForVolume() hides one of the two.
  speakerOffButton_ = ui::Button::create(ui::Rect(0, 0, kTabletControlWidth, kTabletControlHeight));
  speakerOffButton_->setImage(ui::Image::named(kKPGlyphSpeakerOff));
  fadeGlyphWhenDisabled(*speakerOffButton_);
  audioControlsView_->addSubview(speakerButton_);
  audioControlsView_->addSubview(speakerOffButton_);
  volumeSliderView_ = ui::View::create(ui::Rect(kTabletControlWidth + kTabletControlGap, 8, 139, 30));
  volumeSliderView_->setOpaque(false);
  audioControlsView_->addSubview(volumeSliderView_);
  footerView_->addSubview(audioControlsView_);
  view->addSubview(footerView_);
  setView(view);
}

// Appends a button to the row at the left of the footer. Its place follows from the number of
// subviews already there, so nothing but these buttons may be added to that container.
// `callControlsView_` must exist before the first call.
std::shared_ptr<ui::Button> KPMediaCallViewController::makeControlButton(const char* glyph, ControlAction action) {
  const size_t index = callControlsView_->subviews().size();
  auto button = ui::Button::create(
      ui::Rect(static_cast<double>(index) * (kTabletControlWidth + kTabletControlGap), 0, kTabletControlWidth, kTabletControlHeight));
  button->setImage(ui::Image::named(glyph));
  fadeGlyphWhenDisabled(*button);
  // The screen owns the button and the button owns its handler. A strong pointer in the handler
  // would close that circle and keep the screen from being destroyed.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  button->addTarget(std::weak_ptr<void>(weak.lock()), [weak, action](ui::Control&, const ui::Event*) {
    if (auto self = std::static_pointer_cast<KPMediaCallViewController>(weak.lock())) action(*self);
  }, ui::kTouchUpInside);
  callControlsView_->addSubview(button);
  ui::Rect row = callControlsView_->frame();
  // The row ends where its newest button ends: 57 wide after one button, 118 after two.
  row.size.width = button->frame().maxX();
  callControlsView_->setFrame(row);
  return button;
}

void KPMediaCallViewController::viewDidLoad() {
  view()->setFrame(ui::Screen::main().applicationFrame());
  headerView_->setBackgroundImage("bgd-calling-nav-1x85.png");
  footerView_->setBackgroundImage("bgd-controlstrip-nav-1x64.png");

  volumeView_ = ui::VolumeView::create(volumeSliderView_->bounds());
  volumeView_->setBackgroundColor(ui::Color::clear());
  volumeView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleLeftMargin | ui::kFlexibleTopMargin |
                                   ui::kFlexibleBottomMargin);
  volumeSliderView_->addSubview(volumeView_);

  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // `weak` is captured by reference only in this local helper; the handler inside copies it, so it
  // stays valid after viewDidLoad() returns.
  auto wire = [&weak](ui::Button& button, void (KPMediaCallViewController::*action)()) {
    button.addTarget(std::weak_ptr<void>(weak.lock()), [weak, action](ui::Control&, const ui::Event*) {
      if (auto self = std::static_pointer_cast<KPMediaCallViewController>(weak.lock())) ((*self).*action)();
    }, ui::kTouchUpInside);
  };
  wire(*endCallButton_, &KPMediaCallViewController::endCall);
  wire(*acceptCallButton_, &KPMediaCallViewController::acceptCall);
  endCallButton_->setTag(kEndCallButtonTag);
  acceptCallButton_->setTitle(fnd::localized("Accept"));

  // An incoming call keeps both buttons, with the red one declining. Otherwise there is nothing to
  // accept, and the pair is reduced to one button.
  if (call_ && call_->isIncoming()) {
    endCallButton_->setTitle(fnd::localized("Decline"));
  } else {
    centreEndCallButton();
  }
  // Sets the first state from the current volume; the listener added in viewWillAppear() handles
  // the changes after that.
  showSpeakerForVolume(ui::AudioSession::shared().outputVolume());
}

// Turns the pair into a single "End Call" button. The container shrinks to 150 and moves to the
// middle of the footer, x = 384 - 75 = 309 at a width of 768, and the button is centred inside it
// at 75. Running it again gives the same result, so it can serve both at load and when an incoming
// call connects.
void KPMediaCallViewController::centreEndCallButton() {
  acceptCallButton_->setHidden(true);
  ui::Rect box = buttonsContainerView_->frame();
  const double endWidth = endCallButton_->frame().width();
  box.size.width = endWidth;
  box.origin.x = std::floor(footerView_->frame().width() / 2 - endWidth / 2);
  buttonsContainerView_->setFrame(box);
  endCallButton_->setCenter({std::floor(box.width() / 2), endCallButton_->center().y});
  endCallButton_->setTitle(fnd::localized("End Call"));
}

void KPMediaCallViewController::showSpeakerForVolume(double volume) {
  // A volume change can arrive when there are no buttons, before the view is built or after
  // releaseOutlets().
  if (!speakerButton_) return;
  speakerButton_->setHidden(volume <= 0);
  speakerOffButton_->setHidden(volume > 0);
}

// Drops the screen's own references to its views. Code that can run afterwards has to test
// isViewLoaded() or the pointer it needs, as the observers below do.
void KPMediaCallViewController::releaseOutlets() {
  headerView_.reset();
  footerView_.reset();
  calleeInfoView_.reset();
  callStatusLabel_.reset();
  callTimerLabel_.reset();
  remoteUserImageView_.reset();
  callControlsView_.reset();
  audioControlsView_.reset();
  buttonsContainerView_.reset();
  volumeSliderView_.reset();
  muteButton_.reset();
  holdButton_.reset();
  acceptCallButton_.reset();
  endCallButton_.reset();
  speakerButton_.reset();
  speakerOffButton_.reset();
  volumeView_.reset();
}

// ---- appearing ----

void KPMediaCallViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  view();  // presenters may announce the screen before they place its view
  setRemoteUserNameAndImage();
  // Two appearances without a disappearance between them would otherwise leave the first
  // subscriptions in place with their tokens lost.
  stopObservingCall();
  if (call_) {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    // Gives null once the screen is gone, so the observers below test the result before using it.
    auto me = [weak] { return std::static_pointer_cast<KPMediaCallViewController>(weak.lock()); };
    // The observable passes the old status first, while configureUIForCallStateOldState() takes
    // the new one first; the swap in the call below is needed.
    statusToken_ = call_->statusObservable().subscribe([me](const int& oldStatus, const int& newStatus) {
      auto self = me();
      if (!self || !self->isViewLoaded()) return;
      self->configureUIForCallStateOldState(newStatus, oldStatus);
      // True only when the call enters or leaves the held state, so other status changes do not
      // touch the hold button.
      if ((oldStatus == KMediaCall::kStatusHeld) != (newStatus == KMediaCall::kStatusHeld)) {
        self->holdButton_->setBackgroundImage(
            newStatus == KMediaCall::kStatusHeld ? ui::Image::named(kTabletSelectedControlImage) : ui::Image());
      }
    });
    mutedToken_ = call_->mutedObservable().subscribe([me](const bool&, const bool&) {
      auto self = me();
      if (!self || !self->isViewLoaded() || !self->call_) return;
      self->muteButton_->setBackgroundImage(self->call_->isMuted() ? ui::Image::named(kTabletSelectedControlImage)
                                                                   : ui::Image());
    });
    // The call may have moved on before the screen appeared. Passing "unknown" as the old status
    // makes an already connected call show its controls, as if it had connected just now.
    configureUIForCallStateOldState(call_->status(), KMediaCall::kStatusUnknown);
    holdButton_->setBackgroundImage(call_->onHold() ? ui::Image::named(kTabletSelectedControlImage) : ui::Image());
  }
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  volumeListener_ = ui::AudioSession::shared().addVolumeListener([weak](double volume) {
    if (auto self = std::static_pointer_cast<KPMediaCallViewController>(weak.lock())) self->showSpeakerForVolume(volume);
  });
}

void KPMediaCallViewController::viewWillDisappear(bool animated) {
  // An off-screen view needs no updates; viewWillAppear() subscribes again and catches up with the
  // status.
  stopObservingCall();
  ui::ViewController::viewWillDisappear(animated);
}

// The tokens belong to the call they came from, so this must run while `call_` is still that call.
// Afterwards the tokens are empty and the listener id is 0, which makes a second run harmless.
void KPMediaCallViewController::stopObservingCall() {
  if (call_ && statusToken_) call_->statusObservable().unsubscribe(*statusToken_);
  if (call_ && mutedToken_) call_->mutedObservable().unsubscribe(*mutedToken_);
  statusToken_.reset();
  mutedToken_.reset();
  if (volumeListener_) ui::AudioSession::shared().removeVolumeListener(volumeListener_);
  volumeListener_ = 0;
}

// ---- the call manager's protocol ----

void KPMediaCallViewController::presentScreen() {
  // The device must not go to sleep during a call; dismiss() turns the idle timer back on.
  ui::Application::shared().setIdleTimerDisabled(true);
  keepKeyboardAway();
  if (auto app = base::applicationDelegate()) app->showMediaCallViewController(selfPtr());
}

// The call covers the whole window: typing under it ends, and the keyboard
// goes with it (it would lie over the call's picture and its controls). A
// page below may still take the keyboard after the screen shows (its own
// delayed opening of the text field): while the screen shows, each keyboard
// that comes up is sent away again on the next turn of the run loop, once
// the keyboard has finished announcing itself.
void KPMediaCallViewController::keepKeyboardAway() {
  endTypingUnderScreen();
  // One observer is enough however often the screen is presented, for instance again by
  // continueIncomingCall().
  if (keyboardObserver_) return;
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  keyboardObserver_.emplace(center, center.addObserver(ui::kKeyboardWillShowNotification, nullptr,
                                                       [weak](const fnd::Notification&) {
                                                         fnd::RunLoop::main().perform([weak] {
                                                           auto self = std::static_pointer_cast<KPMediaCallViewController>(weak.lock());
                                                           // The screen may be dismissed between the keyboard's
                                                           // announcement and this turn of the loop. dismiss()
                                                           // empties `keyboardObserver_`, and the keyboard is
                                                           // then left to the page below.
                                                           if (self && self->keyboardObserver_) self->endTypingUnderScreen();
                                                         });
                                                       }));
}

// Does nothing when there is no key window or nothing is being edited. isViewLoaded() is tested
// before view() is used, so that merely asking does not load the view. A responder that is not a
// view cannot lie in the call screen and is resigned as well.
void KPMediaCallViewController::endTypingUnderScreen() {
  auto window = ui::Application::shared().keyWindow();
  ui::Responder* editing = window ? window->firstResponder() : nullptr;
  if (!editing) return;
  // Typing in the call screen itself is its own.
  if (auto* view = dynamic_cast<ui::View*>(editing); view && isViewLoaded() && view->isDescendantOf(*this->view()))
    return;
  editing->resignFirstResponder();
}

void KPMediaCallViewController::showOutgoingCall() {
  mode_ = kModeShown;
  // Loads the view, since the status label does not exist before that.
  view();
  callStatusLabel_->setText(fnd::localized("Calling..."));
  presentScreen();
  std::weak_ptr<KMediaCall> weakCall = call_;
  // The call starts on a later turn of the run loop, after the screen has been handed to the
  // application. The weak pointer means that a call dropped in the meantime is not started.
  fnd::RunLoop::main().perform([weakCall] {
    if (auto call = weakCall.lock()) call->startOutgoingCall();
  });
}

// In the background only a notification is posted, without loading the view or stopping the idle
// timer. `mode_` has to match what was done here, because dismiss() reads it to know what to undo.
void KPMediaCallViewController::showIncomingCallInMode(bool background) {
  const int mode = background ? kModeNotificationOnly : kModeShown;
  if (mode == kModeNotificationOnly) {
    showLocalNotificationFor(call_);
  } else {
    presentScreen();
  }
  mode_ = mode;
}

// Brings a call to the front after its acceptance was chosen elsewhere, and accepts it one second
// later. Until then only the red button is offered, so the user can still end the call.
void KPMediaCallViewController::continueIncomingCall() {
  showIncomingCallInMode(false);
  view();
  acceptCallButton_->setHidden(true);
  // The container keeps its full width here, so the button is centred at 320 / 2 = 160. Once the
  // call connects, centreEndCallButton() shrinks the container around it.
  endCallButton_->setCenter({std::floor(buttonsContainerView_->frame().width() / 2), endCallButton_->center().y});
  endCallButton_->setTitle(fnd::localized("End Call"));
  // Continuing twice must leave only one pending acceptance.
  if (acceptTimer_) acceptTimer_->invalidate();
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The caller may give up within that second: only a call that still
  // rings is accepted.
  acceptTimer_ = fnd::RunLoop::main().performAfter(fnd::Ms(1000), [weak] {
    auto self = std::static_pointer_cast<KPMediaCallViewController>(weak.lock());
    if (!self || !self->call_) return;
    const int status = self->call_->status();
    if (status == KMediaCall::kStatusCalling || status == KMediaCall::kStatusRinging) self->acceptCall();
  });
}

void KPMediaCallViewController::startShowingActiveCall() { startCallTimer(); }

void KPMediaCallViewController::dismiss() {
  // Cancelled before the mode is looked at, so a delayed acceptance cannot fire after a dismissal
  // in either mode.
  if (acceptTimer_) acceptTimer_->invalidate();
  acceptTimer_.reset();
  // Nothing was presented in this mode, so there is no screen, call timer or idle setting to put
  // back. The cancellation covers all local notifications of the application, not just the one for
  // this call.
  if (mode_ == kModeNotificationOnly) {
    ui::Application::shared().cancelAllLocalNotifications();
    return;
  }
  stopCallTimer();
  // Must go with the screen: while it is set, keyboards that open in the page below are sent away.
  keyboardObserver_.reset();
  ui::Application::shared().setIdleTimerDisabled(false);
  if (auto app = base::applicationDelegate()) app->dismissMediaCallViewController(selfPtr());
}

// ---- actions ----

void KPMediaCallViewController::hold() {
  if (!call_) return;
  // Toggles by the state of the call, not of the button. The button's highlight follows when the
  // status observer reports the change.
  if (call_->onHold()) {
    call_->resume();
  } else {
    call_->hold();
  }
}

void KPMediaCallViewController::mute() {
  if (!call_) return;
  // Works as hold() does: the highlight is left to the mute observer.
  if (call_->isMuted()) {
    call_->unmute();
  } else {
    call_->mute();
  }
}

void KPMediaCallViewController::endCall() {
  if (call_) call_->hangup();
}

void KPMediaCallViewController::acceptCall() {
  if (call_) call_->acceptCall();
}

std::string KPMediaCallViewController::notificationBody() const { return "Provide something in derived class"; }

// ---- controls by status ----

void KPMediaCallViewController::configureUIForCallStateOldState(int newState, int oldState) {
  // There is no audio to hold, mute or adjust yet, so both groups stay hidden.
  if (newState == KMediaCall::kStatusConnecting || newState == KMediaCall::kStatusCalling) {
    callControlsView_->setHidden(true);
    audioControlsView_->setHidden(true);
    return;
  }
  // Returning from hold also reports "connected", but the controls are already in place then, so
  // that case is left out.
  if (newState == KMediaCall::kStatusConnected && oldState != KMediaCall::kStatusHeld) {
    // An incoming call still has the layout for accepting or declining; now that it is connected,
    // only ending it makes sense.
    if (call_ && call_->isIncoming()) centreEndCallButton();
    callControlsView_->setHidden(false);
    audioControlsView_->setHidden(false);
  }
}

// ---- name and picture ----

std::string KPMediaCallViewController::callerText() const {
  // An empty result means that nobody can be named, and setRemoteUserNameAndImage() turns it into
  // "Unknown Caller".
  if (!call_ || !call_->remoteCallerID()) return {};
  return tabletCallerText(messengerIDOfParty(call_->remoteCallerID()->displayID()));
}

void KPMediaCallViewController::setNameLabelText(ui::Label& label, const std::string& name) const {
  label.setText(name);
  // The label takes the width of its text first and is then cut to the limit; a longer name ends
  // in an ellipsis.
  label.sizeToFit();
  ui::Rect frame = label.frame();
  frame.size.width = std::min(frame.width(), kNameWidthLimit);
  label.setFrame(frame);
}

// Picks the name in three steps: no id gives "Unknown Caller", a phone call with a printable
// number shows that number, and the rest goes through the contact lookup. A non-empty id also
// proves that `call_` is set, which the phone test relies on.
void KPMediaCallViewController::setRemoteUserNameAndImage() {
  const std::string id = callerText();
  // Cleared first, so the picture of an earlier lookup cannot remain beside a new name.
  look_ = KPCallerLook{};
  if (id.empty()) {
    callerName_ = fnd::localized("Unknown Caller");
  } else if (const std::string number = call_->callType() == KMediaCall::kTypePhone ? phoneCallerText(id) : "";
             !number.empty()) {
    // A number names no messenger contact: shown as the dialpad wrote it.
    callerName_ = tabletCallerText(number);
  } else {
    look_ = seams_.callerLook(id);
    // The contact name passes through the same cleaning as the id. If nothing is left of it, the
    // id is shown instead.
    look_.name = tabletCallerText(look_.name);
    callerName_ = look_.name.empty() ? id : look_.name;
  }
  if (!look_.picture) look_.picture = ui::Image::named(kTabletDefaultDisplayImage);
  // The name and look are stored even without a view; only their display has to wait, and
  // viewWillAppear() runs this again once the view is loaded.
  if (!isViewLoaded()) return;
  remoteUserImageView_->setImage(look_.picture);
  calleeInfoView_->displayImageView()->setImage(look_.picture);
  const int type = call_ ? call_->callType() : KMediaCall::kTypeVoice;
  calleeInfoView_->callTypeImageView()->setImage(ui::Image::named(kpCallTypeIconName(type)));
  setNameLabelText(*calleeInfoView_->remoteUserNameLabel(), callerName_);
  // The order counts: the name label must already have its width, because the row's size is
  // computed from it. The row is then centred at its new size, and the layout runs at once so that
  // the name sits right behind the icon.
  calleeInfoView_->sizeToFit();
  calleeInfoView_->setCenter({std::floor(headerView_->frame().width() / 2), calleeInfoView_->center().y});
  calleeInfoView_->setNeedsLayout();
  calleeInfoView_->layoutIfNeeded();
}

// ---- the background notification ----

void KPMediaCallViewController::showLocalNotificationFor(const KMediaCallPtr& call) {
  // Works from the call alone, since in the background no view has been loaded and no name looked
  // up. The text is therefore the cleaned id, not the contact's name.
  std::string text = call && call->remoteCallerID()
                         ? tabletCallerText(messengerIDOfParty(call->remoteCallerID()->displayID()))
                         : std::string();
  if (text.empty()) text = fnd::localized("Unknown Caller");
  presentIncomingCallNotification(text, notificationBody());
}

// ---- call timer ----

void KPMediaCallViewController::startCallTimer() {
  // Repeated requests must not restart a timer that is already counting.
  if (callTimer_.running()) return;
  // Both labels have the same frame, so the status text has to go before the time appears there.
  // The label is tested because the view may not be loaded.
  if (callStatusLabel_) callStatusLabel_->setText({});
  // The ticker is this screen's own member, so showing through `this` is
  // safe; the label is read at each tick, as the video screen swaps it.
  callTimer_.start([this](const std::string& text) {
    if (callTimerLabel_) callTimerLabel_->setText(text);
  });
}

void KPMediaCallViewController::stopCallTimer() { callTimer_.stop(); }

void KPMediaCallViewController::updateCallTime() { callTimer_.update(); }

}  // namespace calls
