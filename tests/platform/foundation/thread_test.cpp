// Threads and operation queues released on their own thread, and main-thread
// waits for workers that call onto the main thread.
#include "fnd/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fnd/operation_queue.h"
#include "fnd/run_loop.h"

using namespace fnd;
using namespace std::chrono_literals;

namespace {

// A one-way latch with a bounded wait.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
  void open() {
    std::lock_guard l(m);
    set = true;
    cv.notify_all();
  }
  bool waitFor(std::chrono::seconds limit) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return set; });
  }
};

// Ends the process when a deadlocked wait has not returned in time, so that a
// deadlock fails the run instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this] {
      if (!done_.waitFor(30s)) {
        std::fprintf(stderr, "deadlock: %s\n", what_.c_str());
        std::abort();
      }
    });
  }
  ~Watchdog() {
    done_.open();
    thread_.join();
  }

 private:
  std::string what_;
  Latch done_;
  std::thread thread_;
};

}  // namespace

// Both ways of starting a thread: its own, or one of the process's pool.
struct Starter {
  const char* name;
  std::unique_ptr<Thread> (*start)(std::string, std::function<void()>);
};
const Starter kStarters[] = {{"own thread", &Thread::start}, {"pooled thread", &Thread::startReused}};

TEST(Thread, LastOwnerDroppedInsideItsOwnBodyLetsTheBodyFinish) {
  for (const Starter& starter : kStarters) {
    SCOPED_TRACE(starter.name);
    std::mutex m;
    std::unique_ptr<Thread> owner;
    Latch handedOver, finished;
    std::atomic<bool> ranOn{false};
    auto started = starter.start("self-release", [&] {
      ASSERT_TRUE(handedOver.waitFor(30s));
      {
        std::lock_guard l(m);
        owner.reset();  // the thread's last owner, dropped on the thread itself
      }
      ranOn = true;  // the body goes on after its Thread object is gone
      finished.open();
    });
    {
      std::lock_guard l(m);
      owner = std::move(started);
    }
    handedOver.open();
    ASSERT_TRUE(finished.waitFor(30s));
    EXPECT_TRUE(ranOn.load());
    std::lock_guard l(m);
    EXPECT_EQ(owner, nullptr);
  }
}

TEST(Thread, JoinFromTheThreadItselfReturnsAtOnce) {
  for (const Starter& starter : kStarters) {
    SCOPED_TRACE(starter.name);
    std::mutex m;
    std::unique_ptr<Thread> owner;
    Latch handedOver, joined;
    auto started = starter.start("self-join", [&] {
      ASSERT_TRUE(handedOver.waitFor(30s));
      std::lock_guard l(m);
      owner->join();
      joined.open();
    });
    {
      std::lock_guard l(m);
      owner = std::move(started);
    }
    handedOver.open();
    ASSERT_TRUE(joined.waitFor(30s));
    std::lock_guard l(m);
    owner.reset();  // from here: the ordinary join
  }
}

TEST(Thread, JoinWaitsForTheBodyAndWhatItHeld) {
  // Opens its latch when destroyed: shows the body's captures are gone.
  struct OpenWhenGone {
    Latch* latch;
    ~OpenWhenGone() { latch->open(); }
  };
  for (const Starter& starter : kStarters) {
    SCOPED_TRACE(starter.name);
    Latch mayEnd, released;
    std::atomic<bool> ended{false};
    auto t = starter.start("joined", [&, held = std::make_shared<OpenWhenGone>(OpenWhenGone{&released})] {
      ASSERT_TRUE(mayEnd.waitFor(30s));
      ended = true;
    });
    mayEnd.open();
    t->join();
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(released.waitFor(0s)) << "join returned while the body's captures were still held";
  }
}

TEST(Thread, PooledBodiesRunningAtOnceEachHaveAThread) {
  // Each body waits until all have started: bodies handed to one thread
  // would never get there.
  constexpr int kBodies = 6;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> met{0};
  std::vector<std::unique_ptr<Thread>> threads;
  for (int i = 0; i < kBodies; ++i) {
    threads.push_back(Thread::startReused("together", [&] {
      std::unique_lock l(m);
      ++arrived;
      cv.notify_all();
      if (cv.wait_for(l, 30s, [&] { return arrived == kBodies; })) ++met;
    }));
  }
  threads.clear();
  EXPECT_EQ(met.load(), kBodies);
}

