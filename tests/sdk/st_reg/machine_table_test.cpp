// Every event of the registration machine in every state: the transition it
// takes, or that a state handles it in place, drops it silently, or logs it
// as unexpected or with the state's UNHANDLED-EVENT line.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "reg_rig.h"
#include "states.h"

namespace {

namespace ev = st_reg::fsm::event;
using regtest::Rig;

// Runs every event against every state by crossing two tables, one that posts each event and one
// that describes each state. For each pair a fresh Rig is led into the state, the event is queued,
// the run loop is drained, and the log text written since then is judged. A pair is looked up
// first among the state's edges, then among its handled events, and otherwise falls to the state's
// catch-all rule. The log is the only evidence, so event names, event ids and state names in the
// tables must match the logged text exactly.
struct EventCase {
  int id;
  const char* name;
  std::function<void(Rig&)> post;
};

// Only the address is used, as a non-null session pointer for the incoming-session event.
int g_session = 0;

// Built once and shared by all states. The id is what the "unexpected event: " line prints, and
// the name is both the key into a state's tables and the text inside "[event::...]", so an event
// is tested only if it has a row here.
const std::vector<EventCase>& all_events() {
  static const std::vector<EventCase> events = {
      {2, "start", [](Rig& r) { r.post(ev::start()); }},
      {3, "ev_login", [](Rig& r) { r.post(ev::ev_login({}, "alice", "", "")); }},
      {4, "ev_auth_challenge", [](Rig& r) { r.post(ev::ev_auth_challenge("realm")); }},
      {5, "ev_auth_response", [](Rig& r) { r.post(ev::ev_auth_response({})); }},
      {6, "ev_register_ok", [](Rig& r) {
         ev::ev_register_ok e;
         e.server_port = 443;
         r.post(e);
       }},
      {7, "ev_register_fail", [](Rig& r) { r.post(ev::ev_register_fail(2, 0)); }},
      {8, "ev_register_timeout", [](Rig& r) { r.post(ev::ev_register_timeout()); }},
      {9, "ev_connection_fail", [](Rig& r) { r.post(ev::ev_connection_fail(0)); }},
      {10, "ev_domain_fail", [](Rig& r) { r.post(ev::ev_domain_fail()); }},
      {11, "ev_re_login", [](Rig& r) { r.post(ev::ev_re_login()); }},
      {12, "ev_set_pinhole", [](Rig& r) { r.post(ev::ev_set_pinhole(240)); }},
      {13, "ev_incoming_session", [](Rig& r) {
         // This event travels inside a shared-pointer wrapper, yet the transition line is still
         // expected to name it ev_incoming_session, without the wrapper.
         auto e = std::make_shared<ev::ev_incoming_session>();
         e->session = &g_session;
         r.post(ev::ev_incoming_session_ptr(e));
       }},
      {14, "ev_refresh", [](Rig& r) { r.post(ev::ev_refresh()); }},
      {15, "ev_pinhole", [](Rig& r) { r.post(ev::ev_pinhole()); }},
      {16, "ev_logout", [](Rig& r) { r.post(ev::ev_logout()); }},
      {17, "ev_unregister_ok", [](Rig& r) { r.post(ev::ev_unregister_ok()); }},
      {18, "ev_unregister_fail", [](Rig& r) { r.post(ev::ev_unregister_fail()); }},
      {19, "ev_unregister_timeout", [](Rig& r) { r.post(ev::ev_unregister_timeout()); }},
      {20, "ev_unregister_cleanup_ok", [](Rig& r) { r.post(ev::ev_unregister_cleanup_ok()); }},
      {21, "ev_unregister_fail_cleanup_ok", [](Rig& r) { r.post(ev::ev_unregister_fail_cleanup_ok()); }},
      {22, "ev_logout_cleanup_ok", [](Rig& r) { r.post(ev::ev_logout_cleanup_ok()); }},
      {23, "ev_register_stop_cleanup_ok", [](Rig& r) { r.post(ev::ev_register_stop_cleanup_ok()); }},
      {24, "ev_network_error_cleanup_ok", [](Rig& r) { r.post(ev::ev_network_error_cleanup_ok()); }},
      {25, "domain_resolution", [](Rig& r) { r.post(ev::domain_resolution(0, nullptr, nullptr)); }},
      {26, "stop", [](Rig& r) { r.post(ev::stop()); }},
  };
  return events;
}

// What the log must show for an event the state neither follows nor handles: nothing at all, the
// "unexpected event" line with the event's id, or the UNHANDLED-EVENT line that starts with the
// state's own name.
enum class CatchAll { Silent, Unexpected, Unhandled };

// One state with its expected reactions. An event found in edges is judged by its transition
// alone, so handled and rest matter only for the events that have no edge.
struct StateCase {
  const char* name;
  std::map<std::string, std::string> edges;  // event name -> target state
  // Events that must cause neither a transition nor a catch-all line; what the state does with
  // them is not checked here.
  std::set<std::string> handled;
  CatchAll rest;
  // Brings a fresh rig into the state; a transient state is entered by
  // `entering`, queued together with the event under test.
  std::function<void(Rig&)> reach;
  std::function<void(Rig&)> entering;
  // Port list setting for the rig; empty leaves the setting absent, so the default list applies.
  std::string ports;
};

const char* const kIncoming = "ev_incoming_session";

// The courses build on each other: idle, register_required, registering, then authenticating or
// registered, and from there the logout, failure and stop states. Three cleanup states also have
// an entering step, because the machine would already have moved on from them by the time a run of
// the loop returns.
std::vector<StateCase> all_states() {
  return {
      {"state_idle", {{"start", "state_register_required"}}, {"stop", kIncoming}, CatchAll::Silent, [](Rig&) {}, {}, {}},
      {"state_register_required",
       {{"ev_login", "state_registering"}, {"stop", "state_idle"}},
       {"ev_set_pinhole", "ev_logout", kIncoming},
       CatchAll::Silent,
       [](Rig& r) { r.start(); }, {}, {}},
      {"state_registering",
       {{"ev_register_ok", "state_registered"},
        {"ev_auth_challenge", "state_authenticating"},
        {"ev_register_fail", "state_register_fail_cleanup"},
        {"ev_connection_fail", "state_register_fail_cleanup"},
        {"ev_register_timeout", "state_register_fail_cleanup"},
        {"ev_domain_fail", "state_register_required"},
        {"ev_logout", "state_unregistering"},
        {"stop", "state_register_stop_cleanup"}},
       {"ev_set_pinhole", "domain_resolution", kIncoming},
       CatchAll::Unexpected,
       [](Rig& r) {
         // start() leads to state_register_required, the state with the ev_login edge, so login()
         // has to come second.
         r.start();
         r.login();
       }, {}, {}},
      {"state_authenticating",
       {{"ev_auth_response", "state_registering"},
        {"ev_register_fail", "state_register_fail_cleanup"},
        {"ev_connection_fail", "state_register_fail_cleanup"},
        {"ev_logout", "state_unregistering"},
        {"stop", "state_register_stop_cleanup"}},
       {"ev_set_pinhole", kIncoming},
       CatchAll::Unhandled,
       [](Rig& r) {
         r.start();
         r.login();
         r.challenge("realm");
       }, {}, {}},
      {"state_registered",
       {{"ev_register_fail", "state_network_fail_cleanup"},
        {"ev_connection_fail", "state_network_fail_cleanup"},
        {kIncoming, "state_registered"},
        {"ev_logout", "state_unregistering"},
        {"stop", "state_register_stop_cleanup"}},
       {"ev_set_pinhole", "ev_register_ok", "ev_refresh", "ev_pinhole"},
       CatchAll::Unexpected,
       [](Rig& r) { r.registered(); }, {}, {}},
      {"state_unregistering",
       {{kIncoming, "state_unregistering"},
        {"ev_unregister_ok", "state_register_required"},
        {"ev_unregister_fail", "state_register_required"},
        {"ev_unregister_timeout", "state_unregister_timeout_cleanup"},
        {"stop", "state_register_stop_cleanup"}},
       {"ev_refresh", "ev_pinhole", "ev_auth_challenge", "ev_auth_response"},
       CatchAll::Unhandled,
       [](Rig& r) {
         r.registered();
         st_reg_logout(r.handle);
         // Delivers the logout. No unregister result is reported, so the machine stays in
         // state_unregistering.
         r.run();
       }, {}, {}},
      {"state_register_fail_cleanup",
       {{"ev_unregister_ok", "state_register_failed"},
        {"ev_unregister_fail", "state_register_failed"},
        {"ev_unregister_timeout", "state_unregister_timeout_cleanup"},
        {"stop", "state_register_stop_cleanup"}},
       {"ev_set_pinhole", "ev_connection_fail", kIncoming},
       CatchAll::Unhandled,
       [](Rig& r) {
         // Stops at state_registering; the failure that leads on into the cleanup state is left to
         // the entering step.
         r.start();
         r.login();
       },
       [](Rig& r) { r.post(ev::ev_register_fail(2, 0)); }, {}},
      {"state_network_fail_cleanup",
       {{"ev_unregister_ok", "state_network_failed"},
        {"ev_connection_fail", "state_network_failed"},
        {"ev_unregister_fail", "state_network_failed"},
        {"ev_unregister_timeout", "state_unregister_timeout_cleanup"},
        {"stop", "state_register_stop_cleanup"}},
       {"ev_set_pinhole", kIncoming},
       CatchAll::Unexpected,
       [](Rig& r) { r.registered(); },
       [](Rig& r) { r.post(ev::ev_register_fail(2, 0)); }, {}},
      {"state_network_failed",
       {{"ev_logout", "state_register_required"},
        {"ev_unregister_fail", "state_register_required"},
        {"stop", "state_register_stop_cleanup"}},
       {"ev_set_pinhole", kIncoming},
       CatchAll::Unhandled,
       [](Rig& r) {
         r.registered();
         // The helper drains the loop, so the machine passes through state_network_fail_cleanup
         // and comes to rest in state_network_failed.
         r.register_fail(2);
       }, {}, {}},
      {"state_register_failed",
       {{"ev_re_login", "state_registering"},
        {"ev_logout", "state_register_required"},
        {"stop", "state_register_stop_cleanup"}},
       {"ev_set_pinhole", kIncoming},
       CatchAll::Unhandled,
       [](Rig& r) {
         r.start();
         r.login();
         // The same failure before any success ends in state_register_failed. The list "5070" has
         // a single entry, so after this attempt no unused port is left.
         r.register_fail(2);
       }, {}, "5070"},
      {"state_register_stop_cleanup",
       {{"ev_unregister_ok", "state_idle"},
        {"ev_unregister_fail", "state_idle"},
        {"ev_connection_fail", "state_idle"},
        {"ev_unregister_timeout", "state_unregister_timeout_cleanup"}},
       {kIncoming, "ev_auth_challenge"},
       CatchAll::Unhandled,
       [](Rig& r) {
         r.registered();
         // Posted as a plain event, with the flag that asks for the front of the queue; the
         // machine then rests in the stop cleanup because no unregister result is reported.
         r.post(ev::stop(), true);
         r.run();
       }, {}, {}},
      {"state_unregister_timeout_cleanup",
       {{"ev_unregister_fail_cleanup_ok", "state_register_failed"},
        {"ev_register_stop_cleanup_ok", "state_idle"},
        {"ev_logout_cleanup_ok", "state_register_required"},
        {"ev_network_error_cleanup_ok", "state_network_failed"}},
       {"ev_set_pinhole", "ev_unregister_cleanup_ok", "ev_unregister_ok", "ev_unregister_fail", "stop", kIncoming},
       CatchAll::Unhandled,
       [](Rig& r) {
         r.registered();
         st_reg_logout(r.handle);
         r.run();
       },
       [](Rig& r) { r.post(ev::ev_unregister_timeout()); }, {}},
  };
}

// Collects the transitions in log order, each cut from its marker through the bracket that closes
// the state, for example ">> transition [event::stop] -> [state::state_idle]". Other log text
// around them is left out.
std::vector<std::string> transitions_in(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = text.find(">> transition [event::", at)) != std::string::npos) {
    // The closing bracket is searched from "[state::" onwards; a search from the marker would stop
    // at the bracket after the event name.
    const size_t end = text.find(']', text.find("[state::", at));
    out.push_back(text.substr(at, end + 1 - at));
    at = end;
  }
  return out;
}

