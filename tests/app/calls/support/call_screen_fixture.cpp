/*
 * Runs the real phone call screen under the call manager in virtual time. SetUp puts the shared
 * state into a known condition, installs an environment, window and application delegate, then
 * creates the controller and the manager, whose makeCallScreen seam builds the screen. Outgoing
 * calls enter through the manager and incoming ones as a report handed to the controller. Either
 * way the helpers then work on manager_->activeCall(), setting its status and letting the driver
 * run until the screen has caught up.
 */
#include "call_screen_fixture.h"

#include <algorithm>

#include "source_tree.h"
#include "ui/application.h"

namespace callscreentest {

using calls::KMediaCall;

MainViewDelegate::MainViewDelegate(std::shared_ptr<ui::Window> window) : window_(std::move(window)) {
  // Where the launch puts it: under the status bar, down to the screen's foot.
  main_ = ui::View::create(ui::Application::shared().applicationFrame());
  main_->setBackgroundColor(ui::Color::whiteColor());
  main_->setAccessibilityLabel("main view");
  window_->addSubview(main_);
}

// Index 0 puts the new view beneath whatever else the window holds, in the place the main view
// had. Null and the main view itself are ignored, so the window is not left without its main view
// by such a call.
void MainViewDelegate::replaceMainViewWith(const std::shared_ptr<ui::View>& view,
                                           const std::shared_ptr<ui::ViewController>&) {
  if (!view || view == main_) return;
  main_->removeFromSuperview();
  window_->insertSubviewAt(view, 0);
}

// A view with no superview is ignored, so restoring twice, or for a view that was not put up, does
// not insert the main view again.
void MainViewDelegate::restoreMainViewAfter(const std::shared_ptr<ui::View>& view) {
  if (!view || !view->superview()) return;
  view->removeFromSuperview();
  window_->insertSubviewAt(main_, 0);
}

void CallScreenTest::SetUp() {
  sdk().reset();
  ui::Application::shared().resetForTesting();
  calls::CallEnvironment environment;
  environment.isApplicationInBackground = [this] { return background_; };
  environment.remoteFeatureBits = [] { return 0xFFFFFFFFu; };
  // Stands in for a real wait: the manual clock moves by the whole slice at once, then the main
  // loop runs what is ready without blocking. Code that spins until a deadline therefore ends
  // without real time passing.
  environment.spinRunLoop = [this](fnd::Ms slice) {
    clock_.advance(slice);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  };
  calls::CallEnvironment::install(std::move(environment));
  savedProfile_ = ui::Device::current().profile();
  ui::Device::current().setProfile(ui::DeviceProfile::phone());
  ui::AudioSession::shared().setInputAvailableForTesting(true);
  ui::AudioSession::shared().overrideOutputAudioRoute(ui::AudioRouteOverride::None);
  notifications_ = std::make_shared<ui::RecordingLocalNotifications>();
  ui::LocalNotifications::install(notifications_);

  window_ = ui::Window::create();
  window_->makeKeyAndVisible();
  driver_ = std::make_unique<ui::TestDriver>(window_, clock_);
  appDelegate_ = std::make_shared<MainViewDelegate>(window_);
  base::setApplicationDelegate(appDelegate_);

  controller_ = calls::KMediaController::create();
  calls::VLMediaControllerDelegateSeams seams;
  seams.controller = controller_;
  seams.makeCallScreen = [this](const calls::KMediaCallPtr&, bool) -> calls::KPMediaCallScreenPtr {
    calls::VLMediaCallScreenSeams screenSeams;
    // manager_ is assigned only once create() has returned and is emptied in TearDown, so a screen
    // that asks outside that span gets null.
    screenSeams.activeCall = [this] { return manager_ ? manager_->activeCall() : nullptr; };
    screenSeams.flipCamera = [this] { ++flips_; };
    screenSeams.deviceFeatures = [this] { return deviceFeatures_; };
    return calls::VLMediaCallViewController::create(std::move(screenSeams));
  };
  seams.reportError = [](const fnd::ErrorPtr&) {};
  if (!defaultModalDismissal_) seams.dismissAnyModalViewControllersAndHideKeyboard = [] {};
  seams.myRawID = [] { return std::string("ann"); };
  seams.userName = [] { return std::string("ann"); };
  seams.cookies = [] { return std::optional<fnd::Dict>(fnd::Dict{{"K", "kval"}, {"T", "tval"}}); };
  seams.crumbHashWithChallenge = [](std::string_view) { return std::string("hash"); };
  seams.refreshCookies = [] {};
  seams.mpopResourceId = [] { return std::string("77"); };
  seams.isNetworkAvailable = [] { return true; };
  seams.deviceFeatures = [this] { return deviceFeatures_; };
  seams.cookieDomain = ".korvi.example";
  manager_ = calls::VLMediaControllerDelegate::create(std::move(seams));
}

void CallScreenTest::TearDown() {
  // The screen is taken from the manager before the manager and controller go. The loop then runs
  // while the window and application delegate still exist, so work already queued finds them in
  // place.
  if (manager_) manager_->setCallViewController(nullptr);
  manager_.reset();
  controller_.reset();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  base::setApplicationDelegate(nullptr);
  appDelegate_.reset();
  driver_.reset();
  window_.reset();
  ui::LocalNotifications::install(std::make_shared<ui::RecordingLocalNotifications>());
  ui::Application::shared().resetForTesting();
  ui::Proximity::shared().resetForTesting();
  // The installed environment's functions capture this fixture, so they have to be dropped before
  // it is destroyed.
  calls::CallEnvironment::reset();
  ui::Device::current().setProfile(savedProfile_);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
}

// Posting is enough to log in: the handle is checked straight after, with no turn of the main loop
// between. A failed ASSERT leaves only this helper, and the test that called it goes on.
void CallScreenTest::connect() {
  fnd::NotificationCenter::defaultCenter().post(calls::kConnectorConnectedNotification);
  ASSERT_NE(controller_->nativeHandle(), nullptr);
}

// Connects first if the controller has no native handle yet. A type other than video or phone is
// placed as a voice call.
calls::KMediaCallPtr CallScreenTest::placeCall(int type, const std::string& to) {
  if (!controller_->nativeHandle()) connect();
  if (type == KMediaCall::kTypeVideo) {
    manager_->makeVideoCallFor(to);
  } else if (type == KMediaCall::kTypePhone) {
    manager_->makePstnCallFor(to);
  } else {
    manager_->makeVoiceCallFor(to);
  }
  return manager_->activeCall();
}

calls::KMediaCallPtr CallScreenTest::incoming(const std::string& from, bool video) {
  if (!controller_->nativeHandle()) connect();
  // Each call needs its own session pointer. The static counter is raised before use, so the first
  // is 0x9010 and the next 0x9020, and it keeps counting across the tests of one process.
  static uintptr_t next = 0x9000;
  calls::KMediaReport r;
  r.code = 7;
  r.service = controller_->nativeHandle();
  r.incomingSession = reinterpret_cast<void*>(next += 0x10);
  r.kind = 1;
  r.offeredVideo = video;
  r.text = from;
  controller_->handleReport(r);
  return manager_->activeCall();
}

// Needs an active call, since the result of activeCall() is used unchecked.
void CallScreenTest::connectCall() {
  manager_->activeCall()->setStatus(KMediaCall::kStatusConnected);
  driver_->runUntilIdle();
}

void CallScreenTest::connectVideoCall(bool answered) {
  if (answered) {
    incoming("carol", true);
    // Lets the incoming screen come up first, as the tap needs an Accept button already on screen.
    driver_->runUntilIdle();
    ASSERT_TRUE(driver_->tapText("Accept"));
  } else {
    placeCall(KMediaCall::kTypeVideo);
    driver_->runUntilIdle();
  }
  connectCall();
}

void CallScreenTest::endCall() {
  // Holding the call here sends both statuses to the same object, even if the manager lets go of
  // it after the first.
  auto call = manager_->activeCall();
  call->setStatus(KMediaCall::kStatusEnded);
  call->setStatus(KMediaCall::kStatusFinished);
  driver_->runUntilIdle();
}

// Null when the manager has no screen or holds one of another class.
std::shared_ptr<calls::VLMediaCallViewController> CallScreenTest::screen() const {
  return std::dynamic_pointer_cast<calls::VLMediaCallViewController>(manager_->callViewController());
}

void CallScreenTest::jump(double seconds) {
  // Fractions count down to the millisecond: 2.5 moves the clock by 2500 ms in a single step, and
  // anything smaller than a millisecond is cut off.
  clock_.advance(fnd::Ms(static_cast<int64_t>(seconds * 1000)));
  driver_->runUntilIdle();
}

bool CallScreenTest::sdkCalled(const std::string& name) const { return !sdk().callsNamed(name).empty(); }

bool CallScreenTest::shows(const ui::View& view) const {
  // Matches by address, so another view with the same look or text does not count.
  return !driver_->onScreen([&](const ui::View& v) { return &v == &view; }).empty();
}

std::filesystem::path CallScreenTest::golden(const std::string& name) const {
  return testsupport::sourcePath("tests/app/calls/golden/" + name);
}

}  // namespace callscreentest
