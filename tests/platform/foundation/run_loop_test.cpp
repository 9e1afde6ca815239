// Run loops: order inside a turn, cross-thread posting, sources and nested runs.
#include "fnd/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fnd/notification.h"
#include "fnd/thread.h"

using namespace fnd;
using namespace std::chrono_literals;

namespace {

// Exercises the main run loop and worker loops through posted blocks, timers, sources and idle
// notifications. The main loop is shared by the whole process, so many tests drain it first, then
// queue work and turn the loop by hand with runFor or runUntil on the test's own thread. Tests
// with a loop on a worker publish its address through an atomic pointer and step the threads
// forward with atomic flags.
RunLoop& mainLoop() { return RunLoop::main(); }

// Drains whatever earlier tests left queued on the main loop.
void drain() { mainLoop().runFor(Ms(0)); }

}  // namespace

TEST(RunLoop, MainThreadIsRegistered) {
  EXPECT_TRUE(RunLoop::isMainThread());
  EXPECT_TRUE(mainLoop().isCurrent());
  EXPECT_EQ(&RunLoop::current(), &mainLoop());
  EXPECT_EQ(Thread::currentName(), "main");
}

// The work is registered in nearly the reverse of the expected order, so the result cannot come
// from the order of registration.
TEST(RunLoop, OrderInsideOneTurnIsTimersSourcesBlocksThenIdle) {
  ManualClock clock;
  drain();
  std::vector<std::string> order;
  auto source = RunLoopSource::create([&] { order.push_back("source"); });
  source->attach(mainLoop());
  mainLoop().perform([&] { order.push_back("block"); });
  NotificationQueue::current().enqueueWhenIdle({"idle.test"}, true);
  auto obs = ObserverHandle(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                "idle.test", nullptr, [&](const Notification&) { order.push_back("idle"); }));
  source->signal();
  auto t2 = Timer::schedule(mainLoop(), Ms(20), Ms(0), [&](Timer&) { order.push_back("timer20"); });
  auto t1 = Timer::schedule(mainLoop(), Ms(10), Ms(0), [&](Timer&) { order.push_back("timer10"); });
  // Moves past both fire times in one step, so the 10 ms and 20 ms timers are due in the same turn
  // and must be ordered by time, although the later one was scheduled first.
  clock.advance(Ms(30));
  mainLoop().runFor(Ms(0));
  EXPECT_EQ(order, (std::vector<std::string>{"timer10", "timer20", "source", "block", "idle"}));
}

TEST(RunLoop, BlocksQueuedDuringTheBlockPhaseRunInALaterTurnInOrder) {
  drain();
  std::vector<int> order;
  mainLoop().perform([&] {
    order.push_back(1);
    mainLoop().perform([&] { order.push_back(3); });
  });
  mainLoop().perform([&] { order.push_back(2); });
  // Block 1 queues 3 while block 2 is already waiting. A zero limit still reaches 3, so it means
  // serving what is ready, further turns included, and not one single turn.
  mainLoop().runFor(Ms(0));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, WorkerPostsTenThousandBlocksWhileTimersTick) {
  drain();
  constexpr int kPosts = 10000;
  std::vector<int> seen;
  seen.reserve(kPosts);
  std::atomic<int> ticks{0};
  auto tick = Timer::schedule(mainLoop(), Ms(1), Ms(1), [&](Timer&) { ++ticks; });
  auto worker = Thread::start("poster", [&] {
    // The index is captured by value because the worker's loop has moved on by the time a block
    // runs. The vector needs no lock, since the blocks and the wait's condition both run on the
    // main thread.
    for (int i = 0; i < kPosts; ++i) MainThread::post([&seen, i] { seen.push_back(i); });
  });
  // Asks for three ticks as well as all the posts, so a flood of posts that starved the timer
  // would run into the 30 s limit.
  ASSERT_TRUE(mainLoop().runUntil([&] { return seen.size() == kPosts && ticks >= 3; }, 30s));
  worker->join();
  tick->invalidate();
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[i], i);
  drain();
  EXPECT_EQ(seen.size(), size_t(kPosts));
}

TEST(RunLoop, SourceSignalledFromFourThreadsPerformsOncePerTurn) {
  drain();
  std::atomic<int> performs{0};
  auto source = RunLoopSource::create([&] { ++performs; });
  source->attach(mainLoop());
  std::vector<std::unique_ptr<Thread>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(Thread::start("signaller", [&] {
      for (int i = 0; i < 1000; ++i) source->signal();
    }));
  }
  for (auto& t : threads) t->join();
  // Every signal happened before this turn: they coalesce into one perform.
  mainLoop().runFor(Ms(0));
  // Four threads with 1000 signals each make 4000 signals, yet the source keeps only the fact that
  // it was signalled.
  EXPECT_EQ(performs.load(), 1);
  mainLoop().runFor(Ms(0));
  EXPECT_EQ(performs.load(), 1);
  source->signal();
  mainLoop().runFor(Ms(0));
  EXPECT_EQ(performs.load(), 2);
}

