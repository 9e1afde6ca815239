// VLMediaControllerDelegate: the application's call manager. It logs the SDK
// in when the messenger connects and shuts it down when it disconnects,
// writes the SDK's settings, answers the login challenge with the
// messenger's cookies and crumb hash, checks the preconditions of every call
// the user starts, keeps the one active call and its screen, chooses the
// cameras, and turns a call's progress into screen actions and
// notifications. Delegate of the media controller and of its active call.
// Main thread; the camera search runs on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/call_notifications.h"
#include "calls/call_preconditions.h"
#include "calls/call_settings.h"
#include "calls/kmedia_call.h"
#include "calls/kmedia_controller.h"

#include "fnd/clock.h"
#include "fnd/error.h"
#include "fnd/notification.h"
#include "fnd/value.h"

namespace fnd {
class Reachability;
class Thread;
class Timer;
}  // namespace fnd

namespace calls {

// The messenger session is up / gone (posted by the messenger connector).
inline constexpr const char* kConnectorConnectedNotification = "connectorIMKorviConnectedSuccessfully";
inline constexpr const char* kConnectorDisconnectedNotification = "connectorIMKorviDisconnected";

// What the manager asks of a call screen.
class KPMediaCallViewControllerProtocol {
 public:
  virtual ~KPMediaCallViewControllerProtocol() = default;
  virtual void setCall(const KMediaCallPtr& call) = 0;
  virtual void showOutgoingCall() = 0;
  // background: the application runs in the background.
  virtual void showIncomingCallInMode(bool background) = 0;
  virtual void startShowingActiveCall() = 0;
  virtual void continueIncomingCall() = 0;
  virtual void dismiss() = 0;
  // Optional: screens that show the local preview answer true and get its size.
  virtual bool respondsToDidStartLocalVideoWithSize() const { return false; }
  virtual void didStartLocalVideoWithSize(float width, float height) {
    (void)width;
    (void)height;
  }
};
using KPMediaCallScreenPtr = std::shared_ptr<KPMediaCallViewControllerProtocol>;

// The manager's reach into the layers around it. Empty members get working
// defaults (the shared credential manager, preferences, connector and
// application delegate); the launch installs the screen factory.
struct VLMediaControllerDelegateSeams {
  // Makes the call screen for a call: on the tablet a video screen for a
  // video call and a voice screen otherwise, on the phone the phone's screen.
  // Default: none (calls go on without a screen).
  std::function<KPMediaCallScreenPtr(const KMediaCallPtr& call, bool tablet)> makeCallScreen;
  // Shows an error to the user as an alert. Default: the key window's (else
  // the application delegate's window's) error report; without a window the
  // messaging alert.
  std::function<void(const fnd::ErrorPtr&)> reportError;
  // The key window's first responder resigns; a modal screen over the
  // selected tab is dismissed without animation.
  std::function<void()> dismissAnyModalViewControllersAndHideKeyboard;
  // The signed-in messenger id (the connector's `me`).
  std::function<std::string()> myRawID;
  // The credential manager: user name, login cookies {"K", "T"}, the crumb
  // hash of a challenge, and a cookie refresh.
  std::function<std::string()> userName;
  std::function<std::optional<fnd::Dict>()> cookies;
  std::function<std::string(std::string_view)> crumbHashWithChallenge;
  std::function<void()> refreshCookies;
  // The messenger session's multiple-points-of-presence resource id.
  std::function<std::string()> mpopResourceId;
  std::function<bool()> isNetworkAvailable;
  // The device's call-feature bits (1 voice, 2 video, 4 capture, 8 front camera).
  std::function<int()> deviceFeatures;
  // The cookie domain written after "; path=/; domain=". Default: the
  // messaging login service's cookie domain.
  std::string cookieDomain;
  // The media controller. Default: the shared one.
  KMediaControllerPtr controller;
  // Delay between a completed login and the camera search.
  fnd::Ms cameraSetupDelay{10000};
};

class VLMediaControllerDelegate : public KMediaControllerDelegate,
                                  public KMediaCallDelegate,
                                  public std::enable_shared_from_this<VLMediaControllerDelegate> {
  struct Key {
    explicit Key() = default;
  };

 public:
  // The seams the shared instance is made with (set before its first use;
  // the launch does). Empty members get their defaults.
  static void installSeams(VLMediaControllerDelegateSeams seams);
  static std::shared_ptr<VLMediaControllerDelegate> sharedDelegate();
  // Releases the shared instance and forgets it.
  static void dispose();
  // A manager of its own (tests): writes the SDK settings, applies the Wi-Fi
  // video settings and starts observing the connector and the network.
  static std::shared_ptr<VLMediaControllerDelegate> create(VLMediaControllerDelegateSeams seams);
  // What this manager was made with, its defaults filled in.
  const VLMediaControllerDelegateSeams& seams() const { return seams_; }
  ~VLMediaControllerDelegate() override;

  // ---- calls the user starts ----
  void makeVoiceCallFor(const std::string& remoteID);
  void makeVoiceCallForUsingIdentity(const std::string& remoteID, const std::optional<std::string>& localID);
  void makeVideoCallFor(const std::string& remoteID);
  void makeVideoCallForUsingIdentity(const std::string& remoteID, const std::optional<std::string>& localID);
  void makePstnCallFor(const std::string& number);
  // After a launch from an incoming-call notification.
  void continueIncomingCall();
  void flipCamera();

  // ---- voice login ----
  void loginToVoice();
  void logoffVoice();

  // ---- settings, cameras, screens ----
  void setVideoCallSettingsForNetwork(int network);
  void updateVideoCallSettings();
  void setupVideoCameraForCall();
  // Looks for the cameras off the main thread and applies them on it.
  void setupDefaultActiveCamera();
  bool doesDeviceSupportCall(const KMediaCallPtr& call) const;
  void dismissAnyModalViewControllersAndHidekeyboard();
  bool thereIsNoMicrophone() const;
  void reportNoMicrophoneError();
  void reportPstnDisabledError();
  // The screen of the active call, made on first use (null without a factory).
  KPMediaCallScreenPtr callViewController();
  void setCallViewController(KPMediaCallScreenPtr screen) { callViewController_ = std::move(screen); }

  // ---- fields ----
  KMediaCallPtr activeCall() const { return activeCall_; }
  KMediaDevicePtr frontCamera() const { return frontCamera_; }
  KMediaDevicePtr backCamera() const { return backCamera_; }
  KMediaDevicePtr activeCamera() const { return activeCamera_; }
  std::pair<float, float> localVideoSize() const { return localVideoSize_; }
  std::shared_ptr<fnd::Reachability> networkReachability() const { return networkReachability_; }
  const KMediaControllerPtr& mediaController() const { return controller_; }

  // ---- KMediaControllerDelegate ----
  void mediaControllerWillCompleteLoginWithCredentials(KMediaController& controller,
                                                       const fnd::Dict& credentials) override;
  void mediaControllerDidCompleteLoginWithCredentials(KMediaController& controller,
                                                      const fnd::Dict& credentials) override;
  bool mediaControllerDidReceiveCall(KMediaController& controller, const KMediaCallPtr& call) override;
  void mediaControllerDidFailWithError(KMediaController& controller, const fnd::ErrorPtr& error) override;
  void mediaControllerStartingLocalVideoWithDimensions(KMediaController& controller, float width,
                                                       float height) override;

  // ---- KMediaCallDelegate ----
  void mediaCallConnected(const KMediaCallPtr& call) override;
  void mediaCallEnded(const KMediaCallPtr& call) override;
  void mediaCallFinished(const KMediaCallPtr& call) override;
  void mediaCallPresentError(const KMediaCallPtr& call, const fnd::ErrorPtr& error) override;

  VLMediaControllerDelegate(Key, VLMediaControllerDelegateSeams seams);

 private:
  void start();
  void networkChanged(const fnd::Notification& n);
  bool isTablet() const;
  bool isInBackground() const;
  CallConditions conditions() const;
  void takeUpPlacedCall(const KMediaCallPtr& call, bool video);
  void applyCameras(const KMediaDeviceList& cameras);
  void cancelCameraSetup();

  VLMediaControllerDelegateSeams seams_;
  KMediaControllerPtr controller_;
  KPMediaCallScreenPtr callViewController_;
  KMediaCallPtr activeCall_;
  KMediaDevicePtr frontCamera_, backCamera_, activeCamera_;
  std::pair<float, float> localVideoSize_{0.0f, 0.0f};
  std::shared_ptr<fnd::Reachability> networkReachability_;
  VideoSettingsFollower videoSettings_;
  std::vector<fnd::ObserverHandle> observers_;
  std::shared_ptr<fnd::Timer> cameraTimer_;
  std::unique_ptr<fnd::Thread> cameraThread_;
};

}  // namespace calls
