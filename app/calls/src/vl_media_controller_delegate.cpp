/*
 * Connects the app to the media controller: it signs in to voice, places and takes calls, picks
 * the camera and drives the call screen. One shared manager is built from replaceable seams and
 * then listens for connector, network and foreground notifications. Connecting starts the voice
 * login, which continues through the mediaController callbacks and ends with a delayed camera
 * search. A placed or accepted call is kept in activeCall_, and its screen is made on demand; both
 * stay until mediaCallFinished, and meanwhile another incoming call is declined.
 */
#include "calls/vl_media_controller_delegate.h"

#include <mutex>
#include <utility>
#include <vector>

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "base/session_logger.h"
#include "calls/call_environment.h"
#include "calls/camera_choice.h"
#include "calls/vl_error_alert_view.h"
#include "fnd/bundle.h"
#include "fnd/paths.h"
#include "fnd/reachability.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "fnd/user_defaults.h"
#include "messaging/alert_presenter.h"
#include "messaging/config.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "model/vl_identity.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"
#include "widgets/device_additions.h"

namespace calls {

namespace {

// Guards both the installed seams and the shared manager below. It is not recursive, so code that
// holds it must not call back into sharedDelegate, installSeams or dispose.
std::mutex gManagerMutex;
VLMediaControllerDelegateSeams gManagerSeams;
std::shared_ptr<VLMediaControllerDelegate> gManager;

// Resigns the key window's first responder and dismisses every modal screen
// over the tabs: one the tab bar presents, one the selected tab's navigation
// presents (the conversation's picker) and one over the top screen of its
// stack. What a dismissed screen presents goes with it.
void dismissModalScreensAndKeyboard() {
  if (auto window = ui::Application::shared().keyWindow()) {
    if (ui::Responder* responder = window->firstResponder()) responder->resignFirstResponder();
  }
  auto delegate = base::applicationDelegate();
  auto tabs = delegate ? delegate->tabBarController() : nullptr;
  if (!tabs) return;
  // The selected controller may be null or no navigation controller; the cast then gives null and
  // just these two entries are checked.
  std::vector<std::shared_ptr<ui::ViewController>> presenters{tabs, tabs->selectedViewController()};
  if (auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(presenters.back())) {
    presenters.push_back(navigation->topViewController());
  }
  // Goes from the tab bar inwards and asks for the modal screen again at each step, so one that
  // has already gone with an outer screen is not dismissed twice.
  for (const auto& presenter : presenters) {
    if (presenter && presenter->modalViewController()) presenter->dismissModalViewController(false);
  }
}

// Fills just the seams left empty, so a caller can replace some of them and keep the app's own
// behaviour for the rest. The controller is looked up here too, before the constructor copies it
// into controller_.
void fillManagerDefaults(VLMediaControllerDelegateSeams& s) {
  using messaging::VLCredentialManagerKorvi;
  if (!s.reportError) {
    // The window shows the error as its alert (with the media errors'
    // recovery); before there is a window the messaging alert says it.
    s.reportError = [](const fnd::ErrorPtr& error) {
      if (!error) return;
      std::shared_ptr<ui::Window> window = ui::Application::shared().keyWindow();
      if (!window) {
        if (auto delegate = base::applicationDelegate()) window = delegate->window();
      }
      if (window) {
        calls::reportError(*window, error);
      } else {
        messaging::showAlert({"", error->localizedDescription(), {fnd::localized("OK")}});
      }
    };
  }
  if (!s.dismissAnyModalViewControllersAndHideKeyboard) s.dismissAnyModalViewControllersAndHideKeyboard = dismissModalScreensAndKeyboard;
  if (!s.myRawID) {
    s.myRawID = [] {
      auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController();
      auto me = connector ? connector->me() : nullptr;
      return me ? me->rawID() : std::string();
    };
  }
  if (!s.userName) {
    s.userName = [] { return VLCredentialManagerKorvi::defaultManager()->userName(); };
  }
  if (!s.cookies) s.cookies = [] { return VLCredentialManagerKorvi::defaultManager()->cookies(); };
  if (!s.crumbHashWithChallenge) {
    s.crumbHashWithChallenge = [](std::string_view challenge) {
      return VLCredentialManagerKorvi::defaultManager()->calculateCrumbHashWithChallenge(challenge);
    };
  }
  if (!s.refreshCookies) s.refreshCookies = [] { VLCredentialManagerKorvi::defaultManager()->refreshCookies(); };
  if (!s.mpopResourceId) {
    s.mpopResourceId = [] {
      const auto id = base::VLAppPreferences::sharedPreferences()->mpopResourceId();
      // No stored id becomes an empty string, which loginToVoice still sends under its key.
      return id ? std::to_string(*id) : std::string();
    };
  }
  if (!s.isNetworkAvailable) {
    s.isNetworkAvailable = [] {
      auto delegate = base::applicationDelegate();
      // Without an application delegate the network counts as available, so calls are not held
      // back for lack of an answer.
      return !delegate || delegate->isNetworkAvailable();
    };
  }
  if (!s.deviceFeatures) s.deviceFeatures = [] { return widgets::deviceFeaturesFor(ui::Device::current().profile()); };
  if (s.cookieDomain.empty()) s.cookieDomain = messaging::config()->browserCookieDomain;
  if (!s.controller) s.controller = KMediaController::sharedController();
}

// Gives nullopt when there are no cookies, when the name is absent or when its value is not text.
// An empty text is still returned as a value.
std::optional<std::string> cookieValue(const std::optional<fnd::Dict>& cookies, const char* name) {
  if (!cookies) return std::nullopt;
  const fnd::Value* v = cookies->find(name);
  const std::string* text = v ? v->asString() : nullptr;
  if (!text) return std::nullopt;
  return *text;
}

}  // namespace

// ---- life ----

void VLMediaControllerDelegate::installSeams(VLMediaControllerDelegateSeams seams) {
  // Takes effect for the next manager that sharedDelegate builds; one that already exists keeps
  // the seams it was made with.
  std::lock_guard lock(gManagerMutex);
  gManagerSeams = std::move(seams);
}

std::shared_ptr<VLMediaControllerDelegate> VLMediaControllerDelegate::sharedDelegate() {
  VLMediaControllerDelegateSeams seams;
  {
    std::lock_guard lock(gManagerMutex);
    if (gManager) return gManager;
    seams = gManagerSeams;
  }
  // The manager is built with the mutex released, because create and start call into much other
  // code. Two threads may therefore both build one; the first stored is returned to both, and the
  // other is destroyed after the lock is released, since made was declared before it.
  auto made = create(std::move(seams));
  std::lock_guard lock(gManagerMutex);
  if (!gManager) gManager = made;
  return gManager;
}

void VLMediaControllerDelegate::dispose() {
  // Declared before the lock so that it is destroyed after it: if this was the last reference, the
  // manager's destructor runs with the mutex free.
  std::shared_ptr<VLMediaControllerDelegate> gone;
  std::lock_guard lock(gManagerMutex);
  gone.swap(gManager);
}

std::shared_ptr<VLMediaControllerDelegate> VLMediaControllerDelegate::create(VLMediaControllerDelegateSeams seams) {
  fillManagerDefaults(seams);
  auto manager = std::make_shared<VLMediaControllerDelegate>(Key{}, std::move(seams));
  // Kept out of the constructor because weak_from_this gives an empty pointer until make_shared
  // has finished, and the observers would then never reach the manager.
  manager->start();
  return manager;
}

VLMediaControllerDelegate::VLMediaControllerDelegate(Key, VLMediaControllerDelegateSeams seams)
    : seams_(std::move(seams)), controller_(seams_.controller) {}

VLMediaControllerDelegate::~VLMediaControllerDelegate() {
  observers_.clear();
  cancelCameraSetup();
}

void VLMediaControllerDelegate::start() {
  writeKmsdkSettings(fnd::UserDefaults::standard(), fnd::Paths::caches(),
                     base::VLAppPreferences::sharedPreferences()->debugLogs(), isTablet());
  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  // The observers hold the manager weakly. A strong reference would keep it alive through its own
  // observers_, and the destructor that clears them would not run. Locking it in the block keeps
  // it alive while a notification is handled.
  std::weak_ptr<VLMediaControllerDelegate> weak = weak_from_this();
  auto on = [&](const char* name, std::function<void(VLMediaControllerDelegate&, const fnd::Notification&)> fn) {
    observers_.emplace_back(center, center.addObserver(name, nullptr, [weak, fn](const fnd::Notification& n) {
                              if (auto self = weak.lock()) fn(*self, n);
                            }));
  };
  on(kConnectorConnectedNotification, [](VLMediaControllerDelegate& m, const fnd::Notification&) { m.loginToVoice(); });
  on(kConnectorDisconnectedNotification,
     [](VLMediaControllerDelegate& m, const fnd::Notification&) { m.logoffVoice(); });
  on(fnd::kReachabilityChangedNotification,
     [](VLMediaControllerDelegate& m, const fnd::Notification& n) { m.networkChanged(n); });
  // Back in the foreground the call log is loaded again: a call that ended
  // or was missed meanwhile (the load after a call is skipped in the
  // background) reaches Recents now, not at the next sign-in.
  on(ui::kApplicationWillEnterForegroundNotification,
     [](VLMediaControllerDelegate& m, const fnd::Notification&) {
       if (m.controller_) m.controller_->refreshCallLogs(true);
     });
}

bool VLMediaControllerDelegate::isTablet() const { return ui::Device::current().isPad(); }

bool VLMediaControllerDelegate::isInBackground() const {
  return CallEnvironment::current().isApplicationInBackground();
}

// ---- settings ----

void VLMediaControllerDelegate::setVideoCallSettingsForNetwork(int network) {
  calls::setVideoCallSettingsForNetwork(fnd::UserDefaults::standard(), network, isTablet());
}

void VLMediaControllerDelegate::updateVideoCallSettings() {
  calls::updateVideoCallSettings(fnd::UserDefaults::standard(),
                                 (seams_.deviceFeatures() & widgets::kFeatureFrontCamera) != 0);
}

void VLMediaControllerDelegate::networkChanged(const fnd::Notification& n) {
  // A notification whose object is not a Reachability monitor is ignored, and the settings and the
  // monitor kept so far stay as they are.
  auto monitor = std::dynamic_pointer_cast<fnd::Reachability>(n.object);
  if (!monitor) return;
  videoSettings_.networkStatusChanged(fnd::UserDefaults::standard(), monitor->currentStatus(), isTablet());
  networkReachability_ = std::move(monitor);
}

// ---- voice login ----

void VLMediaControllerDelegate::loginToVoice() {
  // The delegate is set before the credentials, because the login they start comes back through
  // the mediaController callbacks below.
  controller_->setDelegate(shared_from_this());
  const std::string user = seams_.userName();
  fnd::Dict credentials;
  // This first step carries the user name in both fields. The cookies and the crumb hash are added
  // in mediaControllerWillCompleteLoginWithCredentials, once there is a challenge to answer.
  credentials.set("username", user);
  credentials.set("password", user);
  credentials.set("mpopResourceId", seams_.mpopResourceId());
  controller_->setLoginCredentials(credentials);
}

void VLMediaControllerDelegate::logoffVoice() {
  // Stops a waiting camera timer first, so it does not fire later and set a device on a controller
  // that has been shut down.
  cancelCameraSetup();
  controller_->shutdown();
}

void VLMediaControllerDelegate::mediaControllerWillCompleteLoginWithCredentials(KMediaController& controller,
                                                                               const fnd::Dict& credentials) {
  // The reply starts as a copy, so the entries the controller passed in go back to it along with
  // the new ones. A cookie value abc becomes "abc; path=/; domain=" followed by the configured
  // domain.
  fnd::Dict reply = credentials;
  const auto cookies = seams_.cookies();
  const std::string suffix = "; path=/; domain=" + seams_.cookieDomain;
  // A cookie the messenger login did not give is left out; the controller
  // then sends no reply and the SDK's own login time-out ends the attempt.
  if (auto k = cookieValue(cookies, "K")) reply.set("kCookie", *k + suffix);
  if (auto t = cookieValue(cookies, "T")) reply.set("tCookie", *t + suffix);
  const fnd::Value* challenge = credentials.find("challenge");
  const std::string* challengeText = challenge ? challenge->asString() : nullptr;
  reply.set("crumbHash", seams_.crumbHashWithChallenge(challengeText ? *challengeText : std::string()));
  controller.setLoginCredentials(reply);
}

void VLMediaControllerDelegate::mediaControllerDidCompleteLoginWithCredentials(KMediaController&,
                                                                              const fnd::Dict&) {
  if ((seams_.deviceFeatures() & widgets::kFeatureVideoRecording) == 0) return;
  // A repeated login replaces the waiting timer, so a quick reconnect starts the delay again and
  // does not leave two timers running.
  cancelCameraSetup();
  std::weak_ptr<VLMediaControllerDelegate> weak = weak_from_this();
  cameraTimer_ = fnd::RunLoop::main().performAfter(seams_.cameraSetupDelay, [weak] {
    if (auto self = weak.lock()) self->setupDefaultActiveCamera();
  });
}

void VLMediaControllerDelegate::mediaControllerDidFailWithError(KMediaController&, const fnd::ErrorPtr& error) {
  if (!error) return;
  if (error->domain() == kKMediaErrorDomain && error->code() == kKMediaErrorAuthenticationFailed) {
    // Copies the seam so the posted block needs no manager, and runs the refresh from the main
    // loop, after this callback has returned. Other errors are just logged.
    auto refresh = seams_.refreshCookies;
    fnd::RunLoop::main().perform([refresh] { refresh(); });
  }
  base::KMSessionLogger::sharedLogger()->logWithLevelWhere(
      1, "-[VLMediaControllerDelegate mediaController:didFailWithError:]",
      "KMSDK error " + error->localizedDescription());
}

void VLMediaControllerDelegate::mediaControllerStartingLocalVideoWithDimensions(KMediaController&, float width,
                                                                               float height) {
  // The size is kept even when no screen exists yet or the screen does not take this message. The
  // member is read directly, so this callback does not create a screen.
  localVideoSize_ = {width, height};
  if (callViewController_ && callViewController_->respondsToDidStartLocalVideoWithSize()) {
    callViewController_->didStartLocalVideoWithSize(width, height);
  }
}

// ---- cameras ----

void VLMediaControllerDelegate::setupDefaultActiveCamera() {
  // The engine is asked on a thread of its own (it may be slow); what it
  // found is applied on the main thread, where the controller lives.
  if (cameraThread_) return;
  std::weak_ptr<VLMediaControllerDelegate> weak = weak_from_this();
  cameraThread_ = fnd::Thread::start("camera setup", [weak] {
    KMediaDeviceList cameras = listVideoCameras();
    fnd::MainThread::post([weak, cameras = std::move(cameras)] {
      auto self = weak.lock();
      if (!self) return;
      // The handle is what turns away a second search in setupDefaultActiveCamera, so it is
      // cleared on the main thread before the result is applied. A later login can then search
      // again.
      self->cameraThread_.reset();
      self->applyCameras(cameras);
    });
  });
}

void VLMediaControllerDelegate::applyCameras(const KMediaDeviceList& cameras) {
  const Cameras found = frontAndBackCameras(ui::Device::current().profile(), cameras);
  // A search that misses a camera leaves the one found earlier in place. Without a front camera
  // the function stops after storing the back one, and neither the active camera nor the
  // controller's default changes.
  if (found.front) frontCamera_ = found.front;
  if (found.back) backCamera_ = found.back;
  if (!found.front) return;
  activeCamera_ = found.front;
  controller_->setDefaultVideoDevice(found.front);
}

void VLMediaControllerDelegate::cancelCameraSetup() {
  if (cameraTimer_) cameraTimer_->invalidate();
  cameraTimer_.reset();
  // A search already running ends on its own; its result finds no manager
  // or is applied as usual.
  cameraThread_.reset();
}

void VLMediaControllerDelegate::setupVideoCameraForCall() {
  // A call starts on the front camera even if flipCamera left the previous one on the back camera.
  // The default must be set before defaultDevices() is read below, or the call would get the old
  // device.
  if (frontCamera_ && frontCamera_ != activeCamera_) {
    controller_->setDefaultVideoDevice(frontCamera_);
    activeCamera_ = frontCamera_;
  }
  if (!activeCall_) return;
  activeCall_->setDevices(controller_->defaultDevices());
  // The preview is mirrored for the front camera alone. The first test matters when no camera is
  // known: two null pointers compare equal and would otherwise turn mirroring on.
  activeCall_->setMirrorPreview(activeCamera_ && activeCamera_ == frontCamera_);
}

void VLMediaControllerDelegate::flipCamera() {
  // With one camera there is nothing to turn to: the call keeps it.
  if (!frontCamera_ || !backCamera_) return;
  // Starting from the front camera, the first flip selects the back one with mirroring off, and
  // the second returns to the front with mirroring on. The controller's default device is not
  // changed, and without an active call just the choice is remembered.
  activeCamera_ = activeCamera_ == frontCamera_ ? backCamera_ : frontCamera_;
  if (activeCall_) activeCall_->setCameraDeviceMirrorPreview(activeCamera_, activeCamera_ == frontCamera_);
}

// ---- placing calls ----

CallConditions VLMediaControllerDelegate::conditions() const {
  // A snapshot of the facts that decideUserCall and decidePstnCall judge, so one attempt is
  // decided on one set of values.
  CallConditions c;
  c.networkAvailable = seams_.isNetworkAvailable();
  c.callActive = activeCall_ != nullptr;
  c.microphonePresent = !thereIsNoMicrophone();
  c.remoteFeatures = CallEnvironment::current().remoteFeatureBits();
  return c;
}

bool VLMediaControllerDelegate::thereIsNoMicrophone() const { return !controller_->isMicrophonePresent(); }

void VLMediaControllerDelegate::reportNoMicrophoneError() { seams_.reportError(noMicrophoneError()); }

void VLMediaControllerDelegate::reportPstnDisabledError() { seams_.reportError(pstnDisabledError()); }

void VLMediaControllerDelegate::makeVoiceCallFor(const std::string& remoteID) {
  // The raw ID is always passed as a value, even when empty, so calls made this way take the
  // branch with a local identity.
  makeVoiceCallForUsingIdentity(remoteID, seams_.myRawID());
}

void VLMediaControllerDelegate::makeVideoCallFor(const std::string& remoteID) {
  makeVideoCallForUsingIdentity(remoteID, seams_.myRawID());
}

void VLMediaControllerDelegate::makeVoiceCallForUsingIdentity(const std::string& remoteID,
                                                             const std::optional<std::string>& localID) {
  const CallDecision decision = decideUserCall(conditions(), remoteID);
  // A missing microphone is the one refusal shown to the user here; the others end the attempt
  // silently.
  if (decision == CallDecision::NoMicrophone) reportNoMicrophoneError();
  if (decision != CallDecision::Place) return;
  auto remote = KMediaIdentity::identityWithIdentifier(remoteID);
  auto call = localID ? controller_->startPCToPCCallUsingIdentityToUserWithIdentity(
                            KMediaIdentity::identityWithIdentifier(*localID), remote)
                      : controller_->startPCToPCCallToUserWithIdentity(remote);
  takeUpPlacedCall(call, false);
}

void VLMediaControllerDelegate::makeVideoCallForUsingIdentity(const std::string& remoteID,
                                                             const std::optional<std::string>& localID) {
  const CallConditions facts = conditions();
  // Checked ahead of the decision so that an attempt without a network leaves the stored video
  // settings untouched. With a network they are updated before the call starts, even if the
  // decision then refuses it.
  if (!facts.networkAvailable) return;
  updateVideoCallSettings();
  const CallDecision decision = decideUserCall(facts, remoteID);
  if (decision == CallDecision::NoMicrophone) reportNoMicrophoneError();
  if (decision != CallDecision::Place) return;
  auto remote = KMediaIdentity::identityWithIdentifier(remoteID);
  auto call = localID ? controller_->startVideoCallUsingIdentityToUserWithIdentity(
                            KMediaIdentity::identityWithIdentifier(*localID), remote, 0, nullptr)
                      : controller_->startVideoCallToUserWithIdentity(remote, 0, nullptr);
  takeUpPlacedCall(call, true);
}

void VLMediaControllerDelegate::makePstnCallFor(const std::string& number) {
  const PstnCallDecision d = decidePstnCall(conditions(), number);
  if (d.decision == CallDecision::PstnDisabled) reportPstnDisabledError();
  if (d.decision == CallDecision::NoMicrophone) reportNoMicrophoneError();
  if (d.decision != CallDecision::Place) return;
  // Dials the number that decidePstnCall returns with its decision, not the one passed in.
  takeUpPlacedCall(controller_->startPhoneCallToPhoneIdentity(KMediaIdentity::identityWithIdentifier(d.number)),
                   false);
}

void VLMediaControllerDelegate::takeUpPlacedCall(const KMediaCallPtr& call, bool video) {
  // Without a service the controller places nothing (and says so in the log).
  if (!call) return;
  // Must come first: setupVideoCameraForCall gives devices to activeCall_, and callViewController
  // makes no screen while it is null.
  activeCall_ = call;
  call->setDelegate(shared_from_this());
  if (video) setupVideoCameraForCall();
  if (auto screen = callViewController()) screen->showOutgoingCall();
  fnd::NotificationCenter::defaultCenter().post(kVLMediaControllerDelegateDidStartCallingNotification);
}

// ---- incoming calls ----

bool VLMediaControllerDelegate::doesDeviceSupportCall(const KMediaCallPtr& call) const {
  const int features = seams_.deviceFeatures();
  switch (call->callType()) {
    case KMediaCall::kTypeVoice:
    case KMediaCall::kTypePhone:
      return (features & widgets::kFeatureVoice) != 0;
    case KMediaCall::kTypeVideo:
      return (features & widgets::kFeatureVideo) != 0;
    default:
      // A call type not listed above counts as supported, so it is not declined for lack of a
      // device feature.
      return true;
  }
}

void VLMediaControllerDelegate::dismissAnyModalViewControllersAndHidekeyboard() {
  seams_.dismissAnyModalViewControllersAndHideKeyboard();
}

// Returns true when the call is taken up and false when it is null or declined. A call is declined
// while another is active or when the device lacks the feature for its type. In the background the
// ring tone is turned off and camera setup waits for continueIncomingCall.
bool VLMediaControllerDelegate::mediaControllerDidReceiveCall(KMediaController&, const KMediaCallPtr& call) {
  if (!call) return false;
  if (call->callType() == KMediaCall::kTypeVideo) updateVideoCallSettings();
  if (activeCall_ || !doesDeviceSupportCall(call)) {
    call->declineCall();
    return false;
  }
  dismissAnyModalViewControllersAndHidekeyboard();
  // Set before the screen is asked for, as in takeUpPlacedCall. From here until mediaCallFinished
  // a further incoming call is declined.
  activeCall_ = call;
  call->setDelegate(shared_from_this());
  const bool background = isInBackground();
  if (background) {
    call->disableRingTone();
  } else {
    setupVideoCameraForCall();
  }
  if (auto screen = callViewController()) screen->showIncomingCallInMode(background);
  fnd::NotificationCenter::defaultCenter().post(kVLMediaControllerDelegateDidStartCallingNotification);
  return true;
}

// Does the camera setup that was left out for a call received in the background, then lets the
// screen go on. It does nothing if the call has finished meanwhile.
void VLMediaControllerDelegate::continueIncomingCall() {
  if (!activeCall_) return;
  setupVideoCameraForCall();
  if (auto screen = callViewController()) screen->continueIncomingCall();
}

// Makes the screen at first use and then returns the same one until mediaCallFinished drops it.
// The result is null without an active call or a makeCallScreen seam, or when that seam returns
// none, so callers must test it.
KPMediaCallScreenPtr VLMediaControllerDelegate::callViewController() {
  if (!callViewController_ && seams_.makeCallScreen && activeCall_) {
    callViewController_ = seams_.makeCallScreen(activeCall_, isTablet());
    if (callViewController_) callViewController_->setCall(activeCall_);
  }
  return callViewController_;
}

// ---- call progress ----

void VLMediaControllerDelegate::mediaCallConnected(const KMediaCallPtr& call) {
  // A video call plays on the speaker before its screen shows the active
  // call, whose controls draw the speaker as it is.
  if (call && call->callType() == KMediaCall::kTypeVideo) call->playAudioOnSpeaker();
  if (auto screen = callViewController()) screen->startShowingActiveCall();
}

// Closes the screen but keeps the call and the screen object, which mediaCallFinished releases.
// Until then the manager still counts as busy.
void VLMediaControllerDelegate::mediaCallEnded(const KMediaCallPtr&) {
  if (auto screen = callViewController()) screen->dismiss();
  // Undoes the speaker routing that mediaCallConnected turned on for video calls; voice calls were
  // not routed there.
  if (activeCall_ && activeCall_->callType() == KMediaCall::kTypeVideo) activeCall_->stopPlayingAudioOnSpeaker();
  fnd::NotificationCenter::defaultCenter().post(kVLMediaControllerDelegateDidStopCallingNotification);
}

void VLMediaControllerDelegate::mediaCallFinished(const KMediaCallPtr&) {
  // Both are dropped together: a screen left behind would be returned by callViewController for
  // the next call while still showing this one.
  callViewController_.reset();
  activeCall_.reset();
  if (!isInBackground()) controller_->refreshCallLogs(true);
}

void VLMediaControllerDelegate::mediaCallPresentError(const KMediaCallPtr&, const fnd::ErrorPtr& error) {
  // The speaker is released before the error is reported. The call and its screen are left for
  // mediaCallEnded and mediaCallFinished to clear.
  if (activeCall_ && activeCall_->callType() == KMediaCall::kTypeVideo) activeCall_->stopPlayingAudioOnSpeaker();
  seams_.reportError(error);
}

}  // namespace calls
