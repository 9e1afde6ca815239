// The service framework where things go wrong: corrupted and released
// handles, posts after close, exceptions in handlers, synchronous requests on
// the serving thread, event timers and machines run by hand.
#include <gtest/gtest.h>

#include <functional>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "support/log_capture.h"
#include "support/recorder.h"
#include "support/toy_service.h"

namespace {

using kcltest::LogCapture;
using kcltest::Recorder;
using kcltest::ScopedPrefs;

// Waits end as soon as their condition holds, so this long limit costs time only when a test
// fails.
constexpr fnd::Ms kFaultLimit(10000);
constexpr const char* kCorrupted = "[E] [KCL -  - kcl::sf::service::get_queue] the service is corrupted";

// Every C entry of the toy given a handle, with whether it was accepted.
std::vector<std::pair<const char*, std::function<bool(tag_service_handle*)>>> entries() {
  // Wraps the calls in one signature, with a registration counted as accepted when it returns a
  // non-null token. An entry added to the toy's C interface needs a row here to be covered.
  return {
      {"start", [](tag_service_handle* h) { return toy_start(h); }},
      {"ping", [](tag_service_handle* h) { return toy_ping(h, 1); }},
      {"fail", [](tag_service_handle* h) { return toy_fail(h, "x"); }},
      {"unknown", [](tag_service_handle* h) { return toy_unknown(h); }},
      {"stop", [](tag_service_handle* h) { return toy_stop(h); }},
      {"tick", [](tag_service_handle* h) { return toy_tick_every(h, 10, true); }},
      {"register", [](tag_service_handle* h) { return toy_register_callback(h, &Recorder::callback, nullptr) != nullptr; }},
      {"unregister", [](tag_service_handle* h) { return toy_unregister_callback(h, nullptr); }},
      {"release", [](tag_service_handle* h) { return toy_release(h); }},
  };
}

TEST(ServiceFaults, CorruptedReleasedAndForeignHandlesAreRefusedEverywhere) {
  LogCapture log;
  toy_create_info info{.thread_flag = 1};
  tag_service_handle* corrupted = toy_create(&info);
  auto* s = kcl::sf::service::from_handle(corrupted);
  ASSERT_NE(s, nullptr);
  // Spoils the mark that tells a live service from other memory; the object itself stays whole, so
  // it can be repaired below.
  s->signature = 0xdeadbeef;
  tag_service_handle* released = toy_create(&info);
  ASSERT_TRUE(toy_release(released));
  int foreign_object = 42;
  auto* foreign = reinterpret_cast<tag_service_handle*>(&foreign_object);

  // Counted rather than written down, so the log check follows the table: three handles times nine
  // entries make 27 refusals, each logging one line.
  int refused = 0;
  for (auto* h : {corrupted, released, foreign}) {
    for (auto& [name, call] : entries()) {
      EXPECT_FALSE(call(h)) << name;
      ++refused;
    }
  }
  EXPECT_EQ(log.count(kCorrupted), refused);
  // With the signature back the handle is accepted again, which also shows that the refused
  // release above did not destroy the service.
  s->signature = kcl::sf::service_signature;
  EXPECT_TRUE(toy_release(corrupted));
}

TEST(ServiceFaults, PostAfterCloseFailsAndSynchronousCallersReturnAtOnce) {
  toy_create_info info{.thread_flag = 1};
  tag_service_handle* h = toy_create(&info);
  auto* s = kcl::sf::service::from_handle(h);
  s->machine_object()->stop();  // closes the queue; the machine's loop ends
  EXPECT_FALSE(toy_ping(h, 1));
  // Registering and unregistering wait for the machine's answer. With its loop gone no answer
  // would come, so they must fail on the closed queue instead of waiting.
  EXPECT_EQ(toy_register_callback(h, &Recorder::callback, nullptr), nullptr);
  EXPECT_FALSE(toy_unregister_callback(h, nullptr));
  EXPECT_FALSE(toy_stop(h));
  EXPECT_TRUE(toy_release(h));
}

TEST(ServiceFaults, PropagatedExceptionIsLoggedAndTheLoopGoesOn) {
  // Both ways of serving: thread_flag 1 gives the machine its own thread, while 0 together with
  // the preference puts it on the main run loop.
  for (int flag : {1, 0}) {
    SCOPED_TRACE(flag);
    LogCapture log;
    ScopedPrefs prefs{{"UseMainRunLoop", 1}};
    toy_create_info info{.thread_flag = flag};
    tag_service_handle* h = toy_create(&info);
    Recorder rec;
    toy_register_callback(h, &Recorder::callback, &rec);
    toy_fail(h, "boom");
    // The pong is the proof that the loop survived the exception. It is also the only report, as
    // without post_exceptions the failure goes to the log alone.
    toy_ping(h, 7);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return rec.size() == 1; }, kFaultLimit));
    EXPECT_EQ(rec.reports()[0].code, TOY_PONG);
    EXPECT_TRUE(log.contains("~~~~~~~**####**####**####****####~~~~~~ exception: "));
    // The address in the line differs from run to run, so the text before and after it is checked
    // separately.
    auto failed = log.lines_with("transition failed, system=[0x");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("[E] [KCL -  - SM] transition failed"), std::string::npos);
    EXPECT_NE(failed[0].find("]: boom"), std::string::npos);
    toy_release(h);
  }
}