TEST(RunLoop, InvalidateFromAnotherThreadWaitsForTheRunningPerform) {
  std::atomic<bool> entered{false}, release{false}, finished{false};
  std::unique_ptr<Thread> server;
  std::shared_ptr<RunLoopSource> source;
  std::atomic<RunLoop*> loop{nullptr};
  server = Thread::start("server", [&] {
    source = RunLoopSource::create([&] {
      entered = true;
      while (!release) std::this_thread::yield();
      finished = true;
    });
    source->attach(RunLoop::current());
    // Stored after source is assigned, because the test thread reads source as soon as it sees a
    // non-null loop.
    loop = &RunLoop::current();
    RunLoop::current().run();
  });
  while (!loop) std::this_thread::yield();
  source->signal();
  while (!entered) std::this_thread::yield();
  std::atomic<bool> invalidated{false};
  auto invalidator = Thread::start("invalidator", [&] {
    source->invalidate();
    invalidated = true;
    // The perform sets finished as its last act, so seeing it here ties the return of invalidate
    // to the end of the perform, however the threads are scheduled.
    EXPECT_TRUE(finished.load());
  });
  // The invalidator is held up until the perform returns.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(invalidated.load());
  // Has to come before the join: the perform spins until this flag is set, and the invalidator is
  // waiting for the perform.
  release = true;
  invalidator->join();
  EXPECT_TRUE(invalidated.load());
  source->signal();  // ignored after invalidate
  loop.load()->stop();
  server->join();
}

TEST(RunLoop, InvalidateFromInsideItsOwnPerformDoesNotWait) {
  drain();
  int performs = 0;
  std::shared_ptr<RunLoopSource> source;
  // Captured by reference because the pointer is still null while the callback is being built; a
  // copy would stay null.
  source = RunLoopSource::create([&] {
    ++performs;
    source->invalidate();
  });
  source->attach(mainLoop());
  source->signal();
  mainLoop().runFor(Ms(0));
  source->signal();
  mainLoop().runFor(Ms(0));
  EXPECT_EQ(performs, 1);
  EXPECT_FALSE(source->isValid());
}

TEST(RunLoop, NestedRunServesCrossThreadPostsButDoesNotReenterARunningSource) {
  drain();
  int outer = 0, inner = 0;
  std::shared_ptr<RunLoopSource> source;
  source = RunLoopSource::create([&] {
    ++outer;
    // The first perform signals its own source and then runs the loop from inside itself, with
    // outer staying at 1. Once it returns, the held signal brings a second perform, which skips
    // this branch and so ends the chain at 2.
    if (outer == 1) {
      source->signal();  // must wait for this perform to return
      auto t = Thread::start("helper", [&] { MainThread::post([&] { ++inner; }); });
      EXPECT_TRUE(mainLoop().runUntil([&] { return inner == 1; }, 10s));
      t->join();
      EXPECT_EQ(outer, 1);
    }
  });
  source->attach(mainLoop());
  source->signal();
  mainLoop().runUntil([&] { return outer == 2; }, 10s);
  EXPECT_EQ(outer, 2);
}

TEST(RunLoop, StopEndsRunOnAWorkerAndIsStickyBeforeRun) {
  std::atomic<RunLoop*> loop{nullptr};
  std::atomic<int> ran{0};
  auto t = Thread::start("worker", [&] {
    loop = &RunLoop::current();
    RunLoop::current().stop();  // requested before run(): run returns at once
    RunLoop::current().run();
    ran = 1;
    // The first run used up the early stop. Were it still pending, this run would return at once
    // too and the block posted from outside would not be served.
    RunLoop::current().run();  // now served until stopped from outside
    ran = 2;
  });
  while (ran.load() < 1) std::this_thread::yield();
  std::atomic<bool> performed{false};
  // The flag reaches 1 before the second run begins, so the block may land on a loop that is not
  // running yet; it is kept until the loop serves it.
  loop.load()->perform([&] { performed = true; });
  while (!performed) std::this_thread::yield();
  loop.load()->stop();
  t->join();
  EXPECT_EQ(ran.load(), 2);
}

TEST(MainThread, CallRunsOnMainAndWaitsOrInlineOnMain) {
  drain();
  bool inlineRan = false;
  // No loop is being turned at this point, so the flag can be set by the next line only if the
  // callback runs inline.
  MainThread::call([&] { inlineRan = RunLoop::isMainThread(); });
  EXPECT_TRUE(inlineRan);

  std::atomic<bool> onMain{false}, returned{false};
  auto t = Thread::start("caller", [&] {
    MainThread::call([&] { onMain = RunLoop::isMainThread(); });
    returned = true;
  });
  EXPECT_TRUE(mainLoop().runUntil([&] { return returned.load(); }, 10s));
  t->join();
  EXPECT_TRUE(onMain.load());
}

TEST(MainThread, CallRethrowsTheCallbacksExceptionOnTheCaller) {
  std::atomic<bool> caught{false}, done{false};
  auto t = Thread::start("caller", [&] {
    try {
      // The exception is raised on the main thread during runUntil. It must be carried back to
      // this thread, or it would escape into the test body instead.
      MainThread::call([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    done = true;
  });
  EXPECT_TRUE(mainLoop().runUntil([&] { return done.load(); }, 10s));
  t->join();
  EXPECT_TRUE(caught.load());
}
