/*
 * Sets up a media controller and its manager for tests, with the app and the SDK's surroundings
 * replaced by closures over the fixture's members. Tests change those members to steer the manager
 * and read the recorded screens, errors and notifications to check it. SDK events enter through
 * handleReport on the controller, which is why connect comes before report or incoming.
 * Environment, device profile and audio session are shared by the whole process, so TearDown puts
 * them back.
 */
#include "call_manager_fixture.h"

#include <algorithm>

#include "ui/device.h"
#include "ui/system_services.h"

namespace callmgrtest {

using calls::KMediaCall;

void CallManagerTest::SetUp() {
  sdk().reset();
  calls::CallEnvironment environment;
  // The closures read the members at each call, so a test can change a value halfway through and
  // have it seen at the next query.
  environment.isApplicationInBackground = [this] { return background_; };
  environment.remoteFeatureBits = [this] { return remoteFeatures_; };
  // Waiting for the SDK moves the manual clock instead of real time.
  environment.spinRunLoop = [this](fnd::Ms slice) {
    clock_.advance(slice);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  };
  // Installed before the controller and manager are created. The closures capture this fixture, so
  // they must not outlive it; TearDown resets the environment.
  calls::CallEnvironment::install(std::move(environment));
  // A device whose microphone is the audio session's input.
  savedProfile_ = ui::Device::current().profile();
  ui::DeviceProfile profile = ui::DeviceProfile::phone();
  profile.model = "iPod touch";
  ui::Device::current().setProfile(profile);
  // Set explicitly because the audio session is shared and setMicrophone may change it within a
  // test.
  ui::AudioSession::shared().setInputAvailableForTesting(true);
  ui::AudioSession::shared().overrideOutputAudioRoute(ui::AudioRouteOverride::None);

  controller_ = calls::KMediaController::create();
  controller_->setCallRecordLoader(loader_);
  calls::VLMediaControllerDelegateSeams seams;
  seams.controller = controller_;
  // Logs what was asked for, such as "tablet video". The screen it returns writes to the same list
  // as the modal dismissal below, so tests can check the order of the two.
  seams.makeCallScreen = [this](const calls::KMediaCallPtr& call, bool tablet) {
    screensMade_.push_back(std::string(tablet ? "tablet " : "phone ") +
                           (call->callType() == KMediaCall::kTypeVideo ? "video" : "voice"));
    return std::make_shared<RecordingCallScreen>(screen_);
  };
  seams.reportError = [this](const fnd::ErrorPtr& error) { errors_.push_back(error); };
  seams.dismissAnyModalViewControllersAndHideKeyboard = [this] { screen_.push_back("dismissModal"); };
  seams.myRawID = [] { return std::string("ann"); };
  seams.userName = [] { return std::string("ann"); };
  seams.cookies = [this] { return cookies_; };
  seams.crumbHashWithChallenge = [](std::string_view challenge) { return "hash(" + std::string(challenge) + ")"; };
  seams.refreshCookies = [this] { ++cookieRefreshes_; };
  seams.mpopResourceId = [] { return std::string("77"); };
  seams.isNetworkAvailable = [this] { return network_; };
  seams.deviceFeatures = [this] { return deviceFeatures_; };
  seams.cookieDomain = ".korvi.example";
  manager_ = calls::VLMediaControllerDelegate::create(std::move(seams));

  auto& center = fnd::NotificationCenter::defaultCenter();
  for (const char* name : {calls::kVLMediaControllerDelegateDidStartCallingNotification,
                           calls::kVLMediaControllerDelegateDidStopCallingNotification}) {
    observers_.emplace_back(center, center.addObserver(name, nullptr, [this](const fnd::Notification& n) {
                              posted_.push_back({n.name, 1});
                            }));
  }
}

void CallManagerTest::TearDown() {
  // Observers go first, so nothing posted during teardown is recorded. The manager is released
  // before the controller it was given, and the main loop runs while the environment is still
  // installed, so leftover work does not meet a reset one.
  observers_.clear();
  manager_.reset();
  controller_.reset();
  runMain();
  calls::CallEnvironment::reset();
  ui::AudioSession::shared().setInputAvailableForTesting(true);
  ui::Device::current().setProfile(savedProfile_);
}

void CallManagerTest::connect() {
  fnd::NotificationCenter::defaultCenter().post(calls::kConnectorConnectedNotification);
  // A failed ASSERT only leaves this helper; the calling test carries on unless it checks for the
  // failure itself.
  ASSERT_NE(controller_->nativeHandle(), nullptr);
}

// Goes straight into the controller, with no queue between. The service is the current native
// handle, so it is null if nothing has connected yet.
void CallManagerTest::report(int code, int status, void* session, std::string text) {
  calls::KMediaReport r;
  r.code = code;
  r.service = controller_->nativeHandle();
  r.status = status;
  r.session = session;
  r.text = std::move(text);
  controller_->handleReport(r);
}

void* CallManagerTest::incoming(const std::string& from, bool video, int kind) {
  // Session values are made-up addresses used only as identities: 0x7010, then 0x7020. The counter
  // is static, so they stay distinct across tests in one process. Pass the returned value to
  // report for later events of the same call.
  static uintptr_t next = 0x7000;
  void* session = reinterpret_cast<void*>(next += 0x10);
  calls::KMediaReport r;
  r.code = 7;
  r.service = controller_->nativeHandle();
  r.incomingSession = session;
  r.kind = kind;
  r.offeredVideo = video;
  r.text = from;
  controller_->handleReport(r);
  return session;
}

calls::KMediaCallPtr CallManagerTest::placeVoiceCall() {
  manager_->makeVoiceCallFor("bob");
  // Read straight after placing the call, without running the main loop in between.
  return manager_->activeCall();
}

void CallManagerTest::setMicrophone(bool present) { ui::AudioSession::shared().setInputAvailableForTesting(present); }

// Counts since SetUp. Only the two names observed there are recorded, so any other name gives 0.
int CallManagerTest::notifications(const char* name) const {
  return static_cast<int>(
      std::count_if(posted_.begin(), posted_.end(), [&](const auto& p) { return p.first == name; }));
}

}  // namespace callmgrtest
