// The state-machine engine driven directly: dispatch order and lookups,
// traces, closed queues, failing entries and machines pumped by hand.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kcl/sf/events.h"
#include "kcl/sf/service.h"
#include "kcl/sf/system.h"
#include "kcl/smx/state_machine.h"
#include "kcl/smx/state_machine_th.h"
#include "support/log_capture.h"

namespace {

namespace smx = kcl::smx;

struct sys : kcl::sf::light_system {
  explicit sys(smx::event_queue& q) : kcl::sf::light_system(q, "eng", "eng_log") {}
  std::vector<std::string> seen;
  bool fail_entry = false;
};

template <int Id>
struct ev : smx::event {
  static constexpr int id = Id;
  explicit ev(const char* name = "ev") : event("eng", "eng_log", name, true) {}
};
using a = ev<20>;
using b = ev<21>;
using again = ev<22>;
using other = ev<23>;

struct second;

struct first {
  smx::state_trace trace;
  using transitions = smx::transitions<smx::transition<a, second>, smx::transition<again, first>>;
  using handled = smx::handles<kcl::sf::event::register_callback, a, b, again>;
  explicit first(sys* s) : trace("eng", "eng_log", "state_first", s) {}
  first(sys* s, const again& e) : trace("eng", "eng_log", "state_first", s, e) { s->seen.push_back("enter first"); }
  ~first() { trace_system()->seen.push_back("exit first"); }
  sys* trace_system() const { return static_cast<sys*>(const_cast<void*>(trace.system())); }
  void on_event(sys* s, const a&) { s->seen.push_back("handler a"); }  // the edge wins
  void on_event(sys* s, const b& e) { s->seen.push_back(std::string("b:") + e.name()); }
  void on_event(sys* s, const again&) { s->seen.push_back("handler again"); }
};

struct second {
  smx::state_trace trace;
  second(sys* s, const a& e) : trace("eng", "eng_log", "state_second", s, e) {
    if (s->fail_entry) throw std::runtime_error("entry failed");
    s->seen.push_back("enter second");
  }
};

using machine = smx::state_machine<sys, first>;

struct Engine : ::testing::Test {
  Engine() { m.set_system(&s); }
  smx::event_queue q;
  sys s{q};
  machine m{q};
};

TEST_F(Engine, BackToBackInOrderAndFrontFirst) {
  q.post(b("one"));
  q.post(b("two"));
  q.post(b("urgent"), true);
  EXPECT_TRUE(m.process_events());
  EXPECT_EQ(s.seen, (std::vector<std::string>{"b:urgent", "b:one", "b:two"}));
}

TEST_F(Engine, EdgeBeatsHandlerAndSameStateIsExitedAndEntered) {
  kcltest::LogCapture log;
  q.post(again("again"));
  q.post(a("a"));
  m.process_events();
  EXPECT_EQ(s.seen, (std::vector<std::string>{"exit first", "enter first", "exit first", "enter second"}));
  auto text = log.text();
  size_t exited = text.find("exited [state::state_first], system=[0x");
  size_t entered = text.find(">> transition [event::again] -> [state::state_first], system=[0x");
  ASSERT_NE(exited, std::string::npos);
  EXPECT_LT(exited, entered);
}

TEST_F(Engine, UnexpectedEventIsLoggedAndTheStateStays) {
  kcltest::LogCapture log;
  q.post(other("other"));
  q.post(b("after"));
  m.process_events();
  EXPECT_TRUE(log.contains("[I] [KCL -  - SM] unexpected event: 23"));
  EXPECT_EQ(s.seen, (std::vector<std::string>{"b:after"}));
}

TEST_F(Engine, UnexpectedSynchronousRequestReleasesItsWaiter) {
  q.post(a("a"));
  m.process_events();  // now in second, which has no registration handler
  kcl::sf::event::register_callback reg("eng", "eng_log", nullptr, nullptr);
  q.post(reg);
  m.process_events();
  EXPECT_TRUE(reg.completion->wait(0));  // released, not completed
  EXPECT_FALSE(reg.completion->completed());
}

TEST_F(Engine, AfterCloseNothingRunsAndProcessingReportsIt) {
  q.post(b("queued"));
  kcl::sf::event::register_callback reg("eng", "eng_log", nullptr, nullptr);
  q.post(reg);
  m.stop();
  EXPECT_FALSE(q.post(b("late")));
  EXPECT_FALSE(m.process_events());
  EXPECT_TRUE(s.seen.empty());
  EXPECT_TRUE(reg.completion->wait(0));  // a waiter on a dropped request is released
}

TEST_F(Engine, FailingEntryLeavesTheMachineToStartAgain) {
  kcltest::LogCapture log;
  s.fail_entry = true;
  q.post(a("a"));
  q.post(b("b"));
  EXPECT_THROW(m.process_events(), std::runtime_error);
  EXPECT_TRUE(log.contains("transition failed, system=[0x"));
  EXPECT_EQ(q.size(), 1u);  // the rest stays queued
  EXPECT_TRUE(m.process_events());
  EXPECT_EQ(s.seen, (std::vector<std::string>{"exit first", "b:b"}));
  EXPECT_EQ(log.count(">> transition [state::state_first]"), 2);  // the initial state again
}

TEST_F(Engine, RegistrationThroughALightSystem) {
  auto noop = [](int, void*, void*) {};
  kcl::sf::event::register_callback reg("eng", "eng_log", noop, &s);
  q.post(reg, true);
  m.process_events();
  EXPECT_TRUE(reg.completion->completed());
  EXPECT_NE(reg.result->item.load(), nullptr);
}

TEST(Pump, ClosedMachinesLeaveThePumpList) {
  smx::event_queue q;
  sys s{q};
  machine m{q};
  m.set_system(&s);
  kcl::sf::pump_services(&m);
  q.post(b("x"));
  kcl::sf::pump_services(nullptr);
  EXPECT_EQ(s.seen, (std::vector<std::string>{"b:x"}));
  m.stop();
  kcl::sf::pump_services(nullptr);  // sees the closed queue: removed
  s.seen.clear();
  kcl::sf::pump_services(nullptr);
  EXPECT_TRUE(s.seen.empty());
}

// A machine with a part of its own on a thread of its own, whose thread's
// last call (the last state's exit) is one of its own functions.
struct exit_recording_machine final : smx::state_machine_th<sys, first> {
  exit_recording_machine(smx::event_queue& q, std::vector<std::string>& calls) : state_machine_th(q), calls_(calls) {}
  ~exit_recording_machine() override { finish(); }
  void delete_current_state() override {
    calls_.push_back("last exit");
    state_machine_th::delete_current_state();
  }
  std::vector<std::string>& calls_;
};

// Destroyed while its thread still serves it (never stopped): the thread has
// made its last call into the whole machine before any part of it went, so
// that call still reached the derived machine (and never raced its end).
TEST(MachineThread, DestroyedRunningItsThreadEndsBeforeTheMachineIsTakenApart) {
  for (int round = 0; round < 20; ++round) {
    smx::event_queue q;
    sys s{q};
    std::vector<std::string> calls;  // written by the machine's thread, read after it is joined
    {
      exit_recording_machine m(q, calls);
      m.set_system(&s);
      m.start(1);
      q.post(b("b"));
    }
    EXPECT_EQ(calls, std::vector<std::string>{"last exit"}) << "round " << round;
  }
}

}  // namespace

