// The call screen's actions: the footers' buttons, the in-call controls and
// keypad, the call time, the hold display and the video controls' timer.
#include "calls/vl_media_call_view_controller.h"

#include <cmath>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "ui/animation.h"

namespace calls {

namespace {

void runNamedAnimation(const char* name, ui::AnimationCurve curve, const std::function<void()>& changes,
                       ui::Animation::DidStop didStop = {}) {
  ui::Animation::begin(name);
  ui::Animation::setCurve(curve);
  ui::Animation::setDuration(VLMediaCallViewController::kFlipDuration);
  if (didStop) ui::Animation::setDidStop(std::move(didStop));
  changes();
  ui::Animation::commit();
}

}  // namespace

// ---- footers ----

void VLMediaCallViewController::pressedAcceptButton() {
  if (!call_) return;
  call_->acceptCall();
  if (auto incoming = incomingCallFooter()) incoming->view()->setHidden(true);
  if (auto outgoing = outgoingCallFooter()) showFooterViewWithMessage(outgoing->view(), message_->text());
  showInCallControls();
  if (isVideo() && localVideo_) call_->setLocalView(localVideo_.get());
}

void VLMediaCallViewController::pressedDeclineButton() {
  if (call_) call_->declineCall();
}

void VLMediaCallViewController::performAction(int action) {
  if (action == kCallFooterActionEndCall) {
    const bool keypadShows = keypad_ && keypad_->isViewLoaded() && !keypad_->view()->isHidden();
    // Hanging up may end the call at once, and the screen's dismissal
    // releases the keypad; the footer still hears it go.
    if (call_) call_->hangup();
    if (keypadShows) hideKeypad();
  } else if (action == kCallFooterActionHideKeypad) {
    hideKeypad();
  }
}

// ---- keypad ----

void VLMediaCallViewController::pressedDialpadButton() {
  if (!keypad_) {
    keypad_ = std::make_shared<VLKeypadViewController>();
    keypad_->setDelegate(std::weak_ptr<VLKeypadViewControllerDelegate>(self()));
    auto pad = keypad_->view();
    pad->setTransform(ui::Transform::scale(0.875, 0.877));
    pad->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin | ui::kFlexibleTopMargin |
                             ui::kFlexibleBottomMargin);
    pad->setHidden(true);
    center_->addSubview(pad);
  }
  keypad_->view()->setCenter({center_->bounds().midX(), center_->bounds().midY()});
  std::weak_ptr<VLMediaCallViewController> weak = self();
  fnd::NotificationCenter::defaultCenter().post(kKeypadWillAppearNotification, this);
  runNamedAnimation("showDialpad", ui::AnimationCurve::EaseInOut, [&] {
    voiceControls_->view()->setHidden(true);
    keypad_->view()->setHidden(false);
  }, [weak](const std::string&, bool) {
    if (auto s = weak.lock()) fnd::NotificationCenter::defaultCenter().post(kKeypadDidAppearNotification, s.get());
  });
}

void VLMediaCallViewController::hideKeypad() {
  std::weak_ptr<VLMediaCallViewController> weak = self();
  fnd::NotificationCenter::defaultCenter().post(kKeypadWillDisappearNotification, this);
  runNamedAnimation("hideDialpad", ui::AnimationCurve::EaseInOut, [&] {
    if (!keypad_) return;
    if (voiceControls_ && footer_ && !footer_->isHidden()) voiceControls_->view()->setHidden(false);
    keypad_->view()->setHidden(true);
  }, [weak](const std::string&, bool) {
    if (auto s = weak.lock()) fnd::NotificationCenter::defaultCenter().post(kKeypadDidDisappearNotification, s.get());
  });
}

void VLMediaCallViewController::keyPressed(int key) {
  if (key < 1 || key > kKeypadKeyCount || !call_) return;
  call_->dial(keypadCharacterForKey(key));
}

// ---- controls ----

void VLMediaCallViewController::pressedHoldButton() {
  KMediaCallPtr call = activeCall();
  if (!call) return;
  if (call->onHold()) {
    call->resume();
  } else {
    call->hold();
  }
}

void VLMediaCallViewController::pressedMuteButton() {
  KMediaCallPtr call = activeCall();
  if (!call) return;
  // The button shows what was asked; the SDK's report confirms it.
  const bool wasMuted = call->isMuted();
  if (wasMuted) {
    call->unmute();
  } else {
    call->mute();
  }
  auto& button = isVideo() ? videoControls()->muteButton() : voiceControls_->muteButton();
  button->setSelected(!wasMuted);
}

void VLMediaCallViewController::pressedSpeakerButton() {
  KMediaCallPtr call = activeCall();
  if (!call) return;
  if (call->isAudioPlayingOnSpeaker()) {
    call->stopPlayingAudioOnSpeaker();
  } else {
    call->playAudioOnSpeaker();
  }
  auto& button = isVideo() ? videoControls()->speakerButton() : voiceControls_->speakerButton();
  button->setSelected(call->isAudioPlayingOnSpeaker());
}

void VLMediaCallViewController::pressedFlipCameraButton() {
  KMediaCallPtr call = activeCall();
  if (call && call->onHold()) return;
  if (seams_.flipCamera) seams_.flipCamera();
}

void VLMediaCallViewController::videoCallViewTapped(VLVideoCallView&) { flipControls(); }

