// Operation queues: serial order, priorities, dependencies, cancel, suspend, width.
#include "fnd/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace fnd;

namespace {

// Holds the queue's single worker until released, so that the test can line
// work up behind it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Atomic because awaitEntered polls it without taking the mutex.
  std::atomic<bool> entered{false};
  void wait() {
    entered = true;
    std::unique_lock l(m);
    // The predicate covers a release() that comes after entered is set but before this wait: open
    // is already true, so the wait returns at once and no wake-up is lost.
    cv.wait(l, [&] { return open; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  void awaitEntered() {
    while (!entered) std::this_thread::yield();
  }
};

}  // namespace

// Five operations line up behind the gate and then run by priority, with equal priorities in the
// order added: normal-1 before normal-2.
TEST(OperationQueue, SerialQueueRunsInOrderAndHigherPriorityFirst) {
  OperationQueue q("serial", 1);
  Gate gate;
  std::mutex m;
  std::vector<std::string> order;
  auto record = [&](std::string s) {
    // The string is captured by value because record's parameter is gone when the returned lambda
    // runs; m and order outlive the queue's work.
    return [&, s] {
      std::lock_guard l(m);
      order.push_back(s);
    };
  };
  q.add([&] { gate.wait(); });
  // Without this the worker might not have taken the gate operation yet, and a higher priority
  // added below could run ahead of it.
  gate.awaitEntered();
  q.add(record("low"), Operation::Low);
  q.add(record("normal-1"));
  q.add(record("high"), Operation::High);
  q.add(record("normal-2"));
  q.add(record("veryhigh"), Operation::VeryHigh);
  gate.release();
  q.waitUntilAllDone();
  EXPECT_EQ(order, (std::vector<std::string>{"veryhigh", "high", "normal-1", "normal-2", "low"}));
  EXPECT_EQ(q.pending(), 0u);
}

TEST(OperationQueue, CancelAllDropsQueuedWorkButLetsRunningWorkFinish) {
  OperationQueue q("cancel", 1);
  Gate gate;
  std::atomic<int> ran{0};
  std::atomic<bool> sawCancel{false};
  // The body never checks for cancellation, so it runs to its end after cancelAll. Its own
  // increment is the 1 expected in ran; the ten operations queued behind it add nothing.
  auto running = q.add([&] {
    gate.wait();
    sawCancel = true;
    ++ran;
  });
  gate.awaitEntered();
  for (int i = 0; i < 10; ++i) q.add([&] { ++ran; });
  q.cancelAll();
  EXPECT_TRUE(running->isCancelled());
  gate.release();
  q.waitUntilAllDone();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(sawCancel.load());
}

TEST(OperationQueue, DependencyWaitsForItsPrerequisiteEvenAcrossQueuesAndWhenCancelled) {
  OperationQueue first("first", 1), second("second", 2);
  Gate gate;
  std::atomic<int> step{0};
  std::atomic<int> dependantSaw{-1};
  auto prerequisite = std::make_shared<BlockOperation>([&] {
    gate.wait();
    step = 1;
  });
  auto dependant = std::make_shared<BlockOperation>([&] { dependantSaw = step.load(); });
  dependant->addDependency(prerequisite);
  // The dependant is queued before its prerequisite, on a queue with room for two, so the
  // dependency alone holds it back.
  second.add(dependant);
  first.add(prerequisite);
  gate.awaitEntered();
  EXPECT_FALSE(dependant->isFinished());
  gate.release();
  second.waitUntilAllDone();
  // A value of -1 would mean the dependant never ran, and 0 that it ran before the prerequisite
  // set step.
  EXPECT_EQ(dependantSaw.load(), 1);

  // A cancelled prerequisite still finishes, so its dependants go on.
  OperationQueue third("third", 1);
  // Suspending keeps the operation from running before it is cancelled; the queue is resumed
  // afterwards so that it can finish it.
  third.setSuspended(true);
  auto never = third.add([] {});
  auto after = std::make_shared<BlockOperation>([] {});
  after->addDependency(never);
  second.add(after);
  never->cancel();
  third.setSuspended(false);
  second.waitUntilAllDone();
  EXPECT_TRUE(after->isFinished());
}

TEST(OperationQueue, SuspendHoldsWorkUntilResumed) {
  OperationQueue q("suspend", 1);
  q.setSuspended(true);
  std::atomic<int> ran{0};
  q.add([&] { ++ran; });
  // Work held by a suspended queue still counts as pending and is still listed.
  EXPECT_EQ(q.pending(), 1u);
  EXPECT_EQ(q.operations().size(), 1u);
  EXPECT_EQ(ran.load(), 0);
  q.setSuspended(false);
  q.waitUntilAllDone();
  EXPECT_EQ(ran.load(), 1);
}

TEST(OperationQueue, AnOperationNotReadyWaitsUntilItSaysItChanged) {
  struct Flagged : Operation {
    std::atomic<bool> flag{false};
    std::atomic<int> ran{0};
    bool isReady() const override { return flag; }
    void main() override { ++ran; }
    void open() {
      // The flag has to be set before the call, since a queue asking isReady() again on that
      // signal would otherwise still read false.
      flag = true;
      didChangeReadiness();
    }
  };
  OperationQueue q("readiness", 1);
  auto held = std::make_shared<Flagged>();
  q.add(held);
  std::atomic<int> after{0};
  q.add([&] { ++after; });
  while (after == 0) std::this_thread::yield();  // later work passes it
  EXPECT_EQ(held->ran.load(), 0);
  EXPECT_EQ(q.pending(), 1u);
  held->open();
  q.waitUntilAllDone();
  EXPECT_EQ(held->ran.load(), 1);
}

TEST(OperationQueue, BoundedConcurrencyNeverExceedsItsWidth) {
  OperationQueue q("wide", 3);
  std::atomic<int> now{0}, peak{0};
  for (int i = 0; i < 60; ++i) {
    q.add([&] {
      int n = ++now;
      int p = peak.load();
      // A failed exchange reloads p with the current peak. With n = 3 and p = 1, if another
      // operation has stored 2, p becomes 2 and the loop tries again; had it stored 3, the loop
      // would end.
      while (n > p && !peak.compare_exchange_weak(p, n)) {
      }
      // Yielding keeps each operation running for a while, so that others can overlap with it and
      // a breach of the width would show.
      for (int k = 0; k < 200; ++k) std::this_thread::yield();
      --now;
    });
  }
  q.waitUntilAllDone();
  EXPECT_LE(peak.load(), 3);
  // The lower bound asks only that something ran, as the scheduler need not overlap any of them.
  EXPECT_GE(peak.load(), 1);
}

TEST(OperationQueue, AThrowingOperationIsLoggedWithItsMessageAndDoesNotStopTheQueue) {
  std::mutex m;
  std::vector<std::string> lines;
  // The failure log is shared by all queues and this one captures locals of the test, so the
  // previous one is kept and put back before they go.
  auto previous = OperationQueue::setFailureLog([&](const std::string& queue, const std::string& message) {
    std::lock_guard l(m);
    lines.push_back(queue + ": " + message);
  });
  {
    OperationQueue q("throwing", 1);
    std::atomic<bool> after{false};
    q.add([] { throw std::runtime_error("disk gone"); });
    // An int is not a std::exception and carries no message, hence the "unknown exception" line.
    q.add([] { throw 42; });
    q.add([&] { after = true; });
    q.waitUntilAllDone();
    EXPECT_TRUE(after.load());
  }
  OperationQueue::setFailureLog(std::move(previous));
  EXPECT_EQ(lines, (std::vector<std::string>{"throwing: disk gone", "throwing: unknown exception"}));
}
