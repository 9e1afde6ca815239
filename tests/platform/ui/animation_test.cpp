// Animations: values apply at once, completions fire after delay plus
// duration in virtual time.
#include "ui/animation.h"

#include <gtest/gtest.h>

#include "support/ui_fixture.h"

namespace ui {
namespace {

using testing::UiFixture;

class AnimationTest : public UiFixture {};

TEST_F(AnimationTest, CompletionFiresAfterItsDurationInVirtualTime) {
  auto v = View::create(Rect(0, 0, 10, 10));
  window->addSubview(v);
  bool done = false;
  // Storing the flag rather than plain true makes the last check on it cover two things: that the
  // completion ran and that it reported the animation as finished.
  Animation::animate(0.3, [&] { v->setAlpha(0); }, [&](bool finished) { done = finished; });
  EXPECT_EQ(v->alpha(), 0);  // the final value, at once
  ASSERT_EQ(Animation::running().size(), 1u);
  // Stops just short of 0.3 seconds, then passes it at 0.31, so the test does not hang on
  // comparing times for exact equality.
  driver->advance(0.29);
  EXPECT_FALSE(done);
  driver->advance(0.02);
  EXPECT_TRUE(done);
  EXPECT_TRUE(Animation::running().empty());
}

TEST_F(AnimationTest, DelayAddsToTheDuration) {
  bool done = false;
  Animation::animate(0.5, 1.0, AnimationCurve::Linear, [] {}, [&](bool) { done = true; });
  // The two times add up to 1.5 seconds: nothing yet at 1.49, done at 1.51.
  driver->advance(1.49);
  EXPECT_FALSE(done);
  driver->advance(0.02);
  EXPECT_TRUE(done);
}

TEST_F(AnimationTest, BeginCommitCallsDidStopWithTheName) {
  std::vector<std::string> stopped;
  Animation::begin("slideIn");
  Animation::setDuration(1.0);
  Animation::setDidStop([&](const std::string& name, bool) { stopped.push_back(name); });
  // Blocks nest: the duration and callback set from here on belong to the inner block and must not
  // replace those of "slideIn". Each commit closes the innermost open block.
  Animation::begin("inner");
  Animation::setDuration(0.1);
  Animation::setDidStop([&](const std::string& name, bool) { stopped.push_back(name); });
  Animation::commit();
  EXPECT_TRUE(Animation::isInsideBlock());
  Animation::commit();
  EXPECT_FALSE(Animation::isInsideBlock());
  EXPECT_EQ(Animation::running().size(), 2u);
  // 0.2 seconds is past the inner block's 0.1 but short of the outer's 1.0; the next step brings
  // the total to 1.2.
  driver->advance(0.2);
  EXPECT_EQ(stopped, std::vector<std::string>{"inner"});
  driver->advance(1);
  EXPECT_EQ(stopped, (std::vector<std::string>{"inner", "slideIn"}));
}

TEST_F(AnimationTest, DisabledAnimationsCompleteOnTheNextTurn) {
  Animation::setEnabled(false);
  bool done = false;
  Animation::animate(5, [] {}, [&](bool) { done = true; });
  EXPECT_FALSE(done);  // never synchronously
  driver->runUntilIdle();
  EXPECT_TRUE(done);
  // The switch is static, shared by the whole process, so it is put back before the test ends.
  Animation::setEnabled(true);
}

}  // namespace
}  // namespace ui
