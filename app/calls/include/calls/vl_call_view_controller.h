// The Calls tab's screen: it flips between the dialpad and Recents, or
// shows Recents alone while the remote feature switch withholds calls to
// phone numbers. VLCallView holds the shown child's view at its bounds.
// Main thread; made with create().
#pragma once

#include <memory>
#include <string>

#include "calls/vl_calls_tab_seams.h"
#include "ui/bar_button_item.h"
#include "ui/view.h"
#include "ui/view_controller.h"

namespace calls {

class VLDialpadViewController;
class VLCallHistoryViewController;

// The flip's animation name and length.
inline constexpr const char* kExchangeViewsAnimation = "exchange_views";
inline constexpr double kExchangeViewsDuration = 0.5;

class VLCallView : public ui::View {
 public:
  static std::shared_ptr<VLCallView> create(const ui::Rect& frame);
  explicit VLCallView(const ui::Rect& frame) : ui::View(frame) {}

  const std::shared_ptr<ui::View>& containedView() const { return containedView_; }
  void setContainedView(std::shared_ptr<ui::View> view);
  void layoutSubviews() override;
  std::string className() const override { return "VLCallView"; }

 private:
  std::shared_ptr<ui::View> containedView_;
};

// How the last flip turned the call view.
enum class VLFlipTransition { None, FromLeft, FromRight };

class VLCallViewController : public ui::ViewController {
 public:
  // One instance over the shared seams, made on first use.
  static std::shared_ptr<VLCallViewController> sharedController();
  static void resetShared();
  static std::shared_ptr<VLCallViewController> create(VLCallsTabSeams seams);
  explicit VLCallViewController(VLCallsTabSeams seams);
  ~VLCallViewController() override;

  // Made on first use.
  std::shared_ptr<VLDialpadViewController> dialpadViewController();
  std::shared_ptr<VLCallHistoryViewController> historyViewController();
  // The shown child (not owned), null before the view loads.
  std::shared_ptr<ui::ViewController> currentViewController() const { return current_.lock(); }
  const std::shared_ptr<ui::BarButtonItem>& flipButton() const { return flipButton_; }
  bool supportDialPad() const { return supportDialPad_; }
  // Whether a dialpad controller exists now (it is dropped when withdrawn).
  bool hasDialpad() const { return dialpad_ != nullptr; }
  std::shared_ptr<VLCallView> callView() const;

  void featuresChanged(uint32_t features);
  void configureViewForDialpad();
  void configureNavigationButtons();
  void configureFlipButton();
  // Exchanges the two children in the "exchange_views" animation.
  void flipView();
  void animationDidStop(const std::string& name, bool finished);
  VLFlipTransition lastFlipTransition() const { return lastTransition_; }

  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) override;
  void willRotateToInterfaceOrientation(ui::InterfaceOrientation o, double duration) override;
  void didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  void init();
  void stopObservingFeatures();
  bool dialpadShowing() const;

  VLCallsTabSeams seams_;
  std::shared_ptr<VLDialpadViewController> dialpad_;
  std::shared_ptr<VLCallHistoryViewController> history_;
  std::weak_ptr<ui::ViewController> current_;
  std::shared_ptr<ui::BarButtonItem> flipButton_;
  bool supportDialPad_ = false;
  fnd::Observable<uint32_t>::Token featuresToken_ = 0;
  VLFlipTransition lastTransition_ = VLFlipTransition::None;
};

}  // namespace calls
