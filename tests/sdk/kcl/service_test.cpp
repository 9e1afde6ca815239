// The service framework through a toy component: the C-interface pattern,
// its log lines, where the machine runs, front-posted requests and the
// create/register/post/stop/release life cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

#include "fnd/loop_wait.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "support/log_capture.h"
#include "support/recorder.h"
#include "support/toy_service.h"

namespace {

using kcltest::LogCapture;
using kcltest::Recorder;
using kcltest::ScopedPrefs;

constexpr fnd::Ms kServiceLimit(10000);

TEST(Service, VersionGetterWritesOneZero) {
  tag_service_version v;
  EXPECT_TRUE(toy_get_version(&v));
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);
}

TEST(Service, CreateAndReleaseWriteTheirLines) {
  LogCapture log;
  toy_create_info info{.thread_flag = 1, .major = 1, .minor = 7};
  tag_service_handle* h = toy_create(&info);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(toy_release(h));
  auto text = log.text();
  EXPECT_NE(text.find("[toy -  - toy_log] creating service v1.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] service created\n"), std::string::npos);
  EXPECT_NE(text.find(">> transition [state::state_idle], system=[0x"), std::string::npos);
  EXPECT_NE(text.find("exited [state::state_idle], system=[0x"), std::string::npos);
  EXPECT_LT(text.find("releasing service"), text.find("service released"));
}

TEST(Service, TooNewMajorVersionFailsCreation) {
  LogCapture log;
  toy_create_info info{.thread_flag = 1, .major = 2};
  EXPECT_EQ(toy_create(&info), nullptr);
  EXPECT_TRUE(log.contains("creating service v1.0"));
  EXPECT_TRUE(log.contains("the required service version is not supported"));
  EXPECT_TRUE(log.contains("[E] [toy -  - toy_log] service create failed"));
}

// A service whose construction fails with an ordinary exception (not a kcl
// raise, which logs itself) or with something that is no exception class.
template <class Thrown>
struct ThrowingService {
  explicit ThrowingService(Thrown thrown) { throw thrown; }
  tag_service_handle* handle() { return nullptr; }
};

TEST(Service, CreationFailureIsLoggedWithTheExceptionsMessage) {
  {
    LogCapture log;
    EXPECT_EQ(kcl::sf::create_service<ThrowingService<std::runtime_error>>(
                  "toy", "toy_log", std::runtime_error("no audio device")),
              nullptr);
    EXPECT_TRUE(log.contains("[E] [toy -  - toy_log] construction threw: no audio device\n")) << log.text();
    EXPECT_LT(log.text().find("no audio device"), log.text().find("service create failed"));
  }
  {
    LogCapture log;
    EXPECT_EQ(kcl::sf::create_service<ThrowingService<int>>("toy", "toy_log", 7), nullptr);
    EXPECT_TRUE(log.contains("construction threw an unknown exception")) << log.text();
    EXPECT_TRUE(log.contains("[E] [toy -  - toy_log] service create failed"));
  }
}

TEST(Service, ReleaseOfNullHandleSucceeds) {
  LogCapture log;
  EXPECT_TRUE(toy_release(nullptr));
  EXPECT_LT(log.text().find("releasing service"), log.text().find("service released"));
}

TEST(Service, EventsLogTheirNamesAndTransitions) {
  LogCapture log;
  ScopedPrefs prefs{{"UseMainRunLoop", 1}};
  tag_service_handle* h = toy_create(nullptr);
  Recorder rec;
  ASSERT_NE(toy_register_callback(h, &Recorder::callback, &rec), nullptr);
  toy_start(h);
  toy_ping(h, 1);
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return rec.count(TOY_PONG) == 1; }, kServiceLimit));
  ASSERT_TRUE(toy_stop(h));
  toy_release(h);
  for (const char* line : {"firing event: register_callback", "on_event: register_callback, system=[0x",
                           "firing event: start", ">> transition [event::start] -> [state::state_running], system=[0x",
                           "firing event: ping", "firing event: stop", "exited [state::state_running], system=[0x",
                           ">> transition [event::stop] -> [state::state_idle], system=[0x"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

// Where the machine runs: its own thread, the main run loop, or the run loop
// of the thread that created the service.
TEST(Service, OwnThreadRunsEventsOffTheCaller) {
  toy_create_info info{.thread_flag = 1};
  tag_service_handle* h = toy_create(&info);
  Recorder rec;
  toy_register_callback(h, &Recorder::callback, &rec);
  toy_ping(h, 5);
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return rec.size() == 1; }, kServiceLimit));
  EXPECT_NE(rec.reports()[0].thread, std::this_thread::get_id());
  toy_release(h);
}

