/*
 * Hosts the dialpad and the Recents list in one view and flips between them. The feature bits
 * drive it: a change reaches featuresChanged, which sets supportDialPad_ and lets
 * configureViewForDialpad choose the screen and the flip button. The child controllers are created
 * on demand, and current_ names the one showing. VLCallView keeps the contained view at full size,
 * while appearance and rotation events are passed on to the current child by hand.
 */
#include "calls/vl_call_view_controller.h"

#include "calls/vl_call_history_view_controller.h"
#include "calls/vl_dialpad_view_controller.h"
#include "calls_tab_images.h"
#include "fnd/bundle.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/image_view.h"
#include "widgets/device_additions.h"

namespace calls {

// ---- VLCallView ----

std::shared_ptr<VLCallView> VLCallView::create(const ui::Rect& frame) { return std::make_shared<VLCallView>(frame); }

// Records which view to size; adding it as a subview is left to the caller.
void VLCallView::setContainedView(std::shared_ptr<ui::View> view) {
  containedView_ = std::move(view);
  setNeedsLayout();
}

void VLCallView::layoutSubviews() {
  if (containedView_) containedView_->setFrame(bounds());
}

// ---- VLCallViewController ----

namespace {
// Kept past the end of the process's static objects, as the Calls tab is.
std::shared_ptr<VLCallViewController>& sharedCallScreen() {
  static auto* controller = new std::shared_ptr<VLCallViewController>();
  return *controller;
}
}  // namespace

// The first call builds the screen with the shared seams, and so does the first call after
// resetShared.
std::shared_ptr<VLCallViewController> VLCallViewController::sharedController() {
  auto& shared = sharedCallScreen();
  if (!shared) shared = create(VLCallsTabSeams::shared());
  return shared;
}

void VLCallViewController::resetShared() { sharedCallScreen().reset(); }

// init runs after construction because shared_from_this needs an owning shared_ptr, so controllers
// have to be made through here.
std::shared_ptr<VLCallViewController> VLCallViewController::create(VLCallsTabSeams seams) {
  auto controller = std::make_shared<VLCallViewController>(std::move(seams));
  controller->init();
  return controller;
}

VLCallViewController::VLCallViewController(VLCallsTabSeams seams) : seams_(std::move(seams)) {}

VLCallViewController::~VLCallViewController() { stopObservingFeatures(); }

void VLCallViewController::init() {
  // A starting title: configureFlipButton replaces it in the same pass that puts the button on the
  // bar.
  flipButton_ = ui::BarButtonItem::withTitle(fnd::localized("Recent"), ui::BarButtonItemStyle::Bordered);
  std::weak_ptr<VLCallViewController> weak = std::static_pointer_cast<VLCallViewController>(shared_from_this());
  flipButton_->setTarget(std::weak_ptr<void>(weak), [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->flipView();
  });
  if (!widgets::isPad()) navigationItem()->setTitleView(ui::ImageView::create(callsTabImage("logo-k!messenger.png")));
}

std::shared_ptr<VLDialpadViewController> VLCallViewController::dialpadViewController() {
  if (!dialpad_) dialpad_ = VLDialpadViewController::create(seams_);
  return dialpad_;
}

std::shared_ptr<VLCallHistoryViewController> VLCallViewController::historyViewController() {
  if (!history_) history_ = VLCallHistoryViewController::create(seams_);
  return history_;
}

// Null until the view is loaded, so that asking for it doesn't trigger a load.
std::shared_ptr<VLCallView> VLCallViewController::callView() const {
  return isViewLoaded() ? std::dynamic_pointer_cast<VLCallView>(const_cast<VLCallViewController*>(this)->view())
                        : nullptr;
}

void VLCallViewController::loadView() { setView(VLCallView::create(ui::Application::shared().applicationFrame())); }

void VLCallViewController::viewDidLoad() {
  if (seams_.features) {
    std::weak_ptr<VLCallViewController> weak = std::static_pointer_cast<VLCallViewController>(shared_from_this());
    featuresToken_ = seams_.features->subscribe([weak](uint32_t, uint32_t now) {
      if (auto self = weak.lock()) self->featuresChanged(now);
    });
  }
  // Applies the current bits without waiting for a change. This also picks the first child, which
  // the lines below need; without a feature source the value 0 leads to Recents.
  featuresChanged(seams_.features ? seams_.features->get() : 0);
  auto current = currentViewController();
  auto callView = this->callView();
  if (current && callView) {
    callView->setContainedView(current->view());
    callView->addSubview(current->view());
  }
}

void VLCallViewController::featuresChanged(uint32_t features) {
  supportDialPad_ = (features & kCallsPSTNFeature) != 0;
  configureViewForDialpad();
}

bool VLCallViewController::dialpadShowing() const {
  auto current = currentViewController();
  return current && dialpad_ && current == dialpad_;
}

// The first run picks the dialpad if it is supported, else Recents. Later, losing support flips
// away from a showing dialpad and drops it, while gaining support leaves Recents in place and just
// offers the button.
void VLCallViewController::configureViewForDialpad() {
  configureNavigationButtons();
  if (!currentViewController()) {
    if (supportDialPad_)
      current_ = dialpadViewController();
    else
      current_ = historyViewController();
  } else if (!supportDialPad_) {
    // Must come before dialpad_ is reset: flipView takes its direction from the dialpad's view,
    // and with no dialpad it would create a new one and flip to that.
    if (dialpadShowing()) flipView();
    if (dialpad_) {
      if (dialpad_->isViewLoaded()) dialpad_->unloadView();
      dialpad_.reset();
    }
  }
  configureFlipButton();
}

void VLCallViewController::configureNavigationButtons() {
  navigationItem()->setLeftBarButtonItem(nullptr);
  navigationItem()->setRightBarButtonItem(supportDialPad_ ? flipButton_ : nullptr);
}

void VLCallViewController::configureFlipButton() {
  if (!supportDialPad_) return;
  flipButton_->setTitle(dialpadShowing() ? fnd::localized("Recents") : fnd::localized("Dialpad"));
}

void VLCallViewController::flipView() {
  auto callView = this->callView();
  if (!callView) return;
  // The direction is read from the view tree: a dialpad view inside callView means Recents comes
  // next, anything else brings the dialpad.
  const bool toRecents = dialpad_ && dialpad_->isViewLoaded() && dialpad_->view()->superview() == callView.get();
  std::shared_ptr<ui::ViewController> target =
      toRecents ? std::static_pointer_cast<ui::ViewController>(historyViewController())
                : std::static_pointer_cast<ui::ViewController>(dialpadViewController());
  std::shared_ptr<ui::ViewController> other = currentViewController();
  // If the target is already current, it must not be taken out as the outgoing screen.
  if (other == target) other = nullptr;
  const ui::Rect bounds = callView->bounds();
  target->view()->setFrame(ui::Rect(0, 0, bounds.width(), bounds.height()));

  ui::Animation::begin(kExchangeViewsAnimation);
  ui::Animation::setCurve(ui::AnimationCurve::EaseOut);
  ui::Animation::setDuration(kExchangeViewsDuration);
  lastTransition_ = toRecents ? VLFlipTransition::FromLeft : VLFlipTransition::FromRight;
  if (other) {
    // The swap happens inside the animation block so that it is animated. The old screen gets its
    // disappearance calls around the removal before the new one gets its appearance calls around
    // the insertion.
    other->viewWillDisappear(true);
    if (other->isViewLoaded()) other->view()->removeFromSuperview();
    other->viewDidDisappear(true);
  }
  target->viewWillAppear(true);
  callView->addSubview(target->view());
  target->viewDidAppear(true);
  current_ = target;
  // Has to follow the change of current_, since the title names the other screen: "Recents" while
  // the dialpad shows, "Dialpad" otherwise.
  configureFlipButton();
  std::weak_ptr<VLCallViewController> weak = std::static_pointer_cast<VLCallViewController>(shared_from_this());
  ui::Animation::setDidStop([weak](const std::string& name, bool finished) {
    if (auto self = weak.lock()) self->animationDidStop(name, finished);
  });
  ui::Animation::commit();
}

// The contained view changes once the flip has ended; until then a layout pass still sizes the
// previous one. The screen is read from current_ at that moment, not remembered from the start of
// the flip.
void VLCallViewController::animationDidStop(const std::string&, bool) {
  auto callView = this->callView();
  auto current = currentViewController();
  if (callView && current) callView->setContainedView(current->view());
}

void VLCallViewController::viewWillAppear(bool animated) {
  if (auto current = currentViewController()) current->viewWillAppear(animated);
}

void VLCallViewController::viewDidAppear(bool animated) {
  if (auto current = currentViewController()) current->viewDidAppear(animated);
}

void VLCallViewController::viewWillDisappear(bool animated) {
  if (auto current = currentViewController()) current->viewWillDisappear(animated);
}

void VLCallViewController::viewDidDisappear(bool animated) {
  if (auto current = currentViewController()) current->viewDidDisappear(animated);
}

// Pads turn freely. A phone accepts portrait, and landscape if the allowChatLandscape seam is set
// and agrees; upside down is refused.
bool VLCallViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) {
  if (widgets::isPad()) return true;
  if (o == ui::InterfaceOrientation::Portrait) return true;
  if (o == ui::InterfaceOrientation::LandscapeLeft || o == ui::InterfaceOrientation::LandscapeRight)
    return seams_.allowChatLandscape && seams_.allowChatLandscape();
  return false;
}

void VLCallViewController::willRotateToInterfaceOrientation(ui::InterfaceOrientation o, double duration) {
  if (auto current = currentViewController()) current->willRotateToInterfaceOrientation(o, duration);
}

void VLCallViewController::didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) {
  if (auto current = currentViewController()) current->didRotateFromInterfaceOrientation(from);
}

// A token of 0 means no subscription, so a second call, such as the destructor's after
// viewDidUnload, does nothing.
void VLCallViewController::stopObservingFeatures() {
  if (seams_.features && featuresToken_) seams_.features->unsubscribe(featuresToken_);
  featuresToken_ = 0;
}

// With current_ cleared, the next viewDidLoad subscribes again and chooses a screen afresh, so a
// flip to Recents is not remembered when the dialpad is supported.
void VLCallViewController::viewDidUnload() {
  if (dialpad_) dialpad_->unloadView();
  if (history_) history_->unloadView();
  dialpad_.reset();
  history_.reset();
  current_.reset();
  stopObservingFeatures();
}

}  // namespace calls