TEST(ServiceFaults, PostedExceptionEventRunsBeforeQueuedEvents) {
  ScopedPrefs prefs{{"UseMainRunLoop", 1}};
  toy_create_info info{.post_exceptions = true};
  tag_service_handle* h = toy_create(&info);
  Recorder rec;
  toy_register_callback(h, &Recorder::callback, &rec);
  toy_fail(h, "bad note");
  // Both pings are queued before the main loop gets to run, so they are already waiting when the
  // handler throws. The failure report must overtake them, and they must keep their own order.
  toy_ping(h, 1);
  toy_ping(h, 2);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  auto reports = rec.reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].code, TOY_FAILED);
  EXPECT_EQ(reports[0].text, "bad note");
  EXPECT_EQ(reports[1].value, 1);
  EXPECT_EQ(reports[2].value, 2);
  toy_release(h);
}

TEST(ServiceFaults, SynchronousRequestFromTheMachinesOwnHandlerIsRefusedNotDeadlocked) {
  for (int flag : {1, 0}) {
    SCOPED_TRACE(flag);
    LogCapture log;
    ScopedPrefs prefs{{"UseMainRunLoop", 1}};
    toy_create_info info{.thread_flag = flag};
    tag_service_handle* h = toy_create(&info);
    Recorder rec;
    toy_register_callback(h, &Recorder::callback, &rec);
    // The handler asks its own machine for a synchronous registration. Waiting there would block
    // the very thread that has to answer, so the request is refused and the handler reports 0.
    toy_register_from_handler(h);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return rec.size() == 1; }, kFaultLimit));
    EXPECT_EQ(rec.reports()[0].value, 0);
    EXPECT_TRUE(log.contains("synchronous request from the machine's own thread refused"));
    toy_release(h);
  }
}

TEST(ServiceFaults, ReleaseFromInsideItsOwnHandlerIsRefused) {
  for (int flag : {1, 0}) {
    SCOPED_TRACE(flag);
    ScopedPrefs prefs{{"UseMainRunLoop", 1}};
    toy_create_info info{.thread_flag = flag};
    tag_service_handle* h = toy_create(&info);
    Recorder rec;
    toy_register_callback(h, &Recorder::callback, &rec);
    toy_release_from_handler(h);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return rec.size() == 1; }, kFaultLimit));
    EXPECT_EQ(rec.reports()[0].value, 0);
    // The refused release left the handle valid, so releasing it from outside the handler still
    // works.
    EXPECT_TRUE(toy_release(h));
  }
}