TEST(Service, UseMainRunLoopRunsEventsOnTheMainThread) {
  LogCapture log;
  ScopedPrefs prefs{{"UseMainRunLoop", true}};  // a boolean reads as 1
  tag_service_handle* h = nullptr;
  bool traced_on_creator = false;
  auto worker = fnd::Thread::start("creator", [&] {
    h = toy_create(nullptr);
    traced_on_creator = log.contains(">> transition [state::state_idle]");
  });
  worker->join();
  EXPECT_TRUE(traced_on_creator);
  Recorder rec;
  toy_register_callback(h, &Recorder::callback, &rec);  // served by this (main) thread meanwhile
  toy_ping(h, 1);
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return rec.size() == 1; }, kServiceLimit));
  EXPECT_EQ(rec.reports()[0].thread, std::this_thread::get_id());
  toy_release(h);
}

TEST(Service, WithoutMainRunLoopTheCreatingThreadServesIt) {
  ScopedPrefs prefs{{"UseMainRunLoop", 0}};
  Recorder rec;
  std::thread::id worker_id;
  bool stopped = false, released = false;
  auto worker = fnd::Thread::start("owner", [&] {
    worker_id = std::this_thread::get_id();
    tag_service_handle* h = toy_create(nullptr);
    // Synchronous calls on the thread that serves the machine turn its loop.
    toy_register_callback(h, &Recorder::callback, &rec);
    toy_ping(h, 3);
    fnd::RunLoop::current().runUntil([&] { return rec.size() == 1; }, kServiceLimit);
    stopped = toy_stop(h);
    released = toy_release(h);
  });
  worker->join();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec.reports()[0].thread, worker_id);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(released);
}

// Requests posted to the front overtake events already queued.
TEST(Service, RegisterOvertakesQueuedEvents) {
  ScopedPrefs prefs{{"UseMainRunLoop", 1}};
  tag_service_handle* h = toy_create(nullptr);
  for (int i = 0; i < 10; ++i) toy_ping(h, i);  // queued: the main loop has not turned
  Recorder rec;
  ASSERT_NE(toy_register_callback(h, &Recorder::callback, &rec), nullptr);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(rec.count(TOY_PONG), 10u);  // registered before the first ping ran
  toy_release(h);
}

TEST(Service, StopOvertakesQueuedEvents) {
  LogCapture log;
  ScopedPrefs prefs{{"UseMainRunLoop", 1}};
  tag_service_handle* h = toy_create(nullptr);
  Recorder rec;
  toy_register_callback(h, &Recorder::callback, &rec);
  toy_start(h);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  // In running these would reach the any_event handler; in idle they are unexpected.
  for (int i = 0; i < 3; ++i) toy_unknown(h);
  ASSERT_TRUE(toy_stop(h));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(rec.count(TOY_OTHER), 0u);
  EXPECT_EQ(log.count("[KCL -  - SM] unexpected event: 13"), 3);
  toy_release(h);
}

TEST(Service, AnyEventHandlerTakesUnknownEventsQuietly) {
  LogCapture log;
  ScopedPrefs prefs{{"UseMainRunLoop", 1}};
  tag_service_handle* h = toy_create(nullptr);
  Recorder rec;
  toy_register_callback(h, &Recorder::callback, &rec);
  toy_start(h);
  toy_unknown(h);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  ASSERT_EQ(rec.count(TOY_OTHER), 1u);
  EXPECT_EQ(rec.reports()[0].text, "unknown");
  EXPECT_FALSE(log.contains("unexpected event"));
  toy_release(h);
}

