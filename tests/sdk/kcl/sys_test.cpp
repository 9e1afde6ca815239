// System primitives: events, the recursive lock, threads, main-loop timers,
// clocks and compare-and-swap.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "kcl/sys/sync.h"
#include "kcl/sys/system.h"
#include "kcl/sys/thread.h"
#include "kcl/sys/timer.h"
#include "support/log_capture.h"

namespace {

// Exercises each primitive on objects local to the test. Where a second thread takes part, a join,
// an end event or a polled atomic orders its work before the checks, with this limit bounding the
// poll. The timer and time stamp tests replace real time with a manual clock, and the timer tests
// then run the main loop by hand, so callbacks run on the test's own thread.
constexpr fnd::Ms kSysLimit(10000);

TEST(SysEvent, AutoResetReleasesOneWaitPerSet) {
  kcl::sys::event e(false, "auto");
  EXPECT_FALSE(e.wait(0));
  e.set();
  // The event holds a flag, not a count: this second set adds nothing, so one wait passes and the
  // next fails at once.
  e.set();
  EXPECT_TRUE(e.wait(0));
  EXPECT_FALSE(e.wait(0));
  EXPECT_FALSE(e.wait(-5));  // other negative values do not wait either
}

TEST(SysEvent, ManualResetReleasesEveryWait) {
  kcl::sys::event e(true, "manual");
  e.set();
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.wait(0));
  EXPECT_TRUE(e.wait(-1));
}

TEST(SysEvent, SetFromAnotherThreadWakesAnUnlimitedWait) {
  // It does not matter which thread goes first: a set made before the wait begins is kept, and the
  // wait then returns straight away.
  kcl::sys::event e;
  auto t = fnd::Thread::start("setter", [&] { e.set(); });
  EXPECT_TRUE(e.wait(-1));
  t->join();
}

TEST(SysMutex, SecondThreadEntersOnlyAfterTheLastUnlock) {
  kcl::sys::mutex m("m");
  EXPECT_TRUE(m.lock());
  // Three locks on one thread need three unlocks. After the two below the mutex is still held
  // once, so `entered` must be false however far the other thread has got.
  m.lock();
  m.lock();
  std::atomic<bool> entered{false};
  auto t = fnd::Thread::start("other", [&] {
    m.lock();
    entered = true;
    m.unlock();
  });
  m.unlock();
  m.unlock();
  EXPECT_FALSE(entered.load());
  m.unlock();
  EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return entered.load(); }, kSysLimit));
  t->join();
}

TEST(SysThread, RunsTheBodyAndJoinsOnDestruction) {
  std::atomic<uint64_t> ran_on{0};
  auto t = std::make_unique<kcl::sys::thread_functor>([&] { ran_on = fnd::Thread::currentId(); });
  EXPECT_TRUE(t->started());
  // The end event belongs to the thread object, so it has to be waited on before the reset
  // destroys it.
  EXPECT_TRUE(t->end_event().wait(-1));
  t.reset();
  EXPECT_NE(ran_on.load(), 0u);
  EXPECT_NE(ran_on.load(), fnd::Thread::currentId());
}

TEST(SysThread, AnEmptyOrThrowingBodyEndsOnlyTheThread) {
  kcltest::LogCapture log;
  { kcl::sys::thread_functor empty{std::function<void()>()}; }
  { kcl::sys::thread_functor throwing([] { throw std::runtime_error("gone"); }); }
  // Each object dies at the end of its own block, which joins its thread, so both lines are logged
  // by now. The empty body counts as a failure too, hence 2.
  EXPECT_EQ(log.count("thread body failed"), 2);
  EXPECT_TRUE(log.contains("thread body failed: gone"));
}

TEST(SysTimer, FiresOnTheMainThreadWhoeverCreatesIt) {
  fnd::ManualClock clock;
  std::atomic<int> fired{0};
  std::atomic<bool> on_main{false};
  std::unique_ptr<kcl::sys::timer> timer;
  auto creator = fnd::Thread::start("creator", [&] {
    timer = std::make_unique<kcl::sys::timer>(500, [&] {
      on_main = fnd::RunLoop::isMainThread();
      ++fired;
    }, false);
  });
  // `timer` is written by the creator thread; the join makes it complete before the clock moves.
  creator->join();
  clock.advance(fnd::Ms(499));
  // A pass of 0 ms handles what is due without waiting: nothing at 499, the callback at 499 + 1 =
  // 500.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(fired.load(), 0);
  clock.advance(fnd::Ms(1));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(fired.load(), 1);
  EXPECT_TRUE(on_main.load());
  clock.advance(fnd::Ms(5000));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(fired.load(), 1);
}

TEST(SysTimer, RepeatsUntilDestroyedAndMinusOneSchedulesNothing) {
  fnd::ManualClock clock;
  int fired = 0;
  auto timer = std::make_unique<kcl::sys::timer>(100, [&] { ++fired; }, true);
  for (int i = 1; i <= 3; ++i) {
    clock.advance(fnd::Ms(100));
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    EXPECT_EQ(fired, i);
  }
  timer.reset();
  clock.advance(fnd::Ms(100));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(fired, 3);
  kcl::sys::timer none(-1, [&] { ++fired; }, true);
  EXPECT_FALSE(none.is_scheduled());
}

TEST(SysClock, TimeStampFollowsTheWallClockCutTo32Bits) {
  fnd::ManualClock clock(1'000'000, 1'700'000'000.25);
  // 1,700,000,000,250 ms does not fit in 32 bits; the cast keeps the low part, 3,487,918,330.
  // Callers can compare stamps only modulo 2^32.
  EXPECT_EQ(kcl::sys::get_time_ms(), static_cast<uint32_t>(1'700'000'000'250ULL));
  clock.advance(fnd::Ms(1500));
  EXPECT_EQ(kcl::sys::get_time_ms(), static_cast<uint32_t>(1'700'000'001'750ULL));
  EXPECT_EQ(kcl::sys::get_clock_scale(), 1000);
}

TEST(SysAtomic, CompareExchangeAndSwap) {
  int32_t v = 5;
  EXPECT_TRUE(kcl::sys::compare_exchange(&v, 5, 7));
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(kcl::sys::compare_exchange(&v, 5, 9));
  // True means that v holds the wanted value afterwards, not that this call wrote it.
  EXPECT_TRUE(kcl::sys::compare_exchange(&v, 5, 7));  // already the new value
  EXPECT_FALSE(kcl::sys::compare_and_swap(&v, 5, 9));
  EXPECT_TRUE(kcl::sys::compare_and_swap(&v, 7, 9));
  EXPECT_EQ(v, 9);
}

TEST(SysDevice, PlatformFigures) {
  EXPECT_FALSE(kcl::sys::get_machine_model().empty());
  EXPECT_EQ(kcl::sys::get_cpu_speed(), 466);
  EXPECT_EQ(kcl::sys::get_cpu_cores(), 0);
  EXPECT_EQ(kcl::sys::get_memory_size(), 0);
  EXPECT_EQ(kcl::sys::get_cpu_usage(kcl::sys::cpu_usage_start(3)), 0);
}

}  // namespace
