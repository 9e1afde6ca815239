// The tablet's screen for voice calls and calls to phone numbers: the status
// texts of a voice call, a dial pad that grows over the screen to send touch
// tones, a telephone look for calls to numbers, and the proximity sensor
// blanking the screen while the device is held to the face.
// Main thread; made with std::make_shared.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "calls/keypad_view_controller.h"
#include "calls/kp_media_call_view_controller.h"
#include "fnd/notification.h"
#include "fnd/observable.h"
#include "ui/popover_controller.h"

namespace calls {

class KPVoiceCallViewController : public KPMediaCallViewController,
                                  public VLKeypadViewControllerDelegate,
                                  public ui::PopoverControllerDelegate {
 public:
  static constexpr double kDialpadWidth = 320;
  static constexpr double kDialpadHeight = 244;

  explicit KPVoiceCallViewController(KPCallScreenSeams seams = {});
  ~KPVoiceCallViewController() override;

  std::string nibName() const { return "KPVoiceCallView"; }
  std::string notificationBody() const override;
  void configureUIForCallStateOldState(int newState, int oldState) override;

  void showOutgoingCall() override;
  void showIncomingCallInMode(bool background) override;
  void dismiss() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Shows the dial pad when none is shown, hides it otherwise.
  void showDialpad();
  // The dial pad's keys: 1-9 the digits, 10 "*", 11 "0", 12 "#".
  void keyPressed(int key) override;
  // Observers of "phoneNumber" hear of each key press before and after.
  using PhoneNumberObserver = std::function<void(bool willChange)>;
  void setPhoneNumberObserver(PhoneNumberObserver observer) { phoneNumberObserver_ = std::move(observer); }

  void startProximityMonitoring();
  void stopProximityMonitoring();
  void proximityChanged(const fnd::Notification& n);
  bool observesProximity() const { return proximityObserver_ != 0; }

  // The popover the screen holds is dropped when it closes.
  void popoverControllerDidDismissPopover(ui::PopoverController& popover) override;

  // ---- fields and outlets ----
  const std::shared_ptr<VLKeypadViewController>& keypadViewController() const { return keypadViewController_; }
  const std::shared_ptr<ui::Button>& dialpadButton() const { return dialpadButton_; }
  const std::shared_ptr<ui::ImageView>& watermarkImageView() const { return watermarkImageView_; }
  const std::shared_ptr<ui::ImageView>& incallHeaderImageView() const { return incallHeaderImageView_; }
  const std::shared_ptr<ui::PopoverController>& popoverController() const { return popoverController_; }
  void setPopoverController(std::shared_ptr<ui::PopoverController> p) { popoverController_ = std::move(p); }

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void releaseOutlets() override;

 private:
  void setVoiceControlsEnabled(bool enabled);
  // While the other side holds the call the status line says so in the
  // call time's place; the call time comes back when it resumes.
  void showRemoteHold();
  void stopObservingRemoteHold();

  std::shared_ptr<VLKeypadViewController> keypadViewController_;
  std::shared_ptr<ui::Button> dialpadButton_;
  std::shared_ptr<ui::ImageView> watermarkImageView_;
  std::shared_ptr<ui::ImageView> incallHeaderImageView_;
  std::shared_ptr<ui::PopoverController> popoverController_;
  PhoneNumberObserver phoneNumberObserver_;
  fnd::NotificationCenter::Token proximityObserver_ = 0;
  std::optional<fnd::Observable<bool>::Token> remoteHoldToken_;
  bool showsRemoteHold_ = false;
};

}  // namespace calls
