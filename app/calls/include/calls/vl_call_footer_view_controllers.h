// The call screen's two footers: Decline and Accept for an incoming call;
// End Call (and Hide Keypad while the keypad shows) otherwise. Their buttons
// stay disabled until the call manager reports the call started (a footer
// whose view loads after that report loads enabled), and a
// pressed Accept, Decline or End Call disables itself, so one press acts
// once. Main thread.
#pragma once

#include <memory>

#include <vector>

#include "fnd/notification.h"
#include "ui/button.h"
#include "ui/view_controller.h"

namespace calls {

// The tag a call-ending button carries once it is enabled.
inline constexpr int kCallEndingButtonTag = 101010;
// Actions a footer sends.
inline constexpr int kCallFooterActionEndCall = 2;
inline constexpr int kCallFooterActionHideKeypad = 3;

// The keypad's appearance on a call screen, posted with the screen.
inline constexpr const char* kKeypadWillAppearNotification = "keypadWillAppear";
inline constexpr const char* kKeypadDidAppearNotification = "keypadDidAppear";
inline constexpr const char* kKeypadWillDisappearNotification = "keypadWillDisappear";
inline constexpr const char* kKeypadDidDisappearNotification = "keypadDidDisappear";

class VLIncomingCallFooterViewControllerDelegate {
 public:
  virtual ~VLIncomingCallFooterViewControllerDelegate() = default;
  virtual void pressedAcceptButton() = 0;
  virtual void pressedDeclineButton() = 0;
};

class VLCallFooterActionsDelegate {
 public:
  virtual ~VLCallFooterActionsDelegate() = default;
  virtual void performAction(int action) = 0;
};

// The frame of either footer in the screen's view, and its buttons' frames.
inline const ui::Rect kCallFooterFrame{0, 380, 320, 80};
inline const ui::Rect kEndCallButtonFrame{20, 19, 280, 43};
inline const ui::Rect kHideKeypadButtonFrame{165, 19, 135, 43};

class VLIncomingCallFooterViewController : public ui::ViewController {
 public:
  VLIncomingCallFooterViewController();
  ~VLIncomingCallFooterViewController() override;
  const std::shared_ptr<ui::Button>& acceptButton() { return (void)view(), accept_; }
  const std::shared_ptr<ui::Button>& declineButton() { return (void)view(), decline_; }
  void setDelegate(std::weak_ptr<VLIncomingCallFooterViewControllerDelegate> d) { delegate_ = std::move(d); }
  // "VLMediaControllerDelegateDidStartCalling": the buttons may be pressed.
  void didStartCalling();

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  void pressed(bool accept);
  std::shared_ptr<ui::Button> accept_, decline_;
  std::weak_ptr<VLIncomingCallFooterViewControllerDelegate> delegate_;
  bool callStarted_ = false;
  fnd::ObserverHandle started_;
};

class VLOutgoingCallFooterViewController : public ui::ViewController {
 public:
  VLOutgoingCallFooterViewController();
  ~VLOutgoingCallFooterViewController() override;
  const std::shared_ptr<ui::Button>& endCallButton() { return (void)view(), endCall_; }
  // Made the first time the keypad shows or it is asked for: a call whose
  // keypad never shows has a footer without it.
  const std::shared_ptr<ui::Button>& hideKeypadButton();
  void setDelegate(std::weak_ptr<VLCallFooterActionsDelegate> d) { delegate_ = std::move(d); }
  void didStartCalling();

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  void keypadDidAppear();
  void keypadDidDisappear();
  std::shared_ptr<ui::Button> endCall_, hideKeypad_;
  std::weak_ptr<VLCallFooterActionsDelegate> delegate_;
  bool callStarted_ = false;
  fnd::ObserverHandle started_;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace calls