// Must spell a transition just as transitions_in() cuts it out, since the two strings are compared
// for equality.
std::string transition(const std::string& event, const std::string& state) {
  return ">> transition [event::" + event + "] -> [state::" + state + "]";
}

// A failed ASSERT leaves the whole test and skips the remaining pairs, so it guards only what the
// later checks depend on; a failed EXPECT lets the loop go on.
TEST(RegMachineTable, EveryStateAndEvent) {
  for (const auto& state : all_states()) {
    for (const auto& event : all_events()) {
      SCOPED_TRACE(std::string(state.name) + " / " + event.name);
      // Created before the rig so that it also records the transitions made on the way into the
      // state, which are checked below.
      kcltest::LogCapture log;
      Rig::Options options;
      options.ports = state.ports;
      Rig rig(options);
      state.reach(rig);
      // Splits the log into the way into the state and the reaction. It is taken before the
      // entering step, so the entry into a transient state counts as the first transition of the
      // reaction.
      const size_t offset = log.text().size();
      // Nothing runs between this post and the next one: the event under test is already queued
      // when the machine enters the transient state. A run in between would let the machine leave
      // it first.
      if (state.entering) state.entering(rig);
      event.post(rig);
      rig.run();
      const std::string after = log.text().substr(offset);
      auto lines = transitions_in(after);
      if (state.entering) {
        ASSERT_FALSE(lines.empty());
        ASSERT_NE(lines.front().find(std::string("[state::") + state.name + "]"), std::string::npos) << lines.front();
        // With the entry removed, the first remaining line is the first reaction inside the state,
        // as it is for the other states.
        lines.erase(lines.begin());
      } else if (std::string(state.name) != "state_idle") {
        // The last transition before the offset must name the state under test. state_idle is
        // exempt because a new machine begins there and its reach step does nothing.
        const auto before = transitions_in(log.text().substr(0, offset));
        ASSERT_FALSE(before.empty());
        ASSERT_NE(before.back().find(std::string("[state::") + state.name + "]"), std::string::npos) << before.back();
      }
      const std::string unexpected = "unexpected event: " + std::to_string(event.id);
      const std::string unhandled = std::string(state.name) + ": UNHANDLED-EVENT";
      auto edge = state.edges.find(event.name);
      if (edge != state.edges.end()) {
        ASSERT_FALSE(lines.empty());
        // Only the first transition is compared, as the target may be a cleanup state that moves
        // on within the same run.
        EXPECT_EQ(lines.front(), transition(event.name, edge->second));
        continue;
      }
      // Transitions caused by other events are allowed, since a transient state may still leave
      // through its own cleanup result. The message reads lines.front() only on failure, and then
      // moved guarantees that lines is not empty.
      const bool moved = !lines.empty() && lines.front().find(std::string("[event::") + event.name + "]") != std::string::npos;
      EXPECT_FALSE(moved) << lines.front();
      if (state.handled.count(event.name)) {
        EXPECT_EQ(after.find(unexpected), std::string::npos);
        EXPECT_EQ(after.find(unhandled), std::string::npos);
        continue;
      }
      switch (state.rest) {
        case CatchAll::Silent:
          EXPECT_EQ(after.find(unexpected), std::string::npos);
          // Wider than the check for handled events: it rejects the word from whichever state
          // logged it.
          EXPECT_EQ(after.find("UNHANDLED"), std::string::npos);
          break;
        case CatchAll::Unexpected: EXPECT_NE(after.find(unexpected), std::string::npos); break;
        case CatchAll::Unhandled: EXPECT_NE(after.find(unhandled), std::string::npos); break;
      }
    }
  }
}

}  // namespace