namespace {

// A payload that counts its copies, as a media description stands for in a
// call's events.
struct counted {
  static inline int copies = 0;
  std::string text;
  explicit counted(std::string t) : text(std::move(t)) {}
  counted(const counted& o) : text(o.text) { ++copies; }
  counted(counted&&) noexcept = default;
};

struct carrying : smx::event {
  static constexpr int id = 30;
  counted payload;
  explicit carrying(std::string text) : event("eng", "eng_log", "carrying", true), payload(std::move(text)) {}
};

// A temporary event is moved into the queue, not copied; a named one is
// copied and stays as it was.
TEST(EventQueue, TemporaryEventsAreMovedIn) {
  smx::event_queue q;
  counted::copies = 0;
  q.post(carrying("moved"));
  EXPECT_EQ(counted::copies, 0);
  carrying named("copied");
  q.post(named);
  EXPECT_EQ(counted::copies, 1);
  EXPECT_EQ(named.payload.text, "copied");
  bool closed = false;
  for (const char* expected : {"moved", "copied"}) {
    auto holder = q.pop(closed);
    ASSERT_TRUE(holder);
    ASSERT_EQ(holder->id(), carrying::id);
    EXPECT_EQ(static_cast<const carrying&>(holder->held()).payload.text, expected);
  }
}

}  // namespace
