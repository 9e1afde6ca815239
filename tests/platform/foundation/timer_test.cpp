// Timers: one-shot and repeating on the manual clock, the loop they fire on,
// invalidation from another thread, and re-arming.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fnd/run_loop.h"
#include "fnd/thread.h"

using namespace fnd;
using namespace std::chrono_literals;

// Fires run-loop timers under a ManualClock and checks what ran. A typical test schedules with
// callbacks that write to captured locals, advances the clock, then calls runFor(Ms(0)) to give
// the main loop a turn before it looks at the results. The two worker tests use real time instead
// and wait on the loop itself. The main loop is shared by the whole program, so a timer should be
// spent or invalidated before the locals it captured go away.
TEST(Timer, ManualClockFiresTimersInDueOrder) {
  ManualClock clock;
  RunLoop::main().runFor(Ms(0));
  std::vector<int> fired;
  std::vector<std::shared_ptr<Timer>> timers;
  for (int ms : {300, 100, 200, 100}) {
    // ms is captured by value because the loop variable is gone by the time the callback runs;
    // fired outlives every turn of the loop here.
    timers.push_back(Timer::schedule(RunLoop::main(), Ms(ms), Ms(0), [&fired, ms](Timer&) { fired.push_back(ms); }));
  }
  // 99 is one short of the earliest delay. The next 1 ms lands exactly on 100, so a timer is due
  // at its deadline, not after it.
  clock.advance(Ms(99));
  RunLoop::main().runFor(Ms(0));
  EXPECT_TRUE(fired.empty());
  clock.advance(Ms(1));
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(fired, (std::vector<int>{100, 100}));
  clock.advance(Ms(1000));
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(fired, (std::vector<int>{100, 100, 200, 300}));
  for (auto& t : timers) EXPECT_FALSE(t->isValid());
}

TEST(Timer, TimersDueAtTheSameMomentFireInTheOrderTheyWereScheduled) {
  ManualClock clock;
  RunLoop::main().runFor(Ms(0));
  std::vector<std::string> fired;
  std::vector<std::shared_ptr<Timer>> timers;
  auto schedule = [&](const char* name, Ms delay) {
    timers.push_back(Timer::schedule(RunLoop::main(), delay, Ms(0), [&fired, name](Timer&) { fired.push_back(name); }));
  };
  schedule("a", Ms(50));
  schedule("b", Ms(50));
  // At 20 on the clock, c, d and e come due at 20 + 30 = 50, level with a and b, while early is
  // due at 20 + 10 = 30. Sorting by delay alone would wrongly put c ahead of a.
  clock.advance(Ms(20));
  schedule("c", Ms(30));      // due with a and b, scheduled after them
  schedule("early", Ms(10));  // due before them, scheduled last but one
  schedule("d", Ms(30));
  schedule("e", Ms(30));
  clock.advance(Ms(1000));  // everything is due in the same turn
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(fired, (std::vector<std::string>{"early", "a", "b", "c", "d", "e"}));
}

TEST(Timer, RepeatingTimerKeepsItsPeriodAndSkipsMissedOnes) {
  ManualClock clock;
  int ticks = 0;
  auto t = Timer::schedule(RunLoop::main(), Ms(10), Ms(10), [&](Timer&) { ++ticks; });
  for (int i = 0; i < 5; ++i) {
    clock.advance(Ms(10));
    RunLoop::main().runFor(Ms(0));
  }
  EXPECT_EQ(ticks, 5);
  clock.advance(Ms(95));  // a stall: missed periods fire once, not nine times
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(ticks, 6);
  // The clock stood at 50 after five ticks and is now at 145. The next firing is a full period
  // after the late one, at 155; keeping to the old grid would give 150 and 5 ms left.
  EXPECT_EQ(t->remainingMs(), 10);
  t->invalidate();
  clock.advance(Ms(100));
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(ticks, 6);
}

