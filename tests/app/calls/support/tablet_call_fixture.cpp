/*
 * Puts the tablet's voice and video call screens on top of the call manager fixture. SetUp adds a
 * tablet profile, a window with a host view controller, and an application delegate built on that
 * host. It then installs the screens' seams and connects, so tests start logged in. Calls are made
 * through the manager, and the screens are either presented by it or built directly for a given
 * call.
 */
#include "tablet_call_fixture.h"

#include "source_tree.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui_fixture.h"

namespace tabletcalltest {

void TabletCallTest::SetUp() {
  // The base comes first because the driver below uses its clock and connect() needs its manager.
  CallManagerTest::SetUp();
  ui::Application::shared().resetForTesting();
  ui::DeviceProfile tablet = ui::DeviceProfile::tablet();
  // Turns on all three camera flags, so tests do not depend on what the stock tablet profile says
  // about them.
  tablet.hasCamera = tablet.cameraRecordsMovies = tablet.hasFrontCamera = true;
  ui::Device::current().setProfile(tablet);
  ui::AudioSession::shared().setInputAvailableForTesting(true);
  localNotifications = std::make_shared<ui::RecordingLocalNotifications>();
  ui::LocalNotifications::install(localNotifications);

  window = ui::Window::create(ui::Screen::main().bounds());
  window->makeKeyAndVisible();
  driver = std::make_unique<ui::TestDriver>(window, clock_);
  host = std::make_shared<ui::ViewController>();
  host->view()->setFrame(window->bounds());
  host->view()->setBackgroundColor(ui::Color::black());
  window->addSubview(host->view());
  appDelegate = std::make_shared<PresentingDelegate>(host);
  base::setApplicationDelegate(appDelegate);

  calls::KPCallScreenSeams seams;
  seams.callerLook = [](const std::string& id) {
    calls::KPCallerLook look;
    if (id == "bob") {
      look.name = "Bob Lee";
      look.picture = ui::testing::drawnPortrait(ui::Color::rgb(0.3, 0.5, 0.8));
    }
    return look;
  };
  seams.availabilityIcon = [](const std::string&) { return ui::Image::named("availability_indicator_available.png"); };
  seams.flipCamera = [this] { ++flips; };
  calls::installTabletCallScreenSeams(seams);
  connect();
}

void TabletCallTest::TearDown() {
  // Finishes a call left open by the test while the host and delegate still exist, then runs the
  // work that this queues.
  if (auto call = manager_->activeCall()) call->setStatus(calls::KMediaCall::kStatusFinished);
  runMain();
  // The installed seams capture this fixture, so empty ones replace them before it goes away.
  calls::installTabletCallScreenSeams({});
  base::setApplicationDelegate(nullptr);
  host.reset();
  driver.reset();
  window.reset();
  ui::Application::shared().resetForTesting();
  CallManagerTest::TearDown();
}

calls::KMediaCallPtr TabletCallTest::incomingCall(const std::string& from, bool video) {
  incoming(from, video);
  auto call = manager_->activeCall();
  // Moves the new call on to the calling status, which the report alone is not relied on to do.
  // Null is returned if the manager took no call.
  if (call) call->setStatus(calls::KMediaCall::kStatusCalling);
  return call;
}

calls::KMediaCallPtr TabletCallTest::placedCall(int type) {
  if (type == calls::KMediaCall::kTypeVideo) {
    manager_->makeVideoCallFor("bob");
  } else {
    manager_->makeVoiceCallFor("bob");
  }
  auto call = manager_->activeCall();
  // Forces the type asked for, since every type but video is placed as a voice call. With
  // kTypePhone, bob is called by voice and the call is then marked as a phone call.
  if (call) call->setCallType(type);
  return call;
}

// Builds a new screen on each use, apart from any the manager presents. The result is null if the
// call's type leads to another class of screen.
std::shared_ptr<calls::KPVoiceCallViewController> TabletCallTest::voiceScreen(const calls::KMediaCallPtr& call) {
  return std::dynamic_pointer_cast<calls::KPVoiceCallViewController>(calls::makeTabletCallScreen(call));
}

std::shared_ptr<calls::KPVideoCallViewController> TabletCallTest::videoScreen(const calls::KMediaCallPtr& call) {
  return std::dynamic_pointer_cast<calls::KPVideoCallViewController>(calls::makeTabletCallScreen(call));
}

bool TabletCallTest::presented(ui::ViewController& screen) const {
  // isViewLoaded() is asked before view(), so the check does not request the view of a screen that
  // has not loaded it.
  return host->modalViewController().get() == &screen && screen.isViewLoaded() && screen.view()->window();
}

void TabletCallTest::landscape() {
  ui::Application::shared().setStatusBarOrientation(ui::InterfaceOrientation::LandscapeRight);
}

bool TabletCallTest::looksLike(const std::string& name) {
  // Pending work and animations settle first, so the picture does not depend on when it is taken.
  // The same name serves for the output and the golden image.
  driver->runUntilIdle();
  return driver->snapshotMatches(ui::testing::outputPath(name),
                                 testsupport::sourcePath("tests/app/calls/golden/" + name));
}

}  // namespace tabletcalltest
