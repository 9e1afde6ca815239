// Controls: touch-up-inside reaches live targets only, with the events of
// a touch's life.
#include "ui/control.h"

#include <gtest/gtest.h>

#include "support/ui_fixture.h"

namespace ui {
namespace {

using testing::UiFixture;

struct Target {
  int taps = 0;
  void tapped(Control&) { ++taps; }
};

class ControlTest : public UiFixture {
 protected:
  void SetUp() override {
    button = Control::create(Rect(100, 100, 80, 40));
    window->addSubview(button);
  }
  std::shared_ptr<Control> button;
};

TEST_F(ControlTest, TapReachesTheTarget) {
  auto target = std::make_shared<Target>();
  button->addTarget(target, &Target::tapped, kTouchUpInside);
  EXPECT_TRUE(driver->tap(*button));
  EXPECT_EQ(target->taps, 1);
  EXPECT_FALSE(button->isHighlighted());
  EXPECT_FALSE(driver->tap(Point{10, 10}) && target->taps != 1);
  EXPECT_EQ(target->taps, 1);
}

TEST_F(ControlTest, AReleasedTargetIsNeverCalled) {
  auto kept = std::make_shared<Target>();
  auto released = std::make_shared<Target>();
  int calls = 0;
  button->addTarget(kept, &Target::tapped, kTouchUpInside);
  button->addTarget(std::weak_ptr<void>(released), [&calls](Control&, const Event*) { ++calls; }, kTouchUpInside);
  EXPECT_EQ(button->allTargets().size(), 2u);
  released.reset();
  driver->tap(*button);
  EXPECT_EQ(kept->taps, 1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(button->allTargets().size(), 1u);
}

TEST_F(ControlTest, TouchLifeSendsItsEvents) {
  std::vector<unsigned> seen;
  auto owner = std::make_shared<int>(0);
  button->addTarget(std::weak_ptr<void>(owner), [&seen](Control&, const Event*) { seen.push_back(0); }, 0);
  for (unsigned e : {kTouchDown, kTouchDragInside, kTouchDragExit, kTouchDragOutside, kTouchUpInside,
                     kTouchUpOutside, kTouchCancel, kTouchDownRepeat})
    button->addTarget(std::weak_ptr<void>(owner), [&seen, e](Control&, const Event*) { seen.push_back(e); }, e);

  // Down inside, drag out, release outside: no touch-up-inside.
  int id = window->beginTouch({140, 120});
  EXPECT_TRUE(button->isHighlighted());
  window->moveTouch(id, {140, 125});
  window->moveTouch(id, {300, 300});
  EXPECT_FALSE(button->isHighlighted());
  window->endTouch(id);
  EXPECT_EQ(seen, (std::vector<unsigned>{kTouchDown, kTouchDragInside, kTouchDragExit, kTouchDragOutside,
                                         kTouchUpOutside}));

  // Cancelled by the system.
  seen.clear();
  id = window->beginTouch({140, 120});
  window->cancelTouch(id);
  EXPECT_EQ(seen, (std::vector<unsigned>{kTouchDown, kTouchCancel}));
  EXPECT_FALSE(button->isHighlighted());

  // A quick second tap in place counts as a repeat.
  seen.clear();
  driver->tap(*button);
  driver->tap(*button);
  EXPECT_EQ(seen, (std::vector<unsigned>{kTouchDown, kTouchUpInside, kTouchDown, kTouchDownRepeat, kTouchUpInside}));
}

TEST_F(ControlTest, DisabledControlSwallowsTouches) {
  auto target = std::make_shared<Target>();
  button->addTarget(target, &Target::tapped, kTouchUpInside);
  button->setEnabled(false);
  EXPECT_TRUE(driver->tap(*button));  // it is still the view hit
  EXPECT_EQ(target->taps, 0);
  EXPECT_EQ(button->state(), unsigned(kStateDisabled));
}

TEST_F(ControlTest, ActionMayRemoveTheControl) {
  auto owner = std::make_shared<int>(0);
  int after = 0;
  button->addTarget(std::weak_ptr<void>(owner), [this](Control& c, const Event*) {
    c.removeFromSuperview();
    button.reset();
  }, kTouchUpInside);
  button->addTarget(std::weak_ptr<void>(owner), [&after](Control&, const Event*) { ++after; }, kTouchUpInside);
  auto weak = std::weak_ptr<Control>(button);
  driver->tap(*button);
  EXPECT_EQ(after, 1);  // the actions of the same event still run
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace ui
