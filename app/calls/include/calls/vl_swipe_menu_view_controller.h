// The swipe menu: the strip of four buttons (voice call, video call, SMS,
// picture) shown over a contact's row in the contact list, and over a
// conversation for its contact. It enables only what the contact identity
// supports, and passes each press to its delegate on the next turn of the
// main loop, after the touch has been handled. The strip tells its
// controller whenever it is put on screen or redrawn, so the buttons always
// follow the current identity. Main thread.
#pragma once

#include <memory>
#include <string>

#include "model/vl_identity.h"
#include "ui/button.h"
#include "ui/view.h"
#include "ui/view_controller.h"

namespace calls {

class VLSwipeMenuDelegate {
 public:
  virtual ~VLSwipeMenuDelegate() = default;
  virtual void voiceButtonPressed() = 0;
  virtual void videoButtonPressed() = 0;
  virtual void smsButtonPressed() = 0;
  virtual void pictureButtonPressed() = 0;
};

class VLSwipeMenuView;

class VLSwipeMenuViewDelegate {
 public:
  virtual ~VLSwipeMenuViewDelegate() = default;
  virtual void updateSwipeViewForDisplay(VLSwipeMenuView& view) = 0;
};

class VLSwipeMenuView : public ui::View {
 public:
  // Strips higher than this get a white background, others the pattern.
  static constexpr double kPatternHeightLimit = 48;

  static std::shared_ptr<VLSwipeMenuView> create(const ui::Rect& frame);
  explicit VLSwipeMenuView(const ui::Rect& frame);
  std::string className() const override { return "VLSwipeMenuView"; }

  // Not owned.
  VLSwipeMenuViewDelegate* delegate() const { return delegate_; }
  void setDelegate(VLSwipeMenuViewDelegate* d) { delegate_ = d; }

  void willMoveToSuperview(ui::View* newSuperview) override;
  void didMoveToSuperview() override;
  // The view's own marking, then the delegate's update.
  void setNeedsDisplay();
  void layoutSubviews() override;

 private:
  VLSwipeMenuViewDelegate* delegate_ = nullptr;
};

class VLSwipeMenuViewController : public ui::ViewController, public VLSwipeMenuViewDelegate {
 public:
  static std::shared_ptr<VLSwipeMenuViewController> create();
  VLSwipeMenuViewController();
  ~VLSwipeMenuViewController() override;

  const model::VLIdentityPtr& identity() const { return identity_; }
  // Stored when it differs from the current one; the buttons follow at the
  // strip's next display.
  void setIdentity(model::VLIdentityPtr identity);
  // Held weakly.
  std::shared_ptr<VLSwipeMenuDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VLSwipeMenuDelegate> d) { delegate_ = std::move(d); }
  int deviceFeatures() const { return deviceFeatures_; }
  void setDeviceFeatures(int features) { deviceFeatures_ = features; }

  std::shared_ptr<VLSwipeMenuView> swipeMenuView();
  const std::shared_ptr<ui::Button>& voiceButton() { return (void)view(), voice_; }
  const std::shared_ptr<ui::Button>& videoButton() { return (void)view(), video_; }
  const std::shared_ptr<ui::Button>& smsButton() { return (void)view(), sms_; }
  const std::shared_ptr<ui::Button>& pictureButton() { return (void)view(), picture_; }

  void updateSwipeViewForDisplay(VLSwipeMenuView& view) override;
  // Only once the view is loaded: voice for interaction 1, video for 3,
  // picture for 2; SMS keeps its state.
  void setupButtons();

  void pressedVoiceButton();
  void pressedVideoButton();
  void pressedSmsButton();
  void pressedPictureButton();

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;

 private:
  void sendLater(void (VLSwipeMenuDelegate::*press)());
  model::VLIdentityPtr identity_;
  std::weak_ptr<VLSwipeMenuDelegate> delegate_;
  std::shared_ptr<VLSwipeMenuView> strip_;
  std::shared_ptr<ui::Button> video_, sms_, voice_, picture_;
  int deviceFeatures_ = 0;
};

}  // namespace calls
