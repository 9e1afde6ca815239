/*
 * Wraps the call screen in a navigation controller that serves as the Calls tab and keeps the
 * tab's icon in step with the feature bits. create builds it around a root screen, sets the title
 * and starts observing, which also sets the first icon.
 */
#include "calls/vl_calls_navigation_controller.h"

#include "calls/vl_call_view_controller.h"
#include "calls_tab_images.h"
#include "fnd/bundle.h"
#include "widgets/device_additions.h"

namespace calls {

namespace {
// Kept past the end of the process's static objects: releasing the tab at
// exit would release Recents after the shared call history's holder is gone.
std::shared_ptr<VLCallsNavigationController>& sharedCallsNavigation() {
  static auto* controller = new std::shared_ptr<VLCallsNavigationController>();
  return *controller;
}
}  // namespace

std::shared_ptr<VLCallsNavigationController> VLCallsNavigationController::sharedController() {
  auto& shared = sharedCallsNavigation();
  // The shared call screen becomes the root, so both shared objects refer to the same screen.
  if (!shared) shared = create(VLCallViewController::sharedController(), VLCallsTabSeams::shared());
  return shared;
}

void VLCallsNavigationController::resetShared() {
  // Both holders have to be emptied: the tab keeps its root screen, and the call screen has a
  // shared pointer of its own. The next sharedController then builds both anew.
  sharedCallsNavigation().reset();
  VLCallViewController::resetShared();
}

std::shared_ptr<VLCallsNavigationController> VLCallsNavigationController::create(const VLCallsTabSeams& seams) {
  return create(VLCallViewController::create(seams), seams);
}

std::shared_ptr<VLCallsNavigationController> VLCallsNavigationController::create(
    std::shared_ptr<VLCallViewController> root, const VLCallsTabSeams& seams) {
  auto controller = widgets::NavigationController::create<VLCallsNavigationController>(std::move(root));
  controller->setTitle(fnd::localized("Calls"));
  controller->startObservingFeatures(seams.features);
  return controller;
}

VLCallsNavigationController::~VLCallsNavigationController() {
  // features_ is a raw pointer, so the observed object must outlive this controller.
  if (features_ && featuresToken_) features_->unsubscribe(featuresToken_);
}

// Called after construction, since the weak pointer needs an owning shared_ptr. A null source is
// allowed and counts as no features, which gives the "calls-default.png" icon.
void VLCallsNavigationController::startObservingFeatures(fnd::Observable<uint32_t>* features) {
  features_ = features;
  if (features_) {
    std::weak_ptr<VLCallsNavigationController> weak =
        std::static_pointer_cast<VLCallsNavigationController>(shared_from_this());
    featuresToken_ = features_->subscribe([weak](uint32_t, uint32_t now) {
      if (auto self = weak.lock()) self->featuresChanged(now);
    });
  }
  featuresChanged(features_ ? features_->get() : 0);
}

void VLCallsNavigationController::featuresChanged(uint32_t features) {
  tabImageName_ = (features & kCallsPSTNFeature) ? "toolbar_call.png" : "calls-default.png";
  tabBarItem().setImage(callsTabImage(tabImageName_));
}

bool VLCallsNavigationController::needsKorviLogo() const { return widgets::isPad(); }

void VLCallsNavigationController::viewWillAppear(bool animated) {
  widgets::NavigationController::viewWillAppear(animated);
  updateNavigationBar();
}

}  // namespace calls
