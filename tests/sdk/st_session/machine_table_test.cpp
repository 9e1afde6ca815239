// Every event of the call-session machine in every state: the transition it
// takes, or that the state handles it in place, or drops it with the engine's
// "unexpected event" line or the state's UNHANDLED-EVENT line.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "session_rig.h"
#include "states.h"

namespace {

namespace ev = st_session::fsm::event;
using sesstest::Rig;

// Crosses every listed state with every listed event and checks how the machine reacts. A
// StateCase knows how to bring a service into its state and what to expect there; an EventCase
// knows how to post its event. For each pair the test builds a fresh Rig, reaches the state,
// remembers the length of the log, posts the event, runs, and then judges only the log text added
// since. That text is the evidence: transition lines, the engine's "unexpected event" numbers and
// the state's UNHANDLED-EVENT line, so the names and ids in the tables must match what is logged.
template <class E>
void queue(Rig& r, const E& e) {
  // Posts straight to the service's queue. The C functions would refuse some events for their
  // direction before the machine saw them.
  kcl::sf::service::from_handle(r.handle)->get_queue().post(e);
}

// `id` is compared with the number in the engine's "unexpected event" line, `name` with the event
// named in the transition lines, so both have to be right for a row to mean anything.
struct EventCase {
  int id;
  const char* name;
  std::function<void(Rig&)> post;
};

template <class E>
EventCase plain(const char* name) {
  // The event is default-constructed and carries no data, so the states are tested with empty
  // events. The id comes from the type itself.
  return {E::id, name, [](Rig& r) { queue(r, E()); }};
}

// Built on the first call and shared by all states afterwards. An event that is missing here is
// not tested in any state. The two callback events are written out by hand because they need
// constructor arguments.
const std::vector<EventCase>& all_events() {
  static const std::vector<EventCase> events = {
      {0, "register_callback",
       [](Rig& r) { queue(r, kcl::sf::event::register_callback("st_session", "st_session_log", &Rig::on_report, &r)); }},
      {1, "unregister_callback",
       [](Rig& r) { queue(r, kcl::sf::event::unregister_callback("st_session", "st_session_log", nullptr)); }},
      plain<ev::start>("start"),
      plain<ev::ev_out_setup>("ev_out_setup"),
      plain<ev::ev_allocate>("ev_allocate"),
      plain<ev::ev_out_auth_challenge>("ev_out_auth_challenge"),
      plain<ev::ev_out_trying>("ev_out_trying"),
      plain<ev::ev_out_ringing>("ev_out_ringing"),
      plain<ev::ev_out_progress>("ev_out_progress"),
      plain<ev::ev_out_auth_response>("ev_out_auth_response"),
      plain<ev::ev_out_connected>("ev_out_connected"),
      plain<ev::ev_out_connect_timeout>("ev_out_connect_timeout"),
      plain<ev::ev_out_acknowledge>("ev_out_acknowledge"),
      plain<ev::ev_connect_fail>("ev_connect_fail"),
      plain<ev::ev_protocol_fail>("ev_protocol_fail"),
      plain<ev::ev_allocation_fail>("ev_allocation_fail"),
      plain<ev::ev_allocation_ok>("ev_allocation_ok"),
      plain<ev::ev_in_setup>("ev_in_setup"),
      plain<ev::ev_in_accept>("ev_in_accept"),
      plain<ev::ev_in_reject>("ev_in_reject"),
      plain<ev::ev_in_acknowledge>("ev_in_acknowledge"),
      plain<ev::ev_in_acknowledge_timeout>("ev_in_acknowledge_timeout"),
      plain<ev::ev_in_cancel>("ev_in_cancel"),
      plain<ev::ev_in_ringing>("ev_in_ringing"),
      plain<ev::ev_local_release>("ev_local_release"),
      plain<ev::ev_local_release_timeout>("ev_local_release_timeout"),
      plain<ev::ev_local_release_ok>("ev_local_release_ok"),
      plain<ev::ev_local_update>("ev_local_update"),
      plain<ev::ev_local_update_ok>("ev_local_update_ok"),
      plain<ev::ev_local_update_fail>("ev_local_update_fail"),
      plain<ev::ev_session_timer>("ev_session_timer"),
      plain<ev::ev_session_timer_ok>("ev_session_timer_ok"),
      plain<ev::ev_session_timer_fail>("ev_session_timer_fail"),
      plain<ev::ev_session_timer_expired>("ev_session_timer_expired"),
      plain<ev::ev_local_custom_msg>("ev_local_custom_msg"),
      plain<ev::ev_local_custom_msg_ok>("ev_local_custom_msg_ok"),
      plain<ev::ev_local_custom_msg_fail>("ev_local_custom_msg_fail"),
      plain<ev::ev_remote_release>("ev_remote_release"),
      plain<ev::ev_accept_remote_update>("ev_accept_remote_update"),
      plain<ev::ev_reject_remote_update>("ev_reject_remote_update"),
      plain<ev::ev_remote_update_ack_timeout>("ev_remote_update_ack_timeout"),
      plain<ev::ev_remote_update>("ev_remote_update"),
      plain<ev::ev_remote_update_ok>("ev_remote_update_ok"),
      plain<ev::ev_remote_update_fail>("ev_remote_update_fail"),
      plain<ev::ev_remote_custom_msg>("ev_remote_custom_msg"),
      plain<ev::ev_local_release_timeout_complete>("ev_local_release_timeout_complete"),
      plain<ev::ev_remote_release_complete>("ev_remote_release_complete"),
      plain<ev::ev_local_release_complete>("ev_local_release_complete"),
      plain<ev::ev_protocol_failure_release_complete>("ev_protocol_failure_release_complete"),
      plain<ev::ev_connect_fail_release_complete>("ev_connect_fail_release_complete"),
      plain<ev::ev_stop_release_complete>("ev_stop_release_complete"),
      plain<ev::stop>("stop"),
  };
  return events;
}

// What becomes of an event a state has no entry for: Unexpected means the engine logs its number,
// Unhandled means the state logs its own line.
enum class Rest { Unexpected, Unhandled };

// An event is looked up in `edges` first, then in `handled` and kEveryState, and otherwise falls
// to `rest`. In state_connected, for example, ev_local_update must lead to state_local_updating,
// ev_session_timer must be taken without a transition, and ev_in_setup must be logged as
// unexpected.
struct StateCase {
  const char* name;
  std::map<std::string, std::string> edges;  // event -> target state
  std::set<std::string> handled;             // besides the five every state handles
  Rest rest;
  // Run before the log position is noted, so the transitions on the way to the state do not count
  // as results.
  std::function<void(Rig&)> reach;
  // A transient state is entered by `entering`, queued with the event under test.
  std::function<void(Rig&)> entering;
  // Outgoing unless a row says 0, as the three incoming states do. state_init needs an outgoing
  // service, because start takes an incoming one straight on to state_in_presenting.
  int32_t direction = 1;
};

const std::set<std::string> kEveryState = {"register_callback", "unregister_callback", "ev_allocate",
                                           "ev_allocation_ok", "ev_allocation_fail"};
// Handled in place by state_connected and both updating states; each of the three rows adds its
// own extras through with().
const std::set<std::string> kConnectedBase = {"ev_connect_fail",      "ev_local_custom_msg",   "ev_local_custom_msg_ok",
                                              "ev_local_custom_msg_fail", "ev_remote_custom_msg", "ev_session_timer",
                                              "ev_session_timer_ok",  "ev_session_timer_fail", "ev_session_timer_expired"};

// Returns the union. The first set is taken by value, so the shared constant passed in stays
// unchanged.
std::set<std::string> with(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Shorthand for the many events that end a call: {"stop"} becomes the single edge from stop to
// state_release_cleanup.
std::map<std::string, std::string> to_cleanup(std::initializer_list<const char*> events) {
  std::map<std::string, std::string> out;
  for (const char* e : events) out[e] = "state_release_cleanup";
  return out;
}

// Map insertion does not overwrite, so if an event stood in both maps, the target given in the
// first would win.
std::map<std::string, std::string> merge(std::map<std::string, std::string> a,
                                         const std::map<std::string, std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Leaves the service in state_release_cleanup: the call is connected and released locally, but the
// release has not been answered yet. The four rows from there to state_final build on it.
void release_started(Rig& r) {
  r.connected_out();
  st_session_local_release(r.handle);
  r.run();
}

std::vector<StateCase> all_states() {
  // The same four endings apply while connected and during an update from either side, so the
  // three rows share this map.
  const auto connected_releases =
      to_cleanup({"ev_protocol_fail", "ev_local_release", "ev_remote_release", "stop"});
  return {
      {"state_idle", {{"start", "state_init"}, {"stop", "state_final"}}, {}, Rest::Unexpected, [](Rig&) {}, {}},
      {"state_init",
       {{"ev_out_setup", "state_out_inviting"},
        {"ev_in_setup", "state_in_presenting"},
        {"ev_local_release", "state_release_cleanup"},
        {"stop", "state_final"}},
       {}, Rest::Unexpected, [](Rig& r) { r.start(); }, {}},
      {"state_in_presenting",
       merge({{"ev_in_accept", "state_in_connecting"}},
             to_cleanup({"ev_in_reject", "ev_in_cancel", "ev_remote_release", "stop"})),
       {"ev_in_ringing", "ev_remote_custom_msg"}, Rest::Unhandled, [](Rig& r) { r.start(); }, {}, 0},
      {"state_in_connecting",
       merge({{"ev_in_acknowledge", "state_connected"}, {"ev_local_release", "state_in_connecting_release"}},
             to_cleanup({"ev_protocol_fail", "ev_in_acknowledge_timeout", "ev_in_cancel", "ev_remote_release", "stop"})),
       {"ev_connect_fail", "ev_remote_custom_msg"}, Rest::Unexpected,
       [](Rig& r) {
         // Start alone stops at state_in_presenting; accepting the call takes it on to
         // state_in_connecting.
         r.start();
         st_session_accept_incoming(r.handle, nullptr);
         r.run();
       },
       {}, 0},
      {"state_in_connecting_release",
       merge({{"ev_in_acknowledge", "state_in_connecting_release"}},
             to_cleanup({"ev_protocol_fail", "ev_in_acknowledge_timeout", "ev_in_cancel", "ev_local_release",
                         "ev_remote_release", "stop"})),
       {}, Rest::Unexpected,
       [](Rig& r) {
         r.start();
         st_session_accept_incoming(r.handle, nullptr);
         // Queued behind the accept, so the single run below handles both in order, going through
         // state_in_connecting to state_in_connecting_release. From there a second local release
         // leads to state_release_cleanup.
         st_session_local_release(r.handle);
         r.run();
       },
       {}, 0},
      {"state_out_inviting",
       merge({{"ev_out_ringing", "state_out_inviting"},
              {"ev_out_progress", "state_out_inviting"},
              {"ev_out_auth_response", "state_out_inviting"},
              {"ev_out_connected", "state_out_connecting"}},
             to_cleanup({"ev_out_connect_timeout", "ev_connect_fail", "ev_protocol_fail", "ev_local_release",
                         "ev_remote_release", "stop"})),
       {"ev_out_auth_challenge", "ev_out_trying", "ev_remote_custom_msg"}, Rest::Unexpected,
       [](Rig& r) { r.invite(); }, {}},
      {"state_out_connecting",
       merge({{"ev_out_acknowledge", "state_connected"}},
             to_cleanup({"ev_protocol_fail", "ev_local_release", "ev_remote_release", "stop"})),
       {"ev_connect_fail"}, Rest::Unexpected, [](Rig& r) { r.invite(); },
       [](Rig& r) { queue(r, ev::ev_out_connected()); }},
      {"state_connected",
       merge({{"ev_local_update", "state_local_updating"}, {"ev_remote_update", "state_remote_updating"}},
             connected_releases),
       with(kConnectedBase, {"ev_in_acknowledge"}), Rest::Unexpected, [](Rig& r) { r.connected_out(); }, {}},
      {"state_local_updating",
       merge({{"ev_local_update_ok", "state_connected"}, {"ev_local_update_fail", "state_connected"}},
             connected_releases),
       with(kConnectedBase, {"ev_out_auth_challenge", "ev_out_trying", "ev_out_ringing", "ev_out_progress",
                             "ev_out_auth_response", "ev_remote_update"}),
       Rest::Unexpected,
       [](Rig& r) {
         r.connected_out();
         st_session_local_update(r.handle, nullptr);
         r.run();
       },
       {}},
      {"state_remote_updating",
       merge({{"ev_remote_update_ok", "state_connected"}, {"ev_remote_update_fail", "state_connected"}},
             connected_releases),
       with(kConnectedBase, {"ev_in_acknowledge", "ev_local_update", "ev_accept_remote_update",
                             "ev_reject_remote_update", "ev_remote_update_ack_timeout", "ev_remote_update"}),
       Rest::Unexpected,
       [](Rig& r) {
         r.connected_out();
         // The update comes from the peer here, which is what separates this row from
         // state_local_updating, where the application asks for it.
         r.report_media(st_protocol_session_update);
       },
       {}},
      {"state_release_cleanup",
       {{"ev_local_release_timeout", "state_release_timeout_cleanup"},
        {"ev_local_release_ok", "state_release_complete"}},
       {"stop"}, Rest::Unhandled, release_started, {}},
      {"state_release_timeout_cleanup",
       {{"ev_local_release_timeout_complete", "state_release_complete"}},
       {"stop"}, Rest::Unhandled, release_started, [](Rig& r) { queue(r, ev::ev_local_release_timeout()); }},
      {"state_release_complete",
       {{"ev_remote_release_complete", "state_final"},
        {"ev_local_release_complete", "state_final"},
        {"ev_protocol_failure_release_complete", "state_final"},
        {"ev_connect_fail_release_complete", "state_final"},
        {"ev_stop_release_complete", "state_final"}},
       {"stop"}, Rest::Unhandled, release_started, [](Rig& r) { queue(r, ev::ev_local_release_ok()); }},
      {"state_final", {{"stop", "state_final"}}, {}, Rest::Unhandled,
       [](Rig& r) {
         release_started(r);
         // Answers the release. Without it the service would stay in state_release_cleanup and not
         // go on through state_release_complete to the final state.
         r.report_plain(st_protocol_session_terminate_ok);
       },
       {}},
  };
}

// Cuts the transition entries out of the log in order, each from its ">>" to the bracket that
// closes the state name, as in ">> transition [event::stop] -> [state::state_final]".
std::vector<std::string> transitions_in(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = text.find(">> transition [event::", at)) != std::string::npos) {
    // The search for the closing bracket starts at "[state::", since the first bracket after `at`
    // closes the event name.
    const size_t end = text.find(']', text.find("[state::", at));
    out.push_back(text.substr(at, end + 1 - at));
    at = end;
  }
  return out;
}

// Collects numbers and not text, so that looking for event 1 does not match a line about event 12.
std::set<int> unexpected_ids(const std::string& text) {
  std::set<int> ids;
  const std::string key = "unexpected event: ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    // atoi stops at the first character that is not a digit, so whatever follows the number on the
    // line does no harm.
    ids.insert(std::atoi(text.c_str() + at + key.size()));
  }
  return ids;
}