TEST(Timer, FiresOnTheLoopItWasScheduledOnEvenWhenCreatedOnAWorker) {
  std::atomic<bool> onMain{false}, fired{false};
  std::shared_ptr<Timer> timer;
  auto t = Thread::start("creator", [&] {
    timer = Timer::schedule(RunLoop::main(), Ms(1), Ms(0), [&](Timer&) {
      onMain = RunLoop::isMainThread();
      fired = true;
    });
  });
  // Joining first means timer is written and the creator thread has ended before the main loop
  // gets its turn.
  t->join();
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return fired.load(); }, 10s));
  EXPECT_TRUE(onMain.load());
}

TEST(Timer, WorkerLoopTimerFiresOnTheWorker) {
  std::atomic<bool> onWorker{false};
  auto t = Thread::start("worker", [&] {
    auto self = std::this_thread::get_id();
    auto timer = Timer::schedule(RunLoop::current(), Ms(2), Ms(0), [&](Timer&) {
      onWorker = std::this_thread::get_id() == self;
      // Stopping the loop lets run() return, so the thread body ends and join() below can finish.
      // Until then self stays alive for the callback that refers to it.
      RunLoop::current().stop();
    });
    RunLoop::current().run();
  });
  t->join();
  EXPECT_TRUE(onWorker.load());
}

TEST(Timer, InvalidateFromAnotherThreadWaitsForTheRunningCallback) {
  ManualClock clock;
  std::atomic<bool> entered{false}, release{false}, finished{false}, invalidated{false};
  auto timer = Timer::schedule(RunLoop::main(), Ms(5), Ms(5), [&](Timer&) {
    entered = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  auto other = Thread::start("invalidator", [&] {
    while (!entered) std::this_thread::yield();
    timer->invalidate();
    invalidated = true;
    EXPECT_TRUE(finished.load());
  });
  auto releaser = Thread::start("releaser", [&] {
    while (!entered) std::this_thread::yield();
    // Leaves time for an invalidate() that does not wait to return early, which the next check
    // would catch while the callback is still spinning.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(invalidated.load());
    release = true;
  });
  // Both helper threads must be running by now: the callback holds this thread inside runFor until
  // the releaser sets release.
  clock.advance(Ms(5));
  RunLoop::main().runFor(Ms(0));
  other->join();
  releaser->join();
  EXPECT_TRUE(invalidated.load());
  EXPECT_FALSE(timer->isValid());
}

TEST(Timer, SetFireAfterMovesTheNextFiringAlsoFromItsOwnCallback) {
  ManualClock clock;
  int fired = 0;
  auto t = Timer::schedule(RunLoop::main(), Ms(10), Ms(0), [&](Timer& self) {
    if (++fired == 1) self.setFireAfter(Ms(50));  // a one-shot re-armed from inside
  });
  // Replaces the first deadline of 10 with 30, so nothing fires at 10. The callback runs at 30 and
  // moves itself to 80; the second run does not re-arm, which leaves the timer invalid.
  t->setFireAfter(Ms(30));
  clock.advance(Ms(10));
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(fired, 0);
  clock.advance(Ms(20));
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(t->isValid());
  clock.advance(Ms(50));
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(t->isValid());
}

TEST(Timer, PerformAfterRunsOnceAndCanBeCancelled) {
  ManualClock clock;
  int a = 0, b = 0;
  // The returned timer is dropped at once and the block still runs, so the caller need not hold
  // it.
  RunLoop::main().performAfter(Ms(300), [&] { ++a; });
  auto cancelled = RunLoop::main().performAfter(Ms(300), [&] { ++b; });
  cancelled->invalidate();
  clock.advance(Ms(1000));
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
}

TEST(Timer, ManualClockMovesTheWallClockToo) {
  ManualClock clock(0, 1'000'000.0);
  EXPECT_DOUBLE_EQ(Clock::secondsSince1970(), 1'000'000.0);
  clock.advance(Ms(2 * 24 * 3600 * 1000LL));
  EXPECT_DOUBLE_EQ(Clock::secondsSince1970(), 1'000'000.0 + 2 * 24 * 3600);
  EXPECT_DOUBLE_EQ(Clock::secondsSince2001(), Clock::secondsSince1970() - kSecondsFrom1970To2001);
}
