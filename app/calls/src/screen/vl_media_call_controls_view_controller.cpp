#include "calls/vl_media_call_controls_view_controller.h"

#include "calls/call_screen_common.h"
#include "fnd/bundle.h"
#include "widgets/device_additions.h"

namespace calls {

namespace {

constexpr double kControlWidth = 100, kControlHeight = 64, kControlGap = 8;

}  // namespace

VLMediaCallControlsViewControllerBase::VLMediaCallControlsViewControllerBase(CallSource activeCall)
    : activeCall_(std::move(activeCall)) {}

VLMediaCallControlsViewControllerBase::~VLMediaCallControlsViewControllerBase() { stopObserving(); }

std::shared_ptr<ui::Button> VLMediaCallControlsViewControllerBase::makeGlyphButton(const char* image,
                                                                                   const char* label) {
  auto button = ui::Button::create();
  button->setImage(ui::Image::named(image));
  fadeGlyphWhenDisabled(*button);
  button->setBackgroundColor(ui::Color::white(0, 0.45));
  if (!selectedBackground_) selectedBackground_ = ui::Image::named("ctrl-selected-57x46.png").stretchable(12, 0);
  button->setBackgroundImage(selectedBackground_, ui::kStateSelected);
  button->setBackgroundImage(selectedBackground_, ui::kStateHighlighted);
  button->setAccessibilityLabel(fnd::localized(label));
  button->layer().cornerRadius = 5;
  button->setClipsToBounds(true);
  return button;
}

void VLMediaCallControlsViewControllerBase::loadView() {
  const double side = 2 * kControlWidth + 3 * kControlGap;
  const double height = 2 * kControlHeight + 3 * kControlGap;
  auto view = ui::View::create({0, 0, side, height});
  view->setOpaque(false);
  mute_ = makeGlyphButton("icn_dialog_glyph_mic_off.png", "Mute");
  speaker_ = makeGlyphButton("icn_dialog_glyph_speaker.png", "Speaker");
  hold_ = makeGlyphButton("icn_dialog_glyph_pause.png", "Hold");
  const std::shared_ptr<ui::Button> buttons[] = {mute_, speaker_, hold_, makeFourthButton()};
  for (int i = 0; i < 4; ++i) {
    buttons[i]->setFrame({kControlGap + (i % 2) * (kControlWidth + kControlGap),
                          kControlGap + (i / 2) * (kControlHeight + kControlGap), kControlWidth, kControlHeight});
    view->addSubview(buttons[i]);
  }
  setView(view);
}

void VLMediaCallControlsViewControllerBase::showViewAndStartObservingActiveCall() {
  view();
  KMediaCallPtr call = activeCall();
  if (call) speaker_->setSelected(call->isAudioPlayingOnSpeaker());
  if (call && !observedCall_) {
    observedCall_ = call;
    std::weak_ptr<VLMediaCallControlsViewControllerBase> weak =
        std::static_pointer_cast<VLMediaCallControlsViewControllerBase>(shared_from_this());
    std::weak_ptr<KMediaCall> weakCall = call;
    // "onHold" follows the status; the observers see the initial values at once.
    statusToken_ = call->statusObservable().subscribe([weak, weakCall](const int&, const int&) {
      auto self = weak.lock();
      auto c = weakCall.lock();
      if (self && c) self->hold_->setSelected(c->onHold());
    });
    mutedToken_ = call->mutedObservable().subscribe([weak](const bool&, const bool& muted) {
      if (auto self = weak.lock()) self->mute_->setSelected(muted);
    });
    connectedToken_ = call->connectedObservable().subscribe([weak](const bool&, const bool& connected) {
      if (auto self = weak.lock()) self->hold_->setEnabled(connected);
    });
    hold_->setSelected(call->onHold());
    mute_->setSelected(call->isMuted());
    hold_->setEnabled(call->connected());
  }
  view()->setHidden(false);
}

void VLMediaCallControlsViewControllerBase::hideViewAndStopObservingActiveCall() {
  view()->setHidden(true);
  if (observedCall_) {
    stopObserving();
    hold_->setSelected(false);
    mute_->setSelected(false);
  }
}

void VLMediaCallControlsViewControllerBase::stopObserving() {
  if (!observedCall_) return;
  observedCall_->statusObservable().unsubscribe(statusToken_);
  observedCall_->mutedObservable().unsubscribe(mutedToken_);
  observedCall_->connectedObservable().unsubscribe(connectedToken_);
  observedCall_.reset();
}

// ---- voice ----

std::shared_ptr<ui::Button> VLMediaCallVoiceControlsViewController::makeFourthButton() {
  dialpad_ = makeGlyphButton("icn_dialog_glyph_grid.png", "Dialpad");
  return dialpad_;
}

void VLMediaCallVoiceControlsViewController::showViewAndStartObservingActiveCall() {
  VLMediaCallControlsViewControllerBase::showViewAndStartObservingActiveCall();
  KMediaCallPtr call = activeCall();
  dialpad_->setEnabled(call && call->callType() == KMediaCall::kTypePhone);
}

// ---- video ----

VLMediaCallVideoControlsViewController::VLMediaCallVideoControlsViewController(CallSource activeCall,
                                                                               int deviceFeatures)
    : VLMediaCallControlsViewControllerBase(std::move(activeCall)), features_(deviceFeatures) {}

std::shared_ptr<ui::Button> VLMediaCallVideoControlsViewController::makeFourthButton() {
  flip_ = makeGlyphButton("icn_dialog_glyph_flip_camera.png", "Flip camera");
  flip_->setEnabled((features_ & widgets::kFeatureFrontCamera) != 0);
  return flip_;
}

}  // namespace calls
