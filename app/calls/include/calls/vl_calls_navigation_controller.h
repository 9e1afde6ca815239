// The Calls tab: a navigation controller whose only screen is the call
// screen. Its tab image follows the remote feature bit that offers calls to
// phone numbers. Main thread; one shared instance, tests make their own.
#pragma once

#include <memory>

#include "calls/vl_calls_tab_seams.h"
#include "widgets/navigation_controller.h"

namespace calls {

class VLCallViewController;

class VLCallsNavigationController : public widgets::NavigationController {
 public:
  // Made on first use over VLCallsTabSeams::shared(), kept for the process.
  static std::shared_ptr<VLCallsNavigationController> sharedController();
  static void resetShared();
  // A tab over a call screen of its own made with the seams.
  static std::shared_ptr<VLCallsNavigationController> create(const VLCallsTabSeams& seams);
  static std::shared_ptr<VLCallsNavigationController> create(std::shared_ptr<VLCallViewController> root,
                                                             const VLCallsTabSeams& seams);
  ~VLCallsNavigationController() override;

  // The header with the logo on the tablet.
  bool needsKorviLogo() const override;
  void viewWillAppear(bool animated) override;

  // "toolbar_call.png" with feature bit 1, else "calls-default.png".
  void featuresChanged(uint32_t features);
  const std::string& tabImageName() const { return tabImageName_; }

 private:
  void startObservingFeatures(fnd::Observable<uint32_t>* features);

  fnd::Observable<uint32_t>* features_ = nullptr;
  fnd::Observable<uint32_t>::Token featuresToken_ = 0;
  std::string tabImageName_;
};

}  // namespace calls
