// The application object: event hook, active-state notifications, status
// bar and device facts.
#include "ui/application.h"

#include <gtest/gtest.h>

#include "fnd/notification.h"
#include "support/ui_fixture.h"
#include "ui/control.h"

namespace ui {
namespace {

using testing::UiFixture;

class ApplicationTest : public UiFixture {};

TEST_F(ApplicationTest, EventHookSeesEveryEventBeforeDispatch) {
  std::vector<std::string> order;
  auto button = Control::create(Rect(0, 100, 100, 100));
  window->addSubview(button);
  // Targets are held weakly, so this owner has to stay alive through the tap; its value is never
  // used.
  auto owner = std::make_shared<int>(0);
  button->addTarget(std::weak_ptr<void>(owner), [&order](Control&, const Event*) { order.push_back("down"); },
                    kTouchDown);
  Application::shared().setEventHook([&order](const Event& e) {
    order.push_back(e.touches.front()->phase == TouchPhase::Began ? "hook-began" : "hook-other");
  });
  driver->tap(*button);
  // One tap makes two events, a touch that begins and one in a later phase. The hook logs both,
  // but the button listens for touch down alone, so "down" appears once, after the hook has seen
  // the first event.
  EXPECT_EQ(order, (std::vector<std::string>{"hook-began", "down", "hook-other"}));
}

TEST_F(ApplicationTest, ActiveStateNotificationsInOrder) {
  std::vector<std::string> seen;
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::vector<fnd::ObserverHandle> handles;
  // All four names feed one list, so the order between different notifications is checked too. The
  // handles stay in the vector to the end of the test, keeping the observers registered through
  // every change of state.
  for (const char* name : {kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
                           kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification})
    handles.emplace_back(center, center.addObserver(name, &Application::shared(),
                                                    [&seen](const fnd::Notification& n) { seen.push_back(n.name); }));
  Application& app = Application::shared();
  // Starting from active, going straight to the background posts two notifications, resign and
  // then enter background. Coming back posts two more, enter foreground and then become active. A
  // passing spell of Inactive posts one each way, without the background pair, which makes six in
  // all.
  app.setState(ApplicationState::Background);
  app.setState(ApplicationState::Active);
  app.setState(ApplicationState::Inactive);
  app.setState(ApplicationState::Active);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
                      kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification,
                      kApplicationWillResignActiveNotification, kApplicationDidBecomeActiveNotification}));
}

TEST_F(ApplicationTest, StatusBarFramesFollowOrientation) {
  Application& app = Application::shared();
  struct Row {
    InterfaceOrientation o;
    // Both rectangles stay in the coordinates of the upright 320 by 480 screen; turning the
    // interface moves the 20 point bar to another edge. LandscapeLeft puts it at x = 320 - 20 =
    // 300, leaving the content 300 wide from x = 0.
    Rect bar, content;
  } rows[] = {
      {InterfaceOrientation::Portrait, Rect(0, 0, 320, 20), Rect(0, 20, 320, 460)},
      {InterfaceOrientation::PortraitUpsideDown, Rect(0, 460, 320, 20), Rect(0, 0, 320, 460)},
      {InterfaceOrientation::LandscapeLeft, Rect(300, 0, 20, 480), Rect(0, 0, 300, 480)},
      {InterfaceOrientation::LandscapeRight, Rect(0, 0, 20, 480), Rect(20, 0, 300, 480)},
  };
  for (const Row& r : rows) {
    app.setStatusBarOrientation(r.o);
    EXPECT_EQ(app.statusBarFrame(), r.bar) << int(r.o);
    EXPECT_EQ(app.applicationFrame(), r.content) << int(r.o);
  }
  // The orientation is still LandscapeRight from the last row, yet with the bar hidden the content
  // takes the whole screen, read here through Screen instead of the application.
  app.setStatusBarHidden(true);
  EXPECT_EQ(Screen::main().applicationFrame(), Rect(0, 0, 320, 480));
}

TEST_F(ApplicationTest, DeviceProfilesGiveTheScreenSizes) {
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 320, 480));
  EXPECT_EQ(window->frame(), Rect(0, 0, 320, 480));
  EXPECT_FALSE(Device::current().isPad());
  Device::current().setProfile(DeviceProfile::tablet());
  EXPECT_TRUE(Device::current().isPad());
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 768, 1024));
  // A window made after the profile changed takes the tablet's size from the start.
  EXPECT_EQ(Window::create()->frame(), Rect(0, 0, 768, 1024));

  int posts = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Declared after the counter that its callback refers to, so it is destroyed first.
  fnd::ObserverHandle h(center, center.addObserver(kDeviceOrientationDidChangeNotification, nullptr,
                                                   [&posts](const fnd::Notification&) { ++posts; }));
  Device::current().setOrientation(DeviceOrientation::FaceUp);
  // Setting the orientation it already has posts nothing, so the count stays at 1.
  Device::current().setOrientation(DeviceOrientation::FaceUp);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(Device::current().orientation(), DeviceOrientation::FaceUp);
}

}  // namespace
}  // namespace ui