TEST(SessionMachineTable, EveryStateAndEvent) {
  for (const auto& state : all_states()) {
    for (const auto& event : all_events()) {
      SCOPED_TRACE(std::string(state.name) + " / " + event.name);
      Rig::Options options;
      options.direction = state.direction;
      // A new service for every pair, because the event under test may move the machine or end the
      // call.
      Rig rig(options);
      state.reach(rig);
      // Text before this offset tells how the state was reached; text after it tells what the
      // event did.
      const size_t offset = rig.log.text().size();
      // Queued without a run in between. A run here would let the machine leave the transient
      // state before the event under test arrived.
      if (state.entering) state.entering(rig);
      event.post(rig);
      rig.run();
      const std::string after = rig.log.text().substr(offset);
      auto lines = transitions_in(after);
      if (state.entering) {
        // The first new transition must be the one into the transient state. It is then removed,
        // so that the front of the list belongs to what happened inside that state.
        ASSERT_FALSE(lines.empty());
        ASSERT_NE(lines.front().find(std::string("[state::") + state.name + "]"), std::string::npos) << lines.front();
        lines.erase(lines.begin());
      } else if (std::string(state.name) != "state_idle") {
        // The last transition so far must have led into the named state, or the row would test
        // another one. state_idle is left out because a new service is in it without any
        // transition.
        const auto before = transitions_in(rig.log.text().substr(0, offset));
        ASSERT_FALSE(before.empty());
        ASSERT_NE(before.back().find(std::string("[state::") + state.name + "]"), std::string::npos) << before.back();
      }
      if (std::string(event.name) == "ev_allocate") {
        // Allocation must work in every state, so a quiet log is not enough: the signalling layer
        // has to be asked, exactly once.
        EXPECT_EQ(rig.signalling.count("get_allocation_info"), 1);
      }
      const bool unexpected = unexpected_ids(after).count(event.id) > 0;
      const bool unhandled = after.find(std::string(state.name) + ": UNHANDLED-EVENT") != std::string::npos;
      auto edge = state.edges.find(event.name);
      if (edge != state.edges.end()) {
        ASSERT_FALSE(lines.empty());
        // Only the first transition is compared, because one event can set off others. A stop in
        // state_connected must first lead to state_release_cleanup, whatever follows in the same
        // run.
        EXPECT_EQ(lines.front(), ">> transition [event::" + std::string(event.name) + "] -> [state::" + edge->second + "]");
        continue;
      }
      // A transition alone proves nothing here, since a transient state can move on by an event of
      // its own. It counts as moved only if the first line names the event under test.
      const bool moved =
          !lines.empty() && lines.front().find(std::string("[event::") + event.name + "]") != std::string::npos;
      // The message is built only when the check fails, and then `lines` cannot be empty.
      EXPECT_FALSE(moved) << lines.front();
      if (state.handled.count(event.name) || kEveryState.count(event.name)) {
        EXPECT_FALSE(unexpected);
        EXPECT_FALSE(unhandled);
        continue;
      }
      // The two checks together ask for one kind of complaint and the absence of the other, so an
      // event dropped silently fails, and so does one reported in both ways.
      EXPECT_EQ(unexpected, state.rest == Rest::Unexpected);
      EXPECT_EQ(unhandled, state.rest == Rest::Unhandled);
    }
  }
}

}  // namespace
