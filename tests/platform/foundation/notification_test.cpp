// Notification centre delivery rules and the idle, coalescing queue.
#include "fnd/notification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fnd/observable.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"

using namespace fnd;
using namespace std::chrono_literals;

TEST(NotificationCenter, DeliversByNameAndSenderInRegistrationOrder) {
  NotificationCenter center;
  int senderA = 0, senderB = 0;
  std::vector<std::string> calls;
  center.addObserver("", &senderA, [&](const Notification& n) { calls.push_back("allFromA:" + n.name); });
  center.addObserver("n", nullptr, [&](const Notification&) { calls.push_back("any-1"); });
  center.addObserver("n", &senderA, [&](const Notification&) { calls.push_back("fromA"); });
  const auto other = center.addObserver("other", nullptr, [&](const Notification&) { calls.push_back("other"); });
  center.addObserver("", nullptr, [&](const Notification& n) { calls.push_back("all:" + n.name); });
  center.post("n", &senderB);
  center.post("n", &senderA, Dict{{"k", 1}});
  EXPECT_EQ(calls, (std::vector<std::string>{"any-1", "all:n", "allFromA:n", "any-1", "fromA", "all:n"}));
  // A removed observer's name no longer reaches it; a nameless post reaches
  // only the observers of every name.
  calls.clear();
  center.removeObserver(other);
  center.post("other");
  center.post("", &senderA);
  EXPECT_EQ(calls, (std::vector<std::string>{"all:other", "allFromA:", "all:"}));
  center.addObserver("other", nullptr, [&](const Notification&) { calls.push_back("other again"); });
  calls.clear();
  center.post("other");
  EXPECT_EQ(calls, (std::vector<std::string>{"all:other", "other again"}));
}

TEST(NotificationCenter, RemovalDuringAPostIsHonoured) {
  NotificationCenter center;
  int second = 0;
  NotificationCenter::Token t2 = 0;
  center.addObserver("n", nullptr, [&](const Notification&) { center.removeObserver(t2); });
  t2 = center.addObserver("n", nullptr, [&](const Notification&) { ++second; });
  center.post("n");
  center.post("n");
  EXPECT_EQ(second, 0);
  EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenter, PostIsSynchronousOnThePostingThread) {
  NotificationCenter center;
  std::thread::id seen;
  center.addObserver("n", nullptr, [&](const Notification&) { seen = std::this_thread::get_id(); });
  std::thread::id poster;
  auto t = Thread::start("poster", [&] {
    poster = std::this_thread::get_id();
    center.post("n");
  });
  t->join();
  EXPECT_EQ(seen, poster);
}

// An owner whose handler uses its own members, released on this thread while
// a worker's post is inside the handler: the release waits for the handler,
// so the handler never reads the freed owner. The handler keeps reading the
// owner for a while after the release has begun, so a removal that does not
// wait frees it under the handler's feet (reported by AddressSanitizer).
TEST(NotificationCenter, AnObserverReleasedWhileAnotherThreadPostsToItIsNotUsedAfterwards) {
  NotificationCenter center;
  struct Owner {
    std::vector<int> seen;
    std::atomic<bool> releasing{false};
    ObserverHandle handle;  // last: removed before the members go
  };
  std::atomic<bool> entered{false};
  for (int round = 0; round < 1000; ++round) {
    auto owner = std::make_unique<Owner>();
    Owner* self = owner.get();
    entered = false;
    owner->handle = ObserverHandle(center, center.addObserver("n", nullptr, [self, &entered](const Notification&) {
      entered = true;
      while (!self->releasing) std::this_thread::yield();
      for (int i = 0; i < 20; ++i) {
        self->seen.push_back(i);
        std::this_thread::yield();
      }
    }));
    auto poster = Thread::start("poster", [&] { center.post("n"); });
    while (!entered) std::this_thread::yield();
    owner->releasing = true;
    owner.reset();
    poster->join();
  }
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, AHandlerRemovingItselfOrAnotherFromInsideReturns) {
  NotificationCenter center;
  int calls = 0;
  ObserverHandle self;
  ObserverHandle other;
  self = ObserverHandle(center, center.addObserver("n", nullptr, [&](const Notification&) {
    ++calls;
    self.reset();
    other.reset();
  }));
  other = ObserverHandle(center, center.addObserver("n", nullptr, [&](const Notification&) { ++calls; }));
  // Posted from a worker too: the removal inside its own handler does not
  // wait for itself on any thread.
  auto worker = Thread::start("poster", [&] { center.post("n"); });
  worker->join();
  center.post("n");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(center.observerCount(), 0u);
}

// A handler running on a worker posts to this centre and registers with it;
// the centre's lock is not held meanwhile, so a removal of another observer
// from this thread goes through while the handler waits for it.
TEST(NotificationCenter, NoLockIsHeldWhileAHandlerRuns) {
  NotificationCenter center;
  std::atomic<bool> entered{false}, removed{false};
  int inner = 0;
  ObserverHandle bystander(center, center.addObserver("other", nullptr, [&](const Notification&) {}));
  center.addObserver("n", nullptr, [&](const Notification&) {
    entered = true;
    while (!removed) std::this_thread::yield();
    center.addObserver("inner", nullptr, [&](const Notification&) { ++inner; });
    center.post("inner");
  });
  auto poster = Thread::start("poster", [&] { center.post("n"); });
  while (!entered) std::this_thread::yield();
  bystander.reset();
  removed = true;
  poster->join();
  EXPECT_EQ(inner, 1);
}

