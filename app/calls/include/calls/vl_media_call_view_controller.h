// The phone's call screen: it shows one call from the moment it is placed or
// rings until it ends: the other party's name and picture under a black
// header, the status or call-time line, Accept and Decline or End Call, the
// in-call controls and keypad, and for video calls the remote video with the
// local preview in a corner. In the background an incoming call is announced
// by a local notification instead. The call manager drives it through
// KPMediaCallViewControllerProtocol. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "calls/call_screen_common.h"
#include "calls/keypad_view_controller.h"
#include "calls/kmedia_call.h"
#include "calls/vl_call_footer_view_controllers.h"
#include "calls/vl_media_call_controls_view_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "calls/vl_video_call_view.h"
#include "fnd/run_loop.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/view_controller.h"

namespace calls {

// What the screen asks of the layers around it; empty members get the
// shared call manager's and the device's answers.
struct VLMediaCallScreenSeams {
  std::function<KMediaCallPtr()> activeCall;
  std::function<void()> flipCamera;
  std::function<int()> deviceFeatures;
  // `seams` with each empty member given the shared call manager's and the
  // device's answer: what a screen is made with.
  static VLMediaCallScreenSeams filled(VLMediaCallScreenSeams seams);
};

// The caller as the screen shows them.
struct VLRemoteCallerInfo {
  std::string name;
  ui::Image displayImage;
};

// A caller id or contact name as the screens show it: bad UTF-8 mended
// (each bad byte U+FFFD), control characters dropped, at most `limit` characters.
std::string displayableCallerName(std::string_view id, size_t limit);

// The call-time text of S whole seconds: "m:ss" below an hour, "h:mm:ss" from it.
std::string callTimeText(long long seconds);

class VLMediaCallViewController : public ui::ViewController,
                                  public KPMediaCallViewControllerProtocol,
                                  public VLIncomingCallFooterViewControllerDelegate,
                                  public VLCallFooterActionsDelegate,
                                  public VLKeypadViewControllerDelegate,
                                  public VLVideoCallViewDelegate {
 public:
  // Names longer than this (characters) are cut.
  static constexpr size_t kMaxNameLength = 400;
  static constexpr double kControlsHideDelay = 5.0;
  static constexpr double kFlipDuration = 1.0;
  static constexpr double kLocalViewDelay = 0.5;
  // The local preview and its distance to the edges and the footer.
  static constexpr ui::Size kPreviewSize{132, 108};
  static constexpr double kPreviewMargin = 6;
  // Room between the hold label's text and its rounded border, each side.
  static constexpr double kHoldLabelInset = 10;
  // The status bar the screen starts under.
  static constexpr double kStatusBarHeight = 20;

  // Makes the footers when they do not exist.
  static std::shared_ptr<VLMediaCallViewController> create(VLMediaCallScreenSeams seams = {});
  explicit VLMediaCallViewController(VLMediaCallScreenSeams seams);
  ~VLMediaCallViewController() override;

  // ---- KPMediaCallViewControllerProtocol ----
  void setCall(const KMediaCallPtr& call) override { call_ = call; }
  void showOutgoingCall() override;
  void showIncomingCallInMode(bool background) override;
  void startShowingActiveCall() override;
  void continueIncomingCall() override;
  void dismiss() override;

  // ---- actions ----
  void pressedAcceptButton() override;
  void pressedDeclineButton() override;
  void performAction(int action) override;
  void pressedDialpadButton();
  void keyPressed(int key) override;
  void pressedHoldButton();
  void pressedMuteButton();
  void pressedSpeakerButton();
  void pressedFlipCameraButton();
  void flipControls();
  void videoCallViewTapped(VLVideoCallView& view) override;

  // ---- what the screen shows ----
  const KMediaCallPtr& call() const { return call_; }
  int mode() const { return mode_; }
  VLRemoteCallerInfo remoteCallerInfoForCall() const;
  const std::shared_ptr<ui::View>& headerView() { return (void)view(), header_; }
  const std::shared_ptr<ui::View>& centerView() { return (void)view(), center_; }
  const std::shared_ptr<ui::View>& footerView() const { return footer_; }
  const std::shared_ptr<ui::Label>& nameLabel() { return (void)view(), name_; }
  const std::shared_ptr<ui::Label>& messageLabel() { return (void)view(), message_; }
  // The hold label of a voice or phone call and the call time and hold
  // label a video call shows over its picture are made the first time they
  // show or are asked for: a screen is made without them.
  const std::shared_ptr<ui::Label>& videoTimerLabel();
  const std::shared_ptr<ui::Label>& voiceHoldMessageLabel();
  const std::shared_ptr<ui::Label>& videoHoldMessageLabel();
  const std::shared_ptr<ui::ImageView>& displayImageView() { return (void)view(), picture_; }
  const std::shared_ptr<ui::ImageView>& iconImageView() { return (void)view(), icon_; }
  const std::shared_ptr<VLVideoCallView>& remoteVideoCallView() const { return remoteVideo_; }
  const std::shared_ptr<VLVideoCallView>& localVideoCallView() const { return localVideo_; }
  const std::shared_ptr<VLMediaCallVoiceControlsViewController>& voiceControls() const { return voiceControls_; }
  // Made with the view the first time they are asked for (a video call's
  // controls show): a voice or phone call's screen never builds them.
  const std::shared_ptr<VLMediaCallVideoControlsViewController>& videoControls();
  const std::shared_ptr<VLKeypadViewController>& keypadViewController() const { return keypad_; }
  bool isCallTimerRunning() const { return callTimer_.running(); }
  bool isControlsTimerRunning() const { return controlsTimer_ && controlsTimer_->isValid(); }
  bool isObservingHoldStatus() const { return holdToken_ != 0; }

  // The process-wide footers (null before the first screen and after the last).
  static std::shared_ptr<VLIncomingCallFooterViewController> incomingCallFooter();
  static std::shared_ptr<VLOutgoingCallFooterViewController> outgoingCallFooter();

  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) override;
  void didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  bool isVideo() const { return call_ && call_->callType() == KMediaCall::kTypeVideo; }
  KMediaCallPtr activeCall() const;
  void setUpVideoViews(bool startPreview);
  void showFooterViewWithMessage(const std::shared_ptr<ui::View>& footer, const std::string& message);
  void showInCallControls();
  void hideInCallControls();
  void startControlsTimer();
  void stopControlsTimer();
  // A tap on one of the shown video controls keeps them (and End Call) for
  // a whole hide delay more.
  void controlTapped();
  void startCallTimer();
  void stopCallTimer();
  void updateCallTime();
  void startObservingHoldStatus();
  void stopObservingHoldStatus();
  void holdStatusChanged(bool onHold);
  // The hold label: shown while either side holds the call, with the text
  // of whichever does (this side first); the label it covers otherwise.
  void showHoldLabel();
  void startProximityMonitoring();
  void stopProximityMonitoring();
  void showLocalNotification();
  void hideKeypad();
  void updateVideoOrientation();
  void loadVideoLabels();
  void layoutVideoViews();
  // Where the video controls of `size` go on a screen of `screen` bounds,
  // between `top` (under the header or call time) and `bottom` (the
  // footer's top or the screen's foot), beside the preview.
  static ui::Rect videoControlsFrame(const ui::Rect& screen, double top, double bottom, const ui::Rect& preview,
                                     ui::Size size);
  std::shared_ptr<VLMediaCallViewController> self();
  // A control's button runs `fn` on the screen, then counts as a tap on the controls.
  void wireButton(const std::shared_ptr<ui::Button>& button, void (VLMediaCallViewController::*fn)());
  // Puts a controls view, hidden, in the centre view and wires its buttons.
  void addControls(VLMediaCallControlsViewControllerBase& controls);

  VLMediaCallScreenSeams seams_;
  KMediaCallPtr call_;
  int mode_ = 0;
  std::shared_ptr<ui::View> header_, center_, footer_;
  std::shared_ptr<ui::ImageView> picture_, icon_;
  std::shared_ptr<ui::Label> name_, message_, videoTimer_, voiceHold_, videoHold_;
  std::shared_ptr<fnd::Timer> controlsTimer_;
  CallTimeTicker callTimer_;
  std::shared_ptr<VLVideoCallView> remoteVideo_, localVideo_;
  std::shared_ptr<VLMediaCallVoiceControlsViewController> voiceControls_;
  std::shared_ptr<VLMediaCallVideoControlsViewController> videoControls_;
  std::shared_ptr<VLKeypadViewController> keypad_;
  KMediaCallPtr holdCall_;
  fnd::Observable<int>::Token holdToken_ = 0;
  fnd::Observable<bool>::Token remoteHoldToken_ = 0;
  fnd::ObserverHandle proximity_;
  bool proximityOn_ = false;
};

}  // namespace calls