void VLMediaCallViewController::flipControls() {
  if (!isViewLoaded()) return;
  const bool show = videoControls()->view()->isHidden();
  runNamedAnimation("flipCallControls", ui::AnimationCurve::EaseOut, [&] {
    if (show) {
      showInCallControls();
    } else {
      hideInCallControls();
    }
  });
}

void VLMediaCallViewController::showInCallControls() {
  view();
  if (isVideo()) {
    videoControls()->showViewAndStartObservingActiveCall();
  } else {
    voiceControls_->showViewAndStartObservingActiveCall();
  }
  if (footer_) footer_->setHidden(false);
  layoutVideoViews();
  if (isVideo() && call_->connected() && !call_->onHold()) {
    videoTimerLabel()->setHidden(false);
    startControlsTimer();
  }
}

void VLMediaCallViewController::hideInCallControls() {
  if (!isViewLoaded()) return;
  if (videoTimer_) videoTimer_->setHidden(true);
  voiceControls_->hideViewAndStopObservingActiveCall();
  if (videoControls_) videoControls_->hideViewAndStopObservingActiveCall();
  if (keypad_) {
    keypad_->view()->removeFromSuperview();
    keypad_.reset();
  }
  if (footer_) footer_->setHidden(true);
  layoutVideoViews();
}

void VLMediaCallViewController::startControlsTimer() {
  stopControlsTimer();
  std::weak_ptr<VLMediaCallViewController> weak = self();
  controlsTimer_ = fnd::RunLoop::main().performAfter(fnd::Ms(static_cast<int>(kControlsHideDelay * 1000)), [weak] {
    if (auto s = weak.lock()) s->hideInCallControls();
  });
}

void VLMediaCallViewController::controlTapped() {
  if (!isVideo() || !isControlsTimerRunning() || !videoControls_ || videoControls_->view()->isHidden()) return;
  startControlsTimer();
}

void VLMediaCallViewController::stopControlsTimer() {
  if (controlsTimer_) controlsTimer_->invalidate();
  controlsTimer_.reset();
}

// ---- call time ----

void VLMediaCallViewController::startCallTimer() {
  // The ticker is this screen's own member, so showing through `this` is safe.
  callTimer_.start([this](const std::string& text) { (isVideo() ? videoTimerLabel() : message_)->setText(text); });
}

void VLMediaCallViewController::stopCallTimer() { callTimer_.stop(); }

void VLMediaCallViewController::updateCallTime() { callTimer_.update(); }

// ---- hold ----

void VLMediaCallViewController::startObservingHoldStatus() {
  if (holdToken_ || !call_) return;
  holdCall_ = call_;
  std::weak_ptr<VLMediaCallViewController> weak = self();
  holdToken_ = call_->statusObservable().subscribe([weak](const int& before, const int& now) {
    auto s = weak.lock();
    if (s && (before == KMediaCall::kStatusHeld) != (now == KMediaCall::kStatusHeld))
      s->holdStatusChanged(now == KMediaCall::kStatusHeld);
  });
  // The other side's hold shows on the same label; it does not touch the
  // controls, which belong to this side's hold.
  remoteHoldToken_ = call_->remoteHoldObservable().subscribe([weak](const bool&, const bool&) {
    if (auto s = weak.lock()) s->showHoldLabel();
  });
  // The first value: a connected video call that is not held shows its
  // controls, which hide after the delay; any other call follows the state.
  if (isVideo() && !call_->onHold()) {
    showInCallControls();
    showHoldLabel();
  } else {
    holdStatusChanged(call_->onHold());
  }
}

void VLMediaCallViewController::stopObservingHoldStatus() {
  if (!holdToken_) return;
  holdCall_->statusObservable().unsubscribe(holdToken_);
  holdCall_->remoteHoldObservable().unsubscribe(remoteHoldToken_);
  holdCall_.reset();
  holdToken_ = 0;
  remoteHoldToken_ = 0;
}

void VLMediaCallViewController::showHoldLabel() {
  if (!call_) return;
  // This side's hold reads "On Hold"; the other side's the status text of a
  // call on remote hold.
  const bool local = call_->onHold(), remote = call_->remoteHold();
  const bool held = local || remote;
  const auto& covered = isVideo() ? videoTimerLabel() : message_;
  // A voice call's label is made the first time it shows.
  if (!held && !isVideo() && !voiceHold_) {
    covered->setHidden(false);
    return;
  }
  const auto& label = isVideo() ? videoHoldMessageLabel() : voiceHoldMessageLabel();
  if (held) {
    label->setText(fnd::localized(local ? "On Hold" : "On Remote Hold"));
    // Wide enough for its text between the rounded border's ends.
    const double width = std::ceil(label->sizeThatFits({1000, label->frame().height()}).width) + 2 * kHoldLabelInset;
    const ui::Rect frame = label->frame();
    const double x = isVideo() ? std::floor(frame.midX() - width / 2) : frame.x();
    label->setFrame({x, frame.y(), width, frame.height()});
  }
  label->setHidden(!held);
  covered->setHidden(held);
}

void VLMediaCallViewController::holdStatusChanged(bool onHold) {
  showHoldLabel();
  if (!isVideo()) return;
  if (onHold) {
    stopControlsTimer();
    showInCallControls();
    // Showing the controls starts no timer while the call is held.
    videoTimerLabel()->setHidden(true);
  } else {
    updateVideoOrientation();
    hideInCallControls();
    startControlsTimer();
    // The other side may still hold the call.
    showHoldLabel();
  }
}

}  // namespace calls
