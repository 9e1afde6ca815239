// A popover while the tablet turns through its four orientations: it stands
// upright in the interface, stays beside its anchor, is drawn there on the
// screen and takes taps there. The window has no root controller: its screen
// is turned by whoever shows it, as the application does.
#include <gtest/gtest.h>

#include <numbers>

#include "fnd/notification.h"
#include "support/ui_fixture.h"
#include "ui/alert_view.h"
#include "ui/button.h"
#include "ui/device.h"
#include "ui/popover_controller.h"
#include "ui/renderer.h"

namespace ui {
namespace {

// A green mark in the top left corner of a red view, and a blue button in
// its middle that counts taps.
class MarkedContent : public ViewController {
 public:
  void loadView() override {
    auto root = View::create(Rect(0, 0, 200, 150));
    root->setBackgroundColor(Color::rgb(1, 0, 0));
    mark = View::create(Rect(0, 0, 24, 24));
    mark->setBackgroundColor(Color::rgb(0, 1, 0));
    root->addSubview(mark);
    button = Button::create(Rect(70, 55, 60, 40));
    button->setBackgroundColor(Color::rgb(0, 0, 1));
    button->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleRightMargin | kFlexibleTopMargin |
                                kFlexibleBottomMargin);
    button->addTarget(
        std::weak_ptr<void>(shared_from_this()), [this](Control&, const Event*) { ++taps; }, kTouchUpInside);
    root->addSubview(button);
    setView(root);
  }
  std::shared_ptr<View> mark;
  std::shared_ptr<Button> button;
  int taps = 0;
};

// Where an interface point of the tablet's 768x1024 screen shows on the
// screen in each interface orientation (the status bar's edge is the top).
Point onScreen(InterfaceOrientation o, Point p) {
  switch (o) {
    case InterfaceOrientation::Portrait:
      return p;
    case InterfaceOrientation::PortraitUpsideDown:
      return {768 - p.x, 1024 - p.y};
    case InterfaceOrientation::LandscapeRight:
      return {p.y, 1024 - p.x};
    case InterfaceOrientation::LandscapeLeft:
      return {768 - p.y, p.x};
  }
  return p;
}

class PopoverTurn : public testing::UiFixture {
 protected:
  PopoverTurn() {
    Device::current().setProfile(DeviceProfile::tablet());
    window->setFrame(Screen::main().bounds());
    screen = View::create(window->bounds());
    screen->setBackgroundColor(Color::whiteColor());
    window->addSubview(screen);
    anchor = View::create(Rect(20, 30, 80, 34));
    screen->addSubview(anchor);
    // The screen follows the device as the application turns its screens:
    // the status bar first, then the view.
    auto& center = fnd::NotificationCenter::defaultCenter();
    turned = fnd::ObserverHandle(center, center.addObserver(kDeviceOrientationDidChangeNotification, nullptr,
                                                            [this](const fnd::Notification&) { follow(); }));
  }
  void follow() {
    const auto o = static_cast<InterfaceOrientation>(static_cast<int>(Device::current().orientation()));
    Application::shared().setStatusBarOrientation(o);
    const Rect area = window->bounds();
    screen->setTransform(Transform::rotation(interfaceTurn(o)));
    screen->setBounds(Rect(Point{}, isLandscape(o) ? Size{area.height(), area.width()} : area.size));
    screen->setCenter(area.center());
  }