TEST(Service, UnregisterStopsReportsAndToleratesUnknownRegistrations) {
  toy_create_info info{.thread_flag = 1};
  tag_service_handle* h = toy_create(&info);
  Recorder a, b;
  auto* ra = toy_register_callback(h, &Recorder::callback, &a);
  toy_register_callback(h, &Recorder::callback, &b);
  EXPECT_TRUE(toy_unregister_callback(h, ra));
  toy_registration stranger{&Recorder::callback, &a};
  EXPECT_TRUE(toy_unregister_callback(h, &stranger));  // not in the list: nothing changes
  toy_ping(h, 1);
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return b.size() == 1; }, kServiceLimit));
  EXPECT_EQ(a.size(), 0u);
  toy_release(h);
}

// Create, register, 1000 posts from another thread, stop, release: every
// event is handled once and in order.
TEST(Service, ThousandPostsFromAnotherThreadRunOnceInOrder) {
  for (int flag : {1, 0}) {
    SCOPED_TRACE(flag);
    ScopedPrefs prefs{{"UseMainRunLoop", 1}};
    toy_create_info info{.thread_flag = flag};
    tag_service_handle* h = toy_create(&info);
    ASSERT_NE(h, nullptr);
    Recorder rec;
    ASSERT_NE(toy_register_callback(h, &Recorder::callback, &rec), nullptr);
    auto poster = fnd::Thread::start("poster", [h] {
      for (int i = 0; i < 1000; ++i) toy_ping(h, i);
    });
    poster->join();
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return rec.size() == 1000; }, kServiceLimit));
    ASSERT_TRUE(toy_stop(h));
    ASSERT_TRUE(toy_release(h));
    auto reports = rec.reports();
    ASSERT_EQ(reports.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(reports[i].value, i);
  }
}

// A synchronous request made on the main thread to a machine on a thread of
// its own: the answer hands the main loop (which the caller turns while it
// waits) work at once, so the wait ends with the answer instead of at the
// loop's next look at the clock. The machine is held until the caller's wait
// turns the main loop, so every answer comes while the caller waits; the
// observer counts what reaches the loop from then on.
TEST(Service, AnswerWakesTheLoopTheWaitingCallerTurns) {
  Recorder rec;
  struct Case {
    const char* name;
    std::function<bool(tag_service_handle*)> request;
  };
  const Case cases[] = {
      {"register", [&](tag_service_handle* h) { return toy_register_callback(h, &Recorder::callback, &rec) != nullptr; }},
      {"unregister",
       [&](tag_service_handle* h) {
         toy_registration stranger{&Recorder::callback, &rec};
         return toy_unregister_callback(h, &stranger);
       }},
      {"stop", [](tag_service_handle* h) { return toy_stop(h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toy_create_info info{.thread_flag = 1};
    tag_service_handle* h = toy_create(&info);
    ASSERT_NE(h, nullptr);
    toy_hold_gate gate;
    ASSERT_TRUE(toy_hold(h, &gate));
    const bool held = gate.entered.wait(static_cast<int>(kServiceLimit.count()));
    EXPECT_TRUE(held) << "the machine never ran the hold";
    if (held) {
      // Nothing turns the main loop before the request waits on it.
      fnd::RunLoop::main().perform([&gate] { gate.release.set(); });
      std::atomic<int> wakes{0};
      fnd::setWakeObserver(fnd::RunLoop::main(), [&wakes] { ++wakes; });
      EXPECT_TRUE(c.request(h));
      // The request has returned only after its answer reached the loop, so
      // the counter is no longer in use.
      fnd::setWakeObserver(fnd::RunLoop::main(), {});
      EXPECT_GE(wakes.load(), 1);
    }
    gate.release.set();  // the machine goes on even when the request failed early
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    toy_release(h);
  }
}

}  // namespace