TEST(NotificationQueue, CoalescedIdleNotificationIsDeliveredOnceWithTheLastUserInfo) {
  RunLoop::main().runFor(Ms(0));
  std::vector<int64_t> delivered;
  ObserverHandle h(NotificationCenter::defaultCenter(),
                   NotificationCenter::defaultCenter().addObserver("summary", nullptr, [&](const Notification& n) {
                     delivered.push_back(n.userInfo.get("count").toInteger());
                   }));
  auto& queue = NotificationQueue::current();
  for (int i = 1; i <= 3; ++i) queue.enqueueWhenIdle({"summary", nullptr, nullptr, Dict{{"count", i}}}, true);
  EXPECT_EQ(queue.pending(), 1u);
  EXPECT_TRUE(delivered.empty());
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(delivered, (std::vector<int64_t>{3}));
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(delivered.size(), 1u);
}

TEST(NotificationQueue, ABuiltNotificationIsMadeOnceAtDeliveryAndCoalescesWithTheOthers) {
  RunLoop::main().runFor(Ms(0));
  std::vector<int64_t> delivered;
  ObserverHandle h(NotificationCenter::defaultCenter(),
                   NotificationCenter::defaultCenter().addObserver("built", nullptr, [&](const Notification& n) {
                     delivered.push_back(n.userInfo.get("count").toInteger());
                   }));
  auto& queue = NotificationQueue::current();
  int builds = 0;
  int64_t state = 0;
  auto builder = [&]() -> std::optional<Notification> {
    ++builds;
    return Notification{"built", nullptr, nullptr, Dict{{"count", state}}};
  };
  // A plain one queued first is replaced by the built one, which reads the
  // state as it is at delivery.
  queue.enqueueWhenIdle({"built", nullptr, nullptr, Dict{{"count", int64_t{-1}}}}, true);
  for (state = 1; state <= 3; ++state) queue.enqueueWhenIdle("built", nullptr, builder);
  state = 7;
  EXPECT_EQ(queue.pending(), 1u);
  EXPECT_EQ(builds, 0);
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(delivered, (std::vector<int64_t>{7}));

  // A builder with nothing to say posts nothing; a dequeue drops it unbuilt.
  queue.enqueueWhenIdle("built", nullptr, [&]() -> std::optional<Notification> { return std::nullopt; });
  RunLoop::main().runFor(Ms(0));
  queue.enqueueWhenIdle("built", nullptr, builder);
  queue.dequeueMatching("built");
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(delivered.size(), 1u);
}

TEST(NotificationQueue, WaitsWhileTheLoopHasOtherWorkAndCanBeDequeued) {
  RunLoop::main().runFor(Ms(0));
  std::vector<std::string> order;
  ObserverHandle h(NotificationCenter::defaultCenter(),
                   NotificationCenter::defaultCenter().addObserver("", nullptr, [&](const Notification& n) {
                     if (n.name.rfind("q.", 0) == 0) order.push_back(n.name);
                   }));
  auto& queue = NotificationQueue::current();
  queue.enqueueWhenIdle({"q.first"}, false);
  queue.enqueueWhenIdle({"q.dropped"}, false);
  queue.dequeueMatching("q.dropped");
  RunLoop::main().perform([&] {
    order.push_back("block");
    RunLoop::main().perform([&] { order.push_back("block2"); });
  });
  RunLoop::main().runFor(Ms(0));
  EXPECT_EQ(order, (std::vector<std::string>{"block", "block2", "q.first"}));
}

TEST(Observable, SubscribersHearOldAndNewValuesUntilUnsubscribed) {
  Observable<int> features(1);
  std::vector<std::pair<int, int>> seen;
  auto token = features.subscribe([&](const int& o, const int& n) { seen.emplace_back(o, n); });
  features.set(3);
  features.unsubscribe(token);
  features.set(5);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 3}}));
  EXPECT_EQ(features.get(), 5);
}

// Handlers that change the subscriptions while a set notifies: one
// unsubscribed by an earlier handler is not called; one subscribed by a
// handler hears the next set, not this one; the last one gone leaves sets
// that store their value and call nobody.
TEST(Observable, HandlersChangingTheSubscriptionsDuringASet) {
  Observable<int> level;
  std::vector<std::string> calls;
  Observable<int>::Token second = 0, late = 0;
  const auto first = level.subscribe([&](const int&, const int& n) {
    calls.push_back("first " + std::to_string(n));
    if (n == 1) level.unsubscribe(second);
    if (n == 2) late = level.subscribe([&](const int&, const int& v) { calls.push_back("late " + std::to_string(v)); });
  });
  second = level.subscribe([&](const int&, const int& n) { calls.push_back("second " + std::to_string(n)); });
  level.set(1);
  level.set(2);
  level.set(3);
  level.unsubscribe(first);
  level.unsubscribe(late);
  level.unsubscribe(late);  // twice: nothing happens
  level.set(4);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2", "first 3", "late 3"}));
  EXPECT_EQ(level.get(), 4);
}

// The handlers of one set hear the value that set stored, even while other
// threads set it meanwhile (handlers run on the setting thread).
TEST(Observable, EachSetNotifiesTheValueItStored) {
  Observable<int> level;
  static thread_local int stored = -1;
  std::atomic<int> mismatches{0};
  level.subscribe([&](const int&, const int& n) {
    if (n != stored) ++mismatches;
  });
  std::vector<std::thread> setters;
  for (int t = 0; t < 4; ++t) {
    setters.emplace_back([&level, t] {
      for (int i = 0; i < 5000; ++i) {
        stored = t * 5000 + i;
        level.set(stored);
      }
    });
  }
  for (auto& s : setters) s.join();
  EXPECT_EQ(mismatches.load(), 0);
}