  std::shared_ptr<View> screen, anchor;
  fnd::ObserverHandle turned;
};

TEST_F(PopoverTurn, ThePopoverFollowsTheFourOrientationsWhereItIsDrawnAndTapped) {
  auto content = std::make_shared<MarkedContent>();
  auto popover = PopoverController::create(content);
  popover->setContentSize({200, 150});
  popover->presentFromRect(anchor->bounds(), anchor, kPopoverArrowUp, false);
  driver->runUntilIdle();

  const struct {
    DeviceOrientation device;
    InterfaceOrientation interface;
    const char* png;
  } turns[] = {
      {DeviceOrientation::Portrait, InterfaceOrientation::Portrait, "popover_turn_portrait.png"},
      {DeviceOrientation::LandscapeLeft, InterfaceOrientation::LandscapeRight, "popover_turn_landscape_3.png"},
      {DeviceOrientation::PortraitUpsideDown, InterfaceOrientation::PortraitUpsideDown, "popover_turn_upside_down.png"},
      {DeviceOrientation::LandscapeRight, InterfaceOrientation::LandscapeLeft, "popover_turn_landscape_4.png"},
      {DeviceOrientation::Portrait, InterfaceOrientation::Portrait, "popover_turn_portrait_again.png"}};
  int taps = 0;
  for (const auto& t : turns) {
    SCOPED_TRACE(t.png);
    driver->rotate(t.device);
    ASSERT_EQ(Application::shared().statusBarOrientation(), t.interface);
    ASSERT_TRUE(popover->isPopoverVisible());

    // Upright in the interface: the content's top edge runs left to right
    // in the screen's interface coordinates, just below the anchor.
    const Point topLeft = content->view()->convertPointTo({0, 0}, screen.get());
    const Point topRight = content->view()->convertPointTo({200, 0}, screen.get());
    EXPECT_NEAR(topRight.x - topLeft.x, 200, 0.01);
    EXPECT_NEAR(topRight.y, topLeft.y, 0.01);
    EXPECT_EQ(popover->popoverArrowDirection(), kPopoverArrowUp);
    EXPECT_GT(topLeft.y, anchor->frame().maxY());
    EXPECT_LT(topLeft.y, anchor->frame().maxY() + 40);
    EXPECT_NEAR(topLeft.x + 100, anchor->frame().midX(), 100) << "beside the anchor";

    // Drawn there: the green mark's middle and the red beside it, found
    // where the interface shows on the screen in this orientation.
    ASSERT_TRUE(driver->snapshot(testing::outputPath(t.png)));
    const Image shot = Image::load(testing::outputPath(t.png));
    ASSERT_TRUE(shot);
    auto probe = [&](Point interfacePoint) {
      const Point p = onScreen(t.interface, interfacePoint);
      return shot.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
    };
    const Color mark = probe({topLeft.x + 12, topLeft.y + 12});
    EXPECT_GT(mark.g, 0.8);
    EXPECT_LT(mark.r, 0.2);
    const Color body = probe({topLeft.x + 40, topLeft.y + 12});
    EXPECT_GT(body.r, 0.8);
    EXPECT_LT(body.g, 0.2);

    // Tapped there: a touch where the button shows on the screen reaches it.
    ASSERT_TRUE(driver->tap(onScreen(t.interface, {topLeft.x + 100, topLeft.y + 75})));
    EXPECT_EQ(content->taps, ++taps);
  }
}

// An alert over the same screen stands upright in the interface too, in the
// middle of the interface, before and after a turn.
TEST_F(PopoverTurn, AnAlertStandsUprightInEachOrientation) {
  for (const auto device : {DeviceOrientation::LandscapeLeft, DeviceOrientation::PortraitUpsideDown,
                            DeviceOrientation::LandscapeRight, DeviceOrientation::Portrait}) {
    driver->rotate(device);
    const auto interface = Application::shared().statusBarOrientation();
    SCOPED_TRACE(static_cast<int>(interface));
    auto alert = AlertView::create("Incoming File Transfer", "bob offers photo.png", {}, "Decline", {"Accept"});
    alert->show();
    driver->runUntilIdle();
    auto check = [&] {
      const Rect b = alert->bounds();
      const Point topLeft = alert->convertPointTo(b.origin, screen.get());
      const Point topRight = alert->convertPointTo({b.maxX(), b.minY()}, screen.get());
      EXPECT_NEAR(topRight.x - topLeft.x, b.width(), 0.01);
      EXPECT_NEAR(topRight.y, topLeft.y, 0.01);
      const Point middle = alert->convertPointTo(b.center(), screen.get());
      EXPECT_NEAR(middle.x, screen->bounds().midX(), 1);
      EXPECT_NEAR(middle.y, screen->bounds().midY(), 1);
    };
    check();
    // Turned while it shows: it follows.
    driver->rotate(device == DeviceOrientation::Portrait ? DeviceOrientation::LandscapeLeft : DeviceOrientation::Portrait);
    check();
    ASSERT_TRUE(driver->clickAlertButton("Accept"));
    driver->rotate(device);
  }
}

}  // namespace
}  // namespace ui
