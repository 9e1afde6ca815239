// The tablet's call screens: the base shared by the video and the voice
// screen. Presented modally over the split view by the application delegate
// when the call manager asks; follows its call's status, hold and mute;
// runs the call timer; shows the caller's name and picture; posts the
// incoming-call notification while the application is in the background;
// wires accept, end, mute, hold and the volume controls.
// Main thread; made with std::make_shared.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calls/call_screen_common.h"
#include "calls/kmedia_call.h"
#include "calls/kp_call_screen_views.h"
#include "calls/vl_media_call_view_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "fnd/notification.h"
#include "fnd/observable.h"
#include "ui/button.h"
#include "ui/system_services.h"
#include "ui/view_controller.h"

namespace fnd {
class Timer;
}

namespace calls {

// The caller as the screens show them.
struct KPCallerLook {
  std::string name;  // empty: the display ID stands in
  ui::Image picture;  // null: "default_display_image.png"
};

// The contacts' look for a caller's display ID: the contact's full name, else
// its display name, and its decoded icon. Empty when the ID names no
// messenger identity or no contact; each screen applies its own fallbacks.
KPCallerLook contactLookForCaller(const std::string& displayID);

// A phone call's number as the dialpad and Recents show it ("+15550100" for
// "15550100"); empty when the text is no telephone number (a messenger ID:
// the caller of a call to this user's number).
std::string phoneCallerText(const std::string& number);

// What the screens ask of the layers around them. Empty members get the
// program's own: the contact controller and the call manager.
struct KPCallScreenSeams {
  // The contact's name and picture for a caller's display ID.
  std::function<KPCallerLook(const std::string& displayID)> callerLook;
  // The availability icon of the messenger identity with this raw ID.
  std::function<ui::Image(const std::string& rawID)> availabilityIcon;
  // The call manager switches cameras.
  std::function<void()> flipCamera;
  static KPCallScreenSeams defaults();
  // `seams` with each empty member taken from defaults().
  static KPCallScreenSeams filled(KPCallScreenSeams seams);
};


// The tablet screen for a call: video for type 2, voice otherwise. The
// program's call manager makes its screens here on the tablet.
KPMediaCallScreenPtr makeTabletCallScreen(const KMediaCallPtr& call);
void installTabletCallScreenSeams(KPCallScreenSeams seams);
// What the next screen makeTabletCallScreen makes gets: the installed seams,
// defaults where they are empty.
KPCallScreenSeams tabletCallScreenSeams();

class KPMediaCallViewController : public ui::ViewController, public KPMediaCallViewControllerProtocol {
 public:
  static constexpr int kModeShown = 0;
  static constexpr int kModeNotificationOnly = 1;
  static constexpr int kEndCallButtonTag = 101010;
  static constexpr double kNameWidthLimit = 400;

  explicit KPMediaCallViewController(KPCallScreenSeams seams);
  ~KPMediaCallViewController() override;

  // ---- the call manager's protocol ----
  void setCall(const KMediaCallPtr& call) override { call_ = call; }
  void showOutgoingCall() override;
  void showIncomingCallInMode(bool background) override;
  void startShowingActiveCall() override;
  // The user answered from the notification: shown, and 1 s later the call
  // is accepted while it still rings.
  void continueIncomingCall() override;
  void dismiss() override;

  const KMediaCallPtr& call() const { return call_; }
  int mode() const { return mode_; }
  void setMode(int mode) { mode_ = mode; }
  bool callControlsVisible() const { return callControlsVisible_; }

  // ---- actions ----
  void hold();
  void mute();
  void endCall();
  void acceptCall();
  void silence() {}

