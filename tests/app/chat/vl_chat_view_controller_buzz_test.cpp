// Shaking the phone buzzes the other side at most once every 30 seconds.
#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "support/chat_screen_fixture.h"
#include "ui/alert_view.h"
#include "ui/event.h"

namespace chat {
namespace {

using testing::ChatScreenTest;

ui::Event aShake() {
  ui::Event e;
  e.type = ui::Event::Type::Motion;
  return e;
}

size_t rateLimitAlerts() {
  size_t n = 0;
  for (const auto& alert : ui::AlertView::visibleAlerts())
    if (alert->title() == "BUZZ Rate Limit Reached") ++n;
  return n;
}

TEST_F(ChatScreenTest, ShakesWithinThirtySecondsSendOneBuzzAndWarnOnce) {
  auto screen = show();
  screen->motionEnded(aShake());
  EXPECT_EQ(sent, std::vector<std::string>{"im:<ding>"});
  EXPECT_EQ(rateLimitAlerts(), 0u);
  clock.advance(fnd::Ms(10'000));
  screen->motionEnded(aShake());
  EXPECT_EQ(sent.size(), 1u);
  ASSERT_EQ(rateLimitAlerts(), 1u);
  EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->message(), "You can only BUZZ your contacts once every 30 seconds.");
  ui::AlertView::dismissAllForTesting();
  clock.advance(fnd::Ms(10'000));
  screen->motionEnded(aShake());
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(rateLimitAlerts(), 0u);
}

TEST_F(ChatScreenTest, TheBuzzIntervalIsStrictlyMoreThanThirtySeconds) {
  struct Case {
    int64_t afterMs;
    size_t buzzes;
  };
  for (const Case c : {Case{30'000, 1}, Case{30'001, 2}}) {
    SCOPED_TRACE(c.afterMs);
    sent.clear();
    lastBuzz.reset();
    auto screen = show();
    screen->motionEnded(aShake());
    clock.advance(fnd::Ms(c.afterMs));
    screen->motionEnded(aShake());
    EXPECT_EQ(sent.size(), c.buzzes);
    ui::AlertView::dismissAllForTesting();
  }
}

TEST_F(ChatScreenTest, OnlyAShakeWithBuzzingOnCounts) {
  struct Case {
    const char* name;
    bool shake;
    bool on;
  };
  for (const Case c : {Case{"touch event", false, true}, Case{"buzzing off", true, false}}) {
    SCOPED_TRACE(c.name);
    shakeOn = c.on;
    auto screen = show();
    ui::Event e = aShake();
    if (!c.shake) e.type = ui::Event::Type::Touches;
    screen->motionEnded(e);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(lastBuzz);
  }
}

// The last buzz is the user's, not the screen's: another conversation's
// screen is held to the same limit.
TEST_F(ChatScreenTest, TheBuzzLimitSpansConversations) {
  lastBuzz = fnd::Date{fnd::Clock::secondsSince2001() - 5};
  auto screen = show();
  screen->motionEnded(aShake());
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(rateLimitAlerts(), 1u);
}

}  // namespace
}  // namespace chat

namespace chat {
namespace {

// The device shaken while the conversation shows (through the window, as
// the window host and the test driver deliver it) buzzes; once the screen
// has gone, a shake does nothing.
TEST_F(ChatScreenTest, AShakeOfTheDeviceReachesTheShownConversation) {
  auto screen = show();
  driver->shake();
  EXPECT_EQ(sent, std::vector<std::string>{"im:<ding>"});
  screen->viewWillDisappear(false);
  clock.advance(fnd::Ms(40'000));
  driver->shake();
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace chat
