// The SDK machine's table: every event id in every state, against the
// matrix of the machine's design (its transitions and handler groups), and
// the machine itself taking each transition event in each state.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "kmsdk/event_table.h"
#include "log_capture.h"
#include "system_rig.h"

namespace {

using kmsdk::handler_group;
using kmsdk::system_state;
using sysmrig::Rig;
namespace ev = kmsdk::fsm::event;

// Each table-driven test below walks this list, so a state missing from it is not covered at all.
// A state added here also needs a case in reach and a row in the edges map.
constexpr system_state kAllStates[] = {
    system_state::start,        system_state::login,           system_state::challenge_reply,
    system_state::authenticate, system_state::idle,            system_state::relogin,
    system_state::relogin_timeout, system_state::shutdown,     system_state::final_state,
    system_state::fatal_error};

// The states in which ids 8, 9-independent of the base set, go to the startup group. Start itself
// is not one of them: there 8, 22, 1009 and 1022 have no handler.
bool is_startup(system_state s) {
  return s == system_state::login || s == system_state::challenge_reply || s == system_state::authenticate ||
         s == system_state::relogin || s == system_state::relogin_timeout;
}

// The base set: served by `base` everywhere but shutdown.
const std::set<int>& base_set() {
  // These 41 ids are a fallback, consulted last by expected_group. 1006 and 1008 are listed
  // although idle and relogin_timeout take them for their own groups. 2005 is left out because it
  // is matched by itself.
  static const std::set<int> ids = {7,    9,    10,   11,   17,   18,   19,   20,   21,   28,   29,
                                    30,   32,   1003, 1004, 1006, 1007, 1008, 1013, 1014, 1016, 1018,
                                    1019, 1025, 1030, 1031, 1032, 1037, 1040, 1041, 1042, 1044, 1046,
                                    1047, 1048, 1049, 1050, 6002, 6010, 6011, 6013};
  return ids;
}

// The design's matrix, written out per state, with the three departures
// this system makes: synchronous requests are served in shutdown, a connect
// acknowledgement is served while logging in again, and a call arriving
// outside idle reaches a handler (which refuses it).
handler_group expected_group(system_state s, int id) {
  // Named separately because shutdown never looks at the base set, so these four have to be let
  // through there explicitly.
  const bool sync = id == 1003 || id == 1004 || id == 1037 || id == 1048;
  // Shutdown is a closed list that returns on every path. An id such as 1049, which base serves in
  // the other states, therefore has no handler here.
  if (s == system_state::shutdown) {
    if (id == 7 || id == 9 || id == 10 || id == 11 || sync || id == 2005) return handler_group::base;
    if (id == 8) return handler_group::ready;
    if (id == 22) return handler_group::shutdown;
    return handler_group::none;
  }
  // This has to come before the base lookup: 1006 is in the base set and 2005 is matched further
  // down, so a later check would give base for both instead of idle and ready.
  if (s == system_state::idle) {
    if (id == 1006 || id == 12 || id == 13) return handler_group::idle;
    if (id == 8 || id == 22 || id == 27 || id == 1009 || id == 1022 || id == 2005 || id == 4002)
      return handler_group::ready;
  }
  if (is_startup(s) && (id == 8 || id == 22 || id == 1022 || id == 1009)) return handler_group::startup;
  // 1008 is also a base id, so only the order of the checks gives it to this group. In login the
  // same id falls through to base.
  if (s == system_state::relogin_timeout && id == 1008) return handler_group::relogin_timeout;
  if (s == system_state::final_state && id == 24) return handler_group::final_state;
  if (id == 2005) return handler_group::base;
  if (base_set().count(id)) return handler_group::base;
  return handler_group::none;
}

TEST(SystemRoutes, EveryIdInEveryStateMatchesTheDesignMatrix) {
  int checked = 0;
  for (system_state s : kAllStates) {
    for (const auto& e : kmsdk::fsm::event_table) {
      EXPECT_EQ(kmsdk::route_of(s, e.id), expected_group(s, e.id))
          << "state " << kmsdk::system_state_name(s) << ", event " << e.id << " " << e.name;
      ++checked;
    }
  }
  // Keeps the loop from passing on an empty or cut-down table. With ten states, the table needs at
  // least 101 rows to get past 1000.
  EXPECT_GT(checked, 1000);
  // Handled-event counts per state as the design states them, plus the
  // departures above.
  auto handled = [](system_state s) {
    int n = 0;
    // The comparison adds 0 or 1 for each row of the table.
    for (const auto& e : kmsdk::fsm::event_table) n += kmsdk::route_of(s, e.id) != handler_group::none;
    return n;
  };
  // The 41 base ids plus 2005 give 42.
  EXPECT_EQ(handled(system_state::start), 41 + 1);
  EXPECT_EQ(handled(system_state::fatal_error), 41 + 1);
  // The 42 of start plus 8, 22, 1009 and 1022 give 46.
  EXPECT_EQ(handled(system_state::login), 44 + 2);
  // The 41 base ids already include 1006, so idle's own group adds just 12 and 13, and the ready
  // group adds seven more: 41 + 2 + 7 = 50.
  EXPECT_EQ(handled(system_state::idle), 50);
  EXPECT_EQ(handled(system_state::final_state), 42 + 1);
  // 7, 8, 9, 10, 11 and 22 make six; the four synchronous ids and 2005 make the other five.
  EXPECT_EQ(handled(system_state::shutdown), 6 + 5);
}

// Brings a fresh rig into `s`.
void reach(Rig& r, system_state s) {
  switch (s) {
    case system_state::start: break;
    case system_state::login: r.start(); break;
    case system_state::challenge_reply: r.start(); r.challenge(); break;
    case system_state::authenticate: r.start(); r.challenge(); r.answer(); break;
    case system_state::idle: r.start(); r.logged_in(); break;
    // Needs a rig built with answer_logout off, otherwise the logout is answered and relogin does
    // not stay current.
    case system_state::relogin: r.start(); r.failed(2); break;
    case system_state::relogin_timeout: r.start(); r.failed(2); r.post(ev::streg::logout_ok()); break;
    case system_state::shutdown:
      // One counted session holds the machine in shutdown. It must be in place before the stop is
      // posted.
      r.sys().sessions = std::make_unique<sysmrig::CountingSessions>(1);
      r.post(ev::api::stop(), true);
      break;
    // The same stop without a session table passes through shutdown and ends in final_state.
    case system_state::final_state: r.post(ev::api::stop(), true); break;
    // Started first because the start state has no transition for the fatal error.
    case system_state::fatal_error: r.start(); r.post(ev::fatal_error()); break;
  }
  // ASSERT macros return from the enclosing function, so this helper has to stay void.
  ASSERT_EQ(r.state(), s);
}

// An id without a case posts nothing, so an id added to the test's list needs one here as well.
void post_transition_event(Rig& r, int id) {
  switch (id) {
    case 3: return r.post(ev::fatal_error());
    case 4: return r.post(ev::relogin_timeout());
    case 6: return r.post(ev::challenge_reply_timeout());
    case 24: return r.post(ev::sdk_stopped());
    case 1002: return r.post(ev::api::start());
    case 1005: return r.answer();
    case 1033: return r.post(ev::api::stop());
    case 1049: return r.post(ev::api::network_changed_force_relogin());
    case 1050: return r.post(ev::api::network_changed());
    case 2003: return r.challenge();
    case 2004: return r.logged_in();
    case 2006: return r.post(ev::streg::logout_ok());
    case 2007: return r.failed(2);
    case 2008: return r.lost();
  }
}

TEST(SystemRoutes, TransitionsOfEveryState) {
  using S = system_state;
  // The design's transitions; an answered challenge that is challenged
  // again goes back to asking the application.
  const std::map<S, std::map<int, S>> edges = {
      {S::start, {{1002, S::login}, {1033, S::shutdown}}},
      {S::login,
       {{2003, S::challenge_reply}, {2004, S::idle}, {2007, S::relogin}, {1049, S::relogin}, {3, S::fatal_error},
        {1033, S::shutdown}}},
      {S::challenge_reply,
       {{1005, S::authenticate}, {6, S::relogin}, {2007, S::relogin}, {2008, S::relogin}, {1049, S::relogin},
        {1050, S::relogin}, {3, S::fatal_error}, {1033, S::shutdown}}},
      {S::authenticate,
       {{2004, S::idle}, {2003, S::challenge_reply}, {2007, S::relogin}, {2008, S::relogin}, {1049, S::relogin},
        {1050, S::relogin}, {3, S::fatal_error}, {1033, S::shutdown}}},
      {S::idle, {{2008, S::relogin}, {1049, S::relogin}, {3, S::fatal_error}, {1033, S::shutdown}}},
      {S::relogin, {{2006, S::relogin_timeout}, {3, S::fatal_error}, {1033, S::shutdown}}},
      {S::relogin_timeout,
       {{4, S::login}, {1049, S::login}, {1050, S::login}, {3, S::fatal_error}, {1033, S::shutdown}}},
      {S::shutdown, {{1033, S::final_state}, {24, S::final_state}}},
      {S::final_state, {}},
      {S::fatal_error, {{1033, S::shutdown}}},
  };
  const int ids[] = {3, 4, 6, 24, 1002, 1005, 1033, 1049, 1050, 2003, 2004, 2006, 2007, 2008};
  for (S s : kAllStates) {
    for (int id : ids) {
      Rig::Options o;
      o.answer_logout = false;  // keeps relogin current until told
      // A new rig for each of the 140 pairs, since the event may move the machine.
      Rig r(o);
      reach(r, s);
      post_transition_event(r, id);
      // at() throws for a state without a row, which is why final_state has an empty one.
      const auto& row = edges.at(s);
      auto it = row.find(id);
      // No edge means the state must not change. From idle, 1050 is served by base yet idle stays
      // current.
      S want = it == row.end() ? s : it->second;
      // Entering shutdown without sessions goes on to final at once.
      if (want == S::shutdown && !r.sys().sessions) want = S::final_state;
      EXPECT_EQ(r.state(), want) << "state " << kmsdk::system_state_name(s) << ", event " << id;
    }
  }
}

TEST(SystemRoutes, RoutedEventsReachTheirHandlerGroup) {
  for (system_state s : kAllStates) {
    Rig::Options o;
    o.answer_logout = false;
    Rig r(o);
    reach(r, s);
    // Drops what was served on the way into the state, so that index 0 is the first event posted
    // below.
    r.handlers->served.clear();
    // Shutdown is overridden further down, and the states that do not handle event 8 never use
    // this value.
    const handler_group want_ready = s == system_state::idle ? handler_group::ready : handler_group::startup;
    r.post(ev::notify_session_info());
    r.post(ev::notify_session_state());
    ASSERT_FALSE(r.handlers->served.empty()) << kmsdk::system_state_name(s);
    EXPECT_EQ(r.handlers->served[0], std::make_pair(handler_group::base, 7)) << kmsdk::system_state_name(s);
    // Event 8 has no handler in these three states, so only event 7 is recorded.
    if (s == system_state::start || s == system_state::final_state || s == system_state::fatal_error) {
      EXPECT_EQ(r.handlers->served.size(), 1u);
    } else {
      ASSERT_EQ(r.handlers->served.size(), 2u) << kmsdk::system_state_name(s);
      const handler_group g = s == system_state::shutdown ? handler_group::ready : want_ready;
      EXPECT_EQ(r.handlers->served[1], std::make_pair(g, 8)) << kmsdk::system_state_name(s);
    }
    // Serving an event through a handler must not cause a transition.
    EXPECT_EQ(r.state(), s);
  }
}

TEST(SystemRoutes, UnexpectedEventsAreLoggedExceptInShutdownAndFinal) {
  kcltest::LogCapture log;
  {
    Rig r;
    r.start();
    r.lost();  // no edge in login
    EXPECT_EQ(r.state(), system_state::login);
    // Already in login, where 1002 has neither a transition nor a handler.
    r.post(ev::api::start());
    r.logged_in();
    r.post(ev::streg::login_ok());  // a second one
    EXPECT_EQ(r.state(), system_state::idle);
  }
  EXPECT_EQ(log.count("unexpected event: 2008"), 1);
  EXPECT_EQ(log.count("unexpected event: 1002"), 1);
  EXPECT_EQ(log.count("unexpected event: 2004"), 1);
  {
    Rig r;
    // Keeps the next start and the connect acknowledgement arriving in shutdown rather than in
    // final_state.
    r.sys().sessions = std::make_unique<sysmrig::CountingSessions>(1);
    r.post(ev::api::stop(), true);
    r.post(ev::api::start());
    r.post(ev::api::connect_ack());
    // Moves shutdown to final_state, so the last two events are posted there.
    r.post(ev::sdk_stopped());
    r.post(ev::api::start());
    r.post(ev::api::stop());
    EXPECT_EQ(r.state(), system_state::final_state);
  }
  // The capture spans both rigs, so the count is still the one from login: the starts in shutdown
  // and final_state added nothing.
  EXPECT_EQ(log.count("unexpected event: 1002"), 1);
  EXPECT_EQ(log.count("unexpected event: 1009"), 0);
  EXPECT_EQ(log.count("unexpected event: 1033"), 0);
}

}  // namespace