TEST(Thread, APooledThreadStartsEachBodyAfresh) {
  // The first body leaves its run loop with a pending block and its name;
  // a later body on the same (kernel) thread must see neither.
  uint64_t firstId = 0;
  std::shared_ptr<void> firstLoop;
  RunLoop* firstLoopFace = nullptr;
  std::atomic<bool> strayRan{false};
  Thread::startReused("first", [&] {
    firstId = Thread::currentId();
    firstLoopFace = &RunLoop::current();
    firstLoop = firstLoopFace->coreShared();
    RunLoop::current().perform([&] { strayRan = true; });
  })->join();
  // The thread parks once its body has returned, beside any others parked
  // already (the pool hands out the last one parked). Each round takes more
  // threads at once than the pool keeps, every body held until all have
  // started, so a round reaches every parked thread; rounds go on until the
  // first thread has parked and one lands on it.
  constexpr int kAtOnce = 65;
  std::atomic<bool> reused{false};
  for (int round = 0; round < 200 && !reused; ++round) {
    std::atomic<bool> release{false};
    std::vector<std::unique_ptr<Thread>> bodies;
    for (int i = 0; i < kAtOnce; ++i) {
      bodies.push_back(Thread::startReused("second", [&] {
        if (Thread::currentId() == firstId) {
          reused = true;
          EXPECT_EQ(Thread::currentName(), "second");
          EXPECT_FALSE(firstLoopFace->isCurrent());
          EXPECT_NE(&RunLoop::current(), firstLoopFace);
          RunLoop::current().runFor(Ms(0));
        }
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }));
    }
    release = true;
    bodies.clear();
  }
  EXPECT_TRUE(reused) << "no body ran on the thread the first one left";
  EXPECT_FALSE(strayRan.load()) << "a later body ran the first body's run loop";
}

TEST(OperationQueue, ReleasedByItsOwnOperationEndsWithoutWaitingForItself) {
  std::mutex m;
  std::unique_ptr<OperationQueue> queue = std::make_unique<OperationQueue>("self-release", 1);
  Latch released, mayRelease;
  std::atomic<bool> ranOn{false}, laterRan{false};
  queue->add([&] {
    ASSERT_TRUE(mayRelease.waitFor(30s));
    {
      std::lock_guard l(m);
      queue.reset();  // waits neither for this operation nor for its thread
    }
    ranOn = true;
    released.open();
  });
  auto later = queue->add([&] { laterRan = true; });
  mayRelease.open();
  ASSERT_TRUE(released.waitFor(30s));
  EXPECT_TRUE(ranOn.load());
  // The queued operation is cancelled and still finishes, so that dependants
  // on other queues are not held up by it.
  for (int i = 0; i < 30000 && !later->isFinished(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(later->isFinished());
  EXPECT_TRUE(later->isCancelled());
  EXPECT_FALSE(laterRan.load());
}

TEST(OperationQueue, ReleasedWhenItsFinishedOperationLetsGoOfIt) {
  // Opens its latch when destroyed: the block's captures go in reverse
  // order, so this opens only once the queue's destructor has returned.
  struct OpenWhenGone {
    Latch* latch;
    ~OpenWhenGone() { latch->open(); }
  };
  Latch ran, released;
  auto queue = std::make_shared<OperationQueue>("held-by-its-operation", 1);
  // Only the operation's block keeps the queue once this scope lets go.
  (void)queue->add(
      [signal = std::shared_ptr<OpenWhenGone>(new OpenWhenGone{&released}), keep = queue, &ran] { ran.open(); });
  queue.reset();
  ASSERT_TRUE(ran.waitFor(30s));
  EXPECT_TRUE(released.waitFor(30s)) << "the queue's worker deadlocked releasing its own queue";
}

// Each way the main thread waits for a worker whose work calls onto the main
// thread (which is blocked in that very wait).
TEST(MainThread, AWaitForAWorkerServesTheWorkersCallsOntoTheMainThread) {
  struct Case {
    const char* name;
    std::function<void(std::function<void()> work)> startAndWait;
  };
  const Case cases[] = {
      {"Thread::join",
       [](std::function<void()> work) {
         auto t = Thread::start("caller", work);
         t->join();
       }},
      {"Thread destructor", [](std::function<void()> work) { Thread::start("caller", work); }},
      {"pooled Thread::join",
       [](std::function<void()> work) {
         auto t = Thread::startReused("caller", work);
         t->join();
       }},
      {"pooled Thread destructor", [](std::function<void()> work) { Thread::startReused("caller", work); }},
      {"OperationQueue::waitUntilAllDone",
       [](std::function<void()> work) {
         OperationQueue q("caller", 2);
         q.add(work);
         q.add(work);
         q.waitUntilAllDone();
       }},
      {"OperationQueue destructor",
       [](std::function<void()> work) {
         OperationQueue q("caller", 1);
         Latch started;  // queued work would be cancelled, not waited for
         q.add([&] {
           started.open();
           work();
         });
         ASSERT_TRUE(started.waitFor(30s));
       }},
  };
  ASSERT_TRUE(RunLoop::isMainThread());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> onMain{0}, calls{0};
    Watchdog watchdog(c.name);
    c.startAndWait([&] {
      MainThread::call([&] {
        if (RunLoop::isMainThread()) ++onMain;
      });
      ++calls;
    });
    EXPECT_GE(calls.load(), 1);
    EXPECT_EQ(onMain.load(), calls.load());
  }
  RunLoop::main().runFor(Ms(0));  // the loop's copies of the calls find nothing to do
}

TEST(MainThread, ACallServedByAWaitStillRethrowsOnTheCaller) {
  Watchdog watchdog("join");
  std::atomic<bool> caught{false};
  auto t = Thread::start("caller", [&] {
    try {
      MainThread::call([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  t->join();
  EXPECT_TRUE(caught.load());
  RunLoop::main().runFor(Ms(0));
}
