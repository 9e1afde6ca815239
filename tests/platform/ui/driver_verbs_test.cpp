// The test driver's verbs beyond touches: shakes, application state,
// reachability, taps by text, and popover placement seen through them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui_fixture.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/popover_controller.h"
#include "ui/text_field.h"

namespace ui {
namespace {

using testing::UiFixture;

// Drives the UI through the fixture's `driver` and checks the result in views, controls and posted
// notifications. Each test hangs its own views or popovers on the fixture's `window`, acts on
// them, then compares counters, recorded names or frames with the expected values. Device profile,
// notification center and forced reachability are reached through static calls, not the fixture,
// so the order of setup and cleanup matters in the tests that use them.
class DriverVerbs : public UiFixture {};

class ShakeCatcher : public View {
 public:
  using View::View;
  void motionEnded(const Event& e) override {
    // Other event types are ignored, so the count of 1 expected below stands for one motion event.
    if (e.type == Event::Type::Motion) ++shakes;
  }
  int shakes = 0;
};

TEST_F(DriverVerbs, ShakeReachesTheFirstResponderChain) {
  auto catcher = std::make_shared<ShakeCatcher>(Rect(0, 0, 320, 200));
  auto field = TextField::create(Rect(10, 10, 200, 30));
  catcher->addSubview(field);
  window->addSubview(catcher);
  // The catcher never becomes first responder itself, so it can count the shake only if the event
  // climbs from the field.
  field->becomeFirstResponder();
  driver->shake();  // the field passes it up to its superview
  EXPECT_EQ(catcher->shakes, 1);
}

TEST_F(DriverVerbs, AppStateAndReachabilityPostTheirNotifications) {
  std::vector<std::string> seen;
  auto& center = fnd::NotificationCenter::defaultCenter();
  fnd::ObserverHandle h(center, center.addObserver("", nullptr, [&](const fnd::Notification& n) {
    // One list takes both kinds of name, which lets the test compare order as well as content.
    if (n.name.find("Application") != std::string::npos || n.name == fnd::kReachabilityChangedNotification)
      seen.push_back(n.name);
  }));
  driver->setAppState(ApplicationState::Background);
  driver->setAppState(ApplicationState::Active);
  // Two state changes are expected to yield four notifications, and the vector comparison fails on
  // a missing, extra or reordered one.
  EXPECT_EQ(seen, (std::vector<std::string>{kApplicationWillResignActiveNotification,
                                            kApplicationDidEnterBackgroundNotification,
                                            kApplicationWillEnterForegroundNotification,
                                            kApplicationDidBecomeActiveNotification}));
  auto probe = fnd::Reachability::withHostName("example.com");
  probe->start();
  // Drops the four application names so that the size checked below counts reachability changes
  // alone.
  seen.clear();
  driver->setReachable(fnd::Reachability::NotReachable);
  driver->setReachable(fnd::Reachability::ReachableViaWWAN);
  EXPECT_EQ(probe->currentStatus(), fnd::Reachability::ReachableViaWWAN);
  EXPECT_EQ(seen.size(), 2u);
  probe->stop();
  // The forced status is static rather than held by the probe, so it is cleared here to keep it
  // from carrying over into later tests.
  fnd::Reachability::forceStatus(std::nullopt);
}

TEST_F(DriverVerbs, TapTextFindsButtonsAndLabelsInsideControls) {
  int taps = 0;
  auto button = Button::create(Rect(20, 100, 120, 40));
  button->setTitle("Send");
  button->addTarget(button, [&](Control&, const Event*) { ++taps; }, kTouchUpInside);
  window->addSubview(button);
  auto row = Control::create(Rect(0, 200, 320, 44));
  auto caption = Label::create(Rect(10, 10, 200, 20));
  caption->setText("Settings");
  row->addSubview(caption);
  // Adding 10 here against 1 for the button tells the two apart: one tap on each gives 11, while
  // two on the button would give 2.
  row->addTarget(row, [&](Control&, const Event*) { taps += 10; }, kTouchUpInside);
  window->addSubview(row);
  EXPECT_TRUE(driver->tapText("Send"));
  EXPECT_TRUE(driver->tapText("Settings"));
  EXPECT_FALSE(driver->tapText("Nowhere"));
  EXPECT_EQ(taps, 11);
  // Clipped away by a clipping ancestor: not on screen.
  auto clip = View::create(Rect(0, 300, 100, 20));
  clip->setClipsToBounds(true);
  // In the clip view's coordinates the label spans y 100 to 120, but the clip is only 20 high, so
  // no part of it shows.
  auto far = Label::create(Rect(0, 100, 80, 20));
  far->setText("Hidden below");
  clip->addSubview(far);
  window->addSubview(clip);
  EXPECT_TRUE(driver->onScreen([](const View& v) { return v.describeContents() == "Hidden below"; }).empty());
  // Unlike `onScreen`, `find` still returns the clipped label, which proves the empty result above
  // is due to visibility and not a missing view.
  EXPECT_EQ(driver->find([](const View& v) { return v.describeContents() == "Hidden below"; }).size(), 1u);
}

TEST_F(DriverVerbs, PopoverGoesOnTheFirstPermittedSideWithRoom) {
  Device::current().setProfile(DeviceProfile::tablet());
  // Must follow the profile change, since the window takes its size from the screen bounds.
  window->setFrame(Screen::main().bounds());
  auto content = std::make_shared<ViewController>();
  struct Case {
    Rect anchor;
    unsigned arrows;
    // The arrow points at the anchor, so the popover lies on the opposite side: the anchor at x 20
    // leaves too little room on its left for a width of 320, so the popover goes right with a left
    // arrow.
    unsigned chosen;
  } cases[] = {
      {Rect(100, 50, 40, 40), kPopoverArrowAny, kPopoverArrowUp},        // room below
      {Rect(100, 900, 40, 40), kPopoverArrowAny, kPopoverArrowDown},     // no room below
      {Rect(20, 400, 40, 40), kPopoverArrowLeft | kPopoverArrowRight, kPopoverArrowLeft},
      {Rect(700, 400, 40, 40), kPopoverArrowLeft | kPopoverArrowRight, kPopoverArrowRight},
  };
  for (const Case& c : cases) {
    auto popover = PopoverController::create(content);
    popover->setContentSize({320, 400});
    popover->presentFromRect(c.anchor, window, c.arrows, false);
    EXPECT_EQ(popover->popoverArrowDirection(), c.chosen) << toString(c.anchor);
    Rect box = popover->popoverView()->frame();
    EXPECT_TRUE(window->bounds().contains(box)) << toString(box);
    // Insetting the anchor by 1 lets the popover touch or barely overlap its edge without failing.
    EXPECT_FALSE(box.intersects(c.anchor.insetBy(1, 1))) << toString(box);
    EXPECT_EQ(content->view()->frame().size, (Size{320, 400}));
    // The same content controller is presented again in the next pass, so each popover is
    // dismissed first.
    popover->dismiss(false);
    EXPECT_FALSE(popover->popoverView());
  }
}

}  // namespace
}  // namespace ui
