// Long-press and swipe recognisers over a view's touches, in virtual time.
#include "ui/gesture_recognizer.h"

#include <gtest/gtest.h>

#include "support/ui_fixture.h"
#include "ui/control.h"

namespace ui {
namespace {

using testing::UiFixture;

// A control that records which touch calls reached it.
class RecordingControl : public Control {
 public:
  using Control::Control;
  // Holds the calls in order of arrival. Moves are not recorded, so a touch that runs its course
  // leaves "began", "ended" however far it travelled.
  std::vector<std::string> calls;
  void touchesBegan(const std::vector<Touch*>& t, const Event& e) override {
    // Each override logs first and then passes the touches on to Control, which has to see them
    // for the touch-up-inside counted in upInside to fire.
    calls.push_back("began");
    Control::touchesBegan(t, e);
  }
  void touchesEnded(const std::vector<Touch*>& t, const Event& e) override {
    calls.push_back("ended");
    Control::touchesEnded(t, e);
  }
  void touchesCancelled(const std::vector<Touch*>& t, const Event& e) override {
    calls.push_back("cancelled");
    Control::touchesCancelled(t, e);
  }
};

// gtest builds a new fixture for each test, so the call log and upInside start empty every time.
class RecognizerTest : public UiFixture {
 protected:
  void SetUp() override {
    // The frame spans x 50 to 250 and y 50 to 150, so its middle is the window point (150, 100)
    // that several tests touch directly.
    view = std::make_shared<RecordingControl>(Rect(50, 50, 200, 100));
    window->addSubview(view);
    view->addTarget(std::weak_ptr<void>(owner), [this](Control&, const Event*) { ++upInside; }, kTouchUpInside);
  }
  std::shared_ptr<RecordingControl> view;
  // Keeps the weak targets alive for the whole test. Only its lifetime matters; the number is
  // never read.
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  int upInside = 0;
};

TEST_F(RecognizerTest, LongPressCancelsTheViewsTouches) {
  auto press = LongPressGestureRecognizer::create();
  std::vector<GestureState> states;
  press->addTarget(std::weak_ptr<void>(owner), [&states](GestureRecognizer& g) { states.push_back(g.state()); });
  view->addGestureRecognizer(press);

  int id = window->beginTouch({150, 100});
  // The two advances bracket the moment of recognition: nothing at 0.49 s, Began by 0.51 s.
  driver->advance(0.49);
  EXPECT_TRUE(states.empty());
  driver->advance(0.02);
  EXPECT_EQ(states, std::vector<GestureState>{GestureState::Began});
  // The view heard the touch begin, then its cancellation; never its end.
  EXPECT_EQ(view->calls, (std::vector<std::string>{"began", "cancelled"}));
  window->endTouch(id);
  EXPECT_EQ(states, (std::vector<GestureState>{GestureState::Began, GestureState::Ended}));
  EXPECT_EQ(view->calls, (std::vector<std::string>{"began", "cancelled"}));
  EXPECT_EQ(upInside, 0);  // no touch-up-inside after a long press
  EXPECT_EQ(press->state(), GestureState::Possible);  // ready for the next
}

TEST_F(RecognizerTest, ShortPressOrMovingAwayIsNoLongPress) {
  auto press = LongPressGestureRecognizer::create();
  int actions = 0;
  press->addTarget(std::weak_ptr<void>(owner), [&actions](GestureRecognizer&) { ++actions; });
  view->addGestureRecognizer(press);
  driver->tap(*view);
  // A second more would bring out a press still pending after the tap.
  driver->advance(1);
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(upInside, 1);

  int id = window->beginTouch({150, 100});
  // The 20 points fail the press, but x 170 is still within the view, so the release counts as a
  // second touch-up-inside.
  window->moveTouch(id, {170, 100});  // beyond the allowed 10 points
  driver->advance(1);
  window->endTouch(id);
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(upInside, 2);
  // The driver's long press is recognised.
  EXPECT_TRUE(driver->longPress(*view));
  EXPECT_EQ(actions, 2);
}

TEST_F(RecognizerTest, AReleasedRecognizerTargetIsNotCalled) {
  auto press = LongPressGestureRecognizer::create();
  // Separate from the fixture's owner so that it can die while the recogniser is still attached.
  auto target = std::make_shared<int>(0);
  int actions = 0;
  press->addTarget(std::weak_ptr<void>(target), [&actions](GestureRecognizer&) { ++actions; });
  view->addGestureRecognizer(press);
  // This was the only strong reference: the action captures just the count, so the weak target
  // expires here.
  target.reset();
  driver->longPress(*view);
  EXPECT_EQ(actions, 0);
}

TEST_F(RecognizerTest, SwipeRecognisesItsDirectionsOnly) {
  auto swipe = SwipeGestureRecognizer::create(kSwipeLeft | kSwipeRight);
  std::vector<unsigned> seen;
  swipe->addTarget(std::weak_ptr<void>(owner), [&seen](GestureRecognizer& g) {
    // The cast holds because this action is added to the swipe recogniser alone.
    seen.push_back(static_cast<SwipeGestureRecognizer&>(g).recognizedDirection());
  });
  view->addGestureRecognizer(swipe);
  driver->swipe(*view, kSwipeRight);
  driver->swipe(*view, kSwipeLeft);
  driver->swipe(*view, kSwipeUp);
  driver->swipe(*view, kSwipeRight, 30);  // too short
  EXPECT_EQ(seen, (std::vector<unsigned>{kSwipeRight, kSwipeLeft}));
  // Recognised swipes cancelled the control's touch: only the failed ones ended.
  EXPECT_EQ(std::count(view->calls.begin(), view->calls.end(), "cancelled"), 2);
  // The upward swipe and the 30-point one are the two that ended.
  EXPECT_EQ(std::count(view->calls.begin(), view->calls.end(), "ended"), 2);
}

TEST_F(RecognizerTest, SlowSwipeFails) {
  auto swipe = SwipeGestureRecognizer::create(kSwipeRight);
  int actions = 0;
  swipe->addTarget(std::weak_ptr<void>(owner), [&actions](GestureRecognizer&) { ++actions; });
  view->addGestureRecognizer(swipe);
  int id = window->beginTouch({60, 100});
  // The wait comes before the move, so the 140 points to the right, well over the 30 that were too
  // short above, arrive too late.
  driver->advance(0.6);
  window->moveTouch(id, {200, 100});
  window->endTouch(id);
  EXPECT_EQ(actions, 0);
}

TEST_F(RecognizerTest, RecognizerOnAnAncestorSeesTheTouch) {
  auto press = LongPressGestureRecognizer::create();
  int actions = 0;
  press->addTarget(std::weak_ptr<void>(owner), [&actions](GestureRecognizer&) { ++actions; });
  window->addGestureRecognizer(press);
  driver->longPress(*view);
  EXPECT_EQ(actions, 2);  // began and ended
  EXPECT_EQ(view->calls, (std::vector<std::string>{"began", "cancelled"}));
  // The window outlives this body, while the action refers to the local count.
  window->removeGestureRecognizer(*press);
}

TEST_F(RecognizerTest, WindowGoneWhileALongPressIsPending) {
  auto press = LongPressGestureRecognizer::create();
  int actions = 0;
  press->addTarget(std::weak_ptr<void>(owner), [&actions](GestureRecognizer&) { ++actions; });
  view->addGestureRecognizer(press);
  window->beginTouch({150, 100});
  window.reset();  // the view lives on, its window and touch do not
  // With the driver gone too, the test moves the clock itself. 600 ms is past the 0.51 s by which
  // a held press begins, and the run loop's turn then gives any timer left behind its chance to
  // fire.
  driver.reset();
  clock.advance(fnd::Ms(600));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(press->state(), GestureState::Possible);
}

}  // namespace
}  // namespace ui