TEST(ServiceFaults, ReleaseFromAnotherThreadWhileTheMainLoopServesTheMachine) {
  ScopedPrefs prefs{{"UseMainRunLoop", 1}};
  tag_service_handle* h = toy_create(nullptr);
  std::atomic<bool> released{false};
  auto worker = fnd::Thread::start("releaser", [&] { released = toy_release(h); });
  // The main loop has to keep running while the worker releases; joining the worker first would
  // stop the loop that serves the machine.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return released.load(); }, kFaultLimit));
  worker->join();
}

TEST(ServiceFaults, EventTimerPostsOnceOrRepeatedly) {
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    ScopedPrefs prefs{{"UseMainRunLoop", 1}};
    // Time moves only through advance(), so the seconds below take no real time.
    fnd::ManualClock clock;
    toy_create_info info{.thread_flag = flag};
    tag_service_handle* h = toy_create(&info);
    Recorder rec;
    toy_register_callback(h, &Recorder::callback, &rec);
    // Moves the clock one period and expects n ticks in total since the start, not n new ones. The
    // wait ends at n or more, and the equality then catches a surplus tick.
    auto ticks_after = [&](size_t n) {
      clock.advance(fnd::Ms(1000));
      return fnd::RunLoop::main().runUntil([&] { return rec.count(TOY_TICK) >= n; }, kFaultLimit) &&
             rec.count(TOY_TICK) == n;
    };
    auto arm = [&](bool repeat, size_t n) {
      // The request is handled later, possibly on another thread. Moving the clock before the
      // timer is armed would start its period too late and the expected tick would not come, hence
      // the wait for the report.
      toy_tick_every(h, 1000, repeat);
      ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return rec.count(TOY_ARMED) == n; }, kFaultLimit));
    };
    arm(false, 1);
    EXPECT_TRUE(ticks_after(1));
    clock.advance(fnd::Ms(5000));
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    EXPECT_EQ(rec.count(TOY_TICK), 1u);  // one shot

    // The totals carry on from the one-shot part: this is the second arming, and the next ticks
    // are numbers 2, 3 and 4.
    arm(true, 2);
    EXPECT_TRUE(ticks_after(2));
    EXPECT_TRUE(ticks_after(3));
    EXPECT_TRUE(ticks_after(4));
    toy_release(h);  // destroys the timer: no tick after release
    clock.advance(fnd::Ms(5000));
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    EXPECT_EQ(rec.count(TOY_TICK), 4u);
  }
}

TEST(ServiceFaults, PumpedServiceRunsOnlyWhenPumped) {
  kcl::sf::pump_services(nullptr);  // an empty list: nothing happens
  toy_create_info info{.pumped = true};
  tag_service_handle* h = toy_create(&info);
  Recorder rec;
  std::atomic<bool> registered{false};
  // Registration waits for the machine, and this machine runs only inside pump_services. Called on
  // this thread it would wait for a pump that cannot happen, so a worker registers while the
  // condition below keeps pumping.
  auto worker = fnd::Thread::start("registrar", [&] {
    registered = toy_register_callback(h, &Recorder::callback, &rec) != nullptr;
  });
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] {
    kcl::sf::pump_services(nullptr);
    return registered.load();
  }, kFaultLimit));
  worker->join();
  toy_ping(h, 1);
  // Running the main loop alone must leave the ping in the queue; the single pump after it
  // delivers the report.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(rec.size(), 0u);
  kcl::sf::pump_services(nullptr);
  ASSERT_EQ(rec.size(), 1u);
  // The callback runs on the thread that pumps, here the test's own.
  EXPECT_EQ(rec.reports()[0].thread, std::this_thread::get_id());
  toy_release(h);  // leaves the pump list
  // A pump after the release must cope with the service being gone from the list.
  kcl::sf::pump_services(nullptr);
}

}  // namespace
