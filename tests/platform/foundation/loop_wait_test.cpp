// Waiting on a run loop from outside it: how long the loop has nothing to do,
// and the wake observer that ends an outside wait when work arrives.
#include "fnd/loop_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace fnd;

namespace {

// Runs body on a thread of its own, whose loop nothing else uses.
void onFreshLoop(const std::function<void(RunLoop&)>& body) {
  std::thread t([&] { body(RunLoop::current()); });
  t.join();
}

}  // namespace

TEST(LoopWait, IdleLoopWaitsForItsNextTimerOnly) {
  onFreshLoop([](RunLoop& loop) {
    EXPECT_EQ(timeUntilWork(loop), std::nullopt);  // nothing at all: wait for an event
    auto later = loop.performAfter(Ms(60'000), [] {});
    auto sooner = loop.performAfter(Ms(30'000), [] {});
    auto wait = timeUntilWork(loop);
    ASSERT_TRUE(wait.has_value());
    EXPECT_GT(*wait, Ms(0));
    EXPECT_LE(*wait, Ms(30'000));
    loop.perform([] {});
    EXPECT_EQ(timeUntilWork(loop), Ms(0));
    loop.runFor(Ms(0));
    EXPECT_GT(timeUntilWork(loop), Ms(0));
    sooner->invalidate();
    later->invalidate();
    EXPECT_EQ(timeUntilWork(loop), std::nullopt);
  });
}

TEST(LoopWait, ManualClockBoundsNoRealWaitAndItsAdvanceWakes) {
  ManualClock clock;
  onFreshLoop([&](RunLoop& loop) {
    std::atomic<int> wakes{0};
    setWakeObserver(loop, [&] { ++wakes; });
    bool fired = false;
    auto timer = loop.performAfter(Ms(100), [&] { fired = true; });
    // Manual time only moves through advance(), which wakes the waiter.
    EXPECT_EQ(timeUntilWork(loop), std::nullopt);
    const int before = wakes.load();
    clock.advance(Ms(100));
    EXPECT_GT(wakes.load(), before);
    EXPECT_EQ(timeUntilWork(loop), Ms(0));
    loop.runFor(Ms(0));
    EXPECT_TRUE(fired);
    setWakeObserver(loop, {});
  });
}

TEST(LoopWait, WorkFromOtherThreadsCallsTheObserverOutsideTheLoopsLock) {
  onFreshLoop([](RunLoop& loop) {
    std::atomic<int> wakes{0};
    // The observer reads the loop: it would deadlock if the loop's lock were held.
    setWakeObserver(loop, [&] {
      (void)loop.pendingWork();
      ++wakes;
    });
    auto source = RunLoopSource::create([] {});
    source->attach(loop);
    std::shared_ptr<Timer> timer;
    struct Case {
      const char* what;
      std::function<void()> add;
    } cases[] = {
        {"a block", [&] { loop.perform([] {}); }},
        {"a signalled source", [&] { source->signal(); }},
        {"a timer", [&] { timer = loop.performAfter(Ms(50'000), [] {}); }},
        {"a timer moved", [&] { timer->setFireAfter(Ms(40'000)); }},
        {"a wake-up", [&] { loop.wakeUp(); }},
    };
    for (const Case& c : cases) {
      const int before = wakes.load();
      std::thread other(c.add);
      other.join();
      EXPECT_EQ(wakes.load(), before + 1) << c.what;
      loop.runFor(Ms(0));
    }
    timer->invalidate();
    source->invalidate();
    setWakeObserver(loop, {});
    const int before = wakes.load();
    loop.perform([] {});
    EXPECT_EQ(wakes.load(), before);  // removed
    loop.runFor(Ms(0));
  });
}

TEST(LoopWait, RepeatingTimerReArmsWithoutWakingTheWaiter) {
  ManualClock clock;
  onFreshLoop([&](RunLoop& loop) {
    std::atomic<int> wakes{0};
    int ticks = 0;
    auto timer = Timer::schedule(loop, Ms(10), Ms(10), [&](Timer&) { ++ticks; });
    setWakeObserver(loop, [&] { ++wakes; });
    for (int i = 1; i <= 3; ++i) {
      clock.advance(Ms(10));
      const int woken = wakes.load();
      loop.runFor(Ms(0));
      EXPECT_EQ(ticks, i);
      // Serving the tick puts the timer back without a wake of its own, so
      // an idle waiter sleeps until the next tick instead of spinning.
      EXPECT_EQ(wakes.load(), woken);
      EXPECT_EQ(timeUntilWork(loop), std::nullopt);
    }
    timer->invalidate();
    setWakeObserver(loop, {});
  });
}