  virtual std::string notificationBody() const;
  // Shows and hides the controls by the call's status.
  virtual void configureUIForCallStateOldState(int newState, int oldState);
  virtual void setRemoteUserNameAndImage();
  void showLocalNotificationFor(const KMediaCallPtr& call);
  void startCallTimer();
  void stopCallTimer();
  void updateCallTime();
  double callTimerStartInterval() const { return callTimer_.startInterval(); }
  bool callTimerRunning() const { return callTimer_.running(); }

  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) override { return true; }
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // ---- outlets ----
  const std::shared_ptr<KPBackgroundImageView>& headerView() const { return headerView_; }
  const std::shared_ptr<KPBackgroundImageView>& footerView() const { return footerView_; }
  const std::shared_ptr<KPRemoteUserInfoView>& calleeInfoView() const { return calleeInfoView_; }
  const std::shared_ptr<ui::Label>& remoteUserNameLabel() const { return calleeInfoView_->remoteUserNameLabel(); }
  const std::shared_ptr<ui::Label>& callStatusLabel() const { return callStatusLabel_; }
  const std::shared_ptr<ui::Label>& callTimerLabel() const { return callTimerLabel_; }
  const std::shared_ptr<ui::ImageView>& remoteUserImageView() const { return remoteUserImageView_; }
  const std::shared_ptr<ui::View>& callControlsView() const { return callControlsView_; }
  const std::shared_ptr<ui::View>& audioControlsView() const { return audioControlsView_; }
  const std::shared_ptr<ui::Button>& muteButton() const { return muteButton_; }
  const std::shared_ptr<ui::Button>& holdButton() const { return holdButton_; }
  const std::shared_ptr<ui::View>& buttonsContainerView() const { return buttonsContainerView_; }
  const std::shared_ptr<ui::Button>& acceptCallButton() const { return acceptCallButton_; }
  const std::shared_ptr<ui::Button>& endCallButton() const { return endCallButton_; }
  const std::shared_ptr<ui::Button>& speakerButton() const { return speakerButton_; }
  const std::shared_ptr<ui::Button>& speakerOffButton() const { return speakerOffButton_; }
  const std::shared_ptr<ui::View>& volumeSliderView() const { return volumeSliderView_; }
  const std::shared_ptr<ui::VolumeView>& volumeView() const { return volumeView_; }

 protected:
  // The layout shared by both screens; subclasses add theirs after it.
  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override { releaseOutlets(); }
  virtual void releaseOutlets();
  // A round glyph control for the controls row, wired to an action.
  using ControlAction = std::function<void(KPMediaCallViewController&)>;
  std::shared_ptr<ui::Button> makeControlButton(const char* glyph, ControlAction action);
  // Puts the accept button away and centres End Call in the footer.
  void centreEndCallButton();
  // The label the timer writes to (the video screen's sits in its connected header).
  void setCallTimerLabel(std::shared_ptr<ui::Label> label) { callTimerLabel_ = std::move(label); }
  void showSpeakerForVolume(double volume);
  void setNameLabelText(ui::Label& label, const std::string& name) const;
  // The caller's display ID as shown, empty when there is none.
  std::string callerText() const;
  std::shared_ptr<KPMediaCallViewController> selfPtr();

  KPCallScreenSeams seams_;
  KPCallerLook look_;
  std::string callerName_;
  bool callControlsVisible_ = false;

 private:
  void presentScreen();
  void stopObservingCall();
  // Typing under the shown call screen ends, now and whenever it starts
  // again while the screen shows (a page below taking the keyboard late).
  void endTypingUnderScreen();
  void keepKeyboardAway();

  KMediaCallPtr call_;
  int mode_ = kModeShown;
  CallTimeTicker callTimer_;
  std::shared_ptr<fnd::Timer> acceptTimer_;
  std::optional<fnd::Observable<int>::Token> statusToken_;
  std::optional<fnd::Observable<bool>::Token> mutedToken_;
  int volumeListener_ = 0;
  std::optional<fnd::ObserverHandle> keyboardObserver_;

  std::shared_ptr<KPBackgroundImageView> headerView_, footerView_;
  std::shared_ptr<KPRemoteUserInfoView> calleeInfoView_;
  std::shared_ptr<ui::Label> callStatusLabel_, callTimerLabel_;
  std::shared_ptr<ui::ImageView> remoteUserImageView_;
  std::shared_ptr<ui::View> callControlsView_, audioControlsView_, buttonsContainerView_, volumeSliderView_;
  std::shared_ptr<ui::Button> muteButton_, holdButton_, acceptCallButton_, endCallButton_, speakerButton_,
      speakerOffButton_;
  std::shared_ptr<ui::VolumeView> volumeView_;
};

}  // namespace calls
