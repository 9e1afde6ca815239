// The block timer on the manual clock: one-shot and repeating firings, an
// empty block, and what the timer keeps alive.
#include "widgets/kp_block_timer.h"

#include <gtest/gtest.h>

#include "fnd/clock.h"

namespace contacts {
namespace {

class BlockTimer : public ::testing::Test {
 protected:
  void advance(int ms) {
    clock.advance(fnd::Ms(ms));
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  fnd::ManualClock clock;
};

TEST_F(BlockTimer, OneShotRunsOnceAndLetsGoOfItsBlock) {
  int runs = 0;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched = token;
  auto timer = widgets::KPBlockTimer::scheduledTimerWithTimeIntervalRepeatsUsingBlock(1.8, false, [&runs, token] { ++runs; });
  token.reset();
  advance(1799);
  EXPECT_EQ(runs, 0);
  advance(1);
  EXPECT_EQ(runs, 1);
  advance(5000);
  EXPECT_EQ(runs, 1);
  // The caller still holds the timer, yet the block and what it captured are gone.
  EXPECT_TRUE(watched.expired());
}

TEST_F(BlockTimer, RepeatingRunsOnEveryFiringUntilInvalidated) {
  int runs = 0;
  auto timer = widgets::KPBlockTimer::scheduledTimerWithTimeIntervalRepeatsUsingBlock(5.0, true, [&runs] { ++runs; });
  for (int i = 0; i < 3; ++i) advance(5000);
  EXPECT_EQ(runs, 3);
  timer->invalidate();
  advance(20000);
  EXPECT_EQ(runs, 3);
}

TEST_F(BlockTimer, AnEmptyBlockFiresWithoutEffect) {
  auto once = widgets::KPBlockTimer::scheduledTimerWithTimeIntervalRepeatsUsingBlock(0.1, false, nullptr);
  auto again = widgets::KPBlockTimer::scheduledTimerWithTimeIntervalRepeatsUsingBlock(0.1, true, nullptr);
  advance(300);
  EXPECT_FALSE(once->isValid());
  EXPECT_TRUE(again->isValid());
  again->invalidate();
}

}  // namespace
}  // namespace contacts
