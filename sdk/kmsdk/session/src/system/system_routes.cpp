// The route table of the SDK machine: which handlers serve each event in each
// state, and the dispatch of a routed event. The request and report handlers
// themselves are the system's handler set; the few this file serves are the
// callback registration, the network-change notices that lead nowhere, and
// the shut-down and final states' own handlers.
#include <cinttypes>
#include <cstdint>
#include <iterator>

#include "kcl/log.h"
#include "system/system_states.h"

namespace kmsdk {

namespace {

using hg = handler_group;
constexpr hg kRtN = hg::none;
constexpr hg kRtB = hg::base;
constexpr hg kRtS = hg::startup;
constexpr hg kRtR = hg::ready;
constexpr hg kRtI = hg::idle;

struct route_row {
  int id;
  // start, login, challenge_reply, authenticate, idle, relogin,
  // relogin_timeout, shutdown, final, fatal_error
  hg groups[system_state_count];
};

// The base set everywhere but shutdown.
#define KMSDK_ROUTE_BASE(id) {id, {kRtB, kRtB, kRtB, kRtB, kRtB, kRtB, kRtB, kRtN, kRtB, kRtB}}
// The base set in every state.
#define KMSDK_ROUTE_ALL(id) {id, {kRtB, kRtB, kRtB, kRtB, kRtB, kRtB, kRtB, kRtB, kRtB, kRtB}}
// A synchronous request: its caller waits, so shutdown serves it too.
#define KMSDK_ROUTE_SYNC(id) KMSDK_ROUTE_ALL(id)

constexpr route_row kRouteRows[] = {
    KMSDK_ROUTE_ALL(7),
    {8, {kRtN, kRtS, kRtS, kRtS, kRtR, kRtS, kRtS, kRtR, kRtN, kRtN}},
    KMSDK_ROUTE_ALL(9),
    KMSDK_ROUTE_ALL(10),
    KMSDK_ROUTE_ALL(11),
    {12, {kRtN, kRtN, kRtN, kRtN, kRtI, kRtN, kRtN, kRtN, kRtN, kRtN}},
    {13, {kRtN, kRtN, kRtN, kRtN, kRtI, kRtN, kRtN, kRtN, kRtN, kRtN}},
    KMSDK_ROUTE_BASE(17),
    KMSDK_ROUTE_BASE(18),
    KMSDK_ROUTE_BASE(19),
    KMSDK_ROUTE_BASE(20),
    KMSDK_ROUTE_BASE(21),
    {22, {kRtN, kRtS, kRtS, kRtS, kRtR, kRtS, kRtS, hg::shutdown, kRtN, kRtN}},
    {24, {kRtN, kRtN, kRtN, kRtN, kRtN, kRtN, kRtN, kRtN, hg::final_state, kRtN}},
    {27, {kRtN, kRtN, kRtN, kRtN, kRtR, kRtN, kRtN, kRtN, kRtN, kRtN}},
    KMSDK_ROUTE_BASE(28),
    KMSDK_ROUTE_BASE(29),
    KMSDK_ROUTE_BASE(30),
    KMSDK_ROUTE_BASE(32),
    KMSDK_ROUTE_SYNC(1003),
    KMSDK_ROUTE_SYNC(1004),
    {1006, {kRtB, kRtB, kRtB, kRtB, kRtI, kRtB, kRtB, kRtN, kRtB, kRtB}},
    KMSDK_ROUTE_BASE(1007),
    {1008, {kRtB, kRtB, kRtB, kRtB, kRtB, kRtB, hg::relogin_timeout, kRtN, kRtB, kRtB}},
    // An answered call is acknowledged while the SDK logs in again too.
    {1009, {kRtN, kRtS, kRtS, kRtS, kRtR, kRtS, kRtS, kRtN, kRtN, kRtN}},
    KMSDK_ROUTE_BASE(1013),
    KMSDK_ROUTE_BASE(1014),
    KMSDK_ROUTE_BASE(1016),
    KMSDK_ROUTE_BASE(1018),
    KMSDK_ROUTE_BASE(1019),
    {1022, {kRtN, kRtS, kRtS, kRtS, kRtR, kRtS, kRtS, kRtN, kRtN, kRtN}},
    KMSDK_ROUTE_BASE(1025),
    KMSDK_ROUTE_BASE(1030),
    KMSDK_ROUTE_BASE(1031),
    KMSDK_ROUTE_BASE(1032),
    KMSDK_ROUTE_SYNC(1037),
    KMSDK_ROUTE_BASE(1040),
    KMSDK_ROUTE_BASE(1041),
    KMSDK_ROUTE_BASE(1042),
    KMSDK_ROUTE_BASE(1044),
    KMSDK_ROUTE_BASE(1046),
    KMSDK_ROUTE_BASE(1047),
    KMSDK_ROUTE_SYNC(1048),
    KMSDK_ROUTE_BASE(1049),
    KMSDK_ROUTE_BASE(1050),
    // A call arriving outside idle is handed to the base handler, which
    // refuses it, rather than left without an answer.
    {2005, {kRtB, kRtB, kRtB, kRtB, kRtR, kRtB, kRtB, kRtB, kRtB, kRtB}},
    {4002, {kRtN, kRtN, kRtN, kRtN, kRtR, kRtN, kRtN, kRtN, kRtN, kRtN}},
    KMSDK_ROUTE_BASE(6002),
    KMSDK_ROUTE_BASE(6010),
    KMSDK_ROUTE_BASE(6011),
    KMSDK_ROUTE_BASE(6013),
};

#undef KMSDK_ROUTE_BASE
#undef KMSDK_ROUTE_ALL
#undef KMSDK_ROUTE_SYNC

constexpr const char* kRouteNames[system_state_count] = {
    "start", "login", "challenge_reply", "authenticate", "idle", "relogin", "relogin_timeout", "shutdown",
    "final", "fatal_error"};

void log_routed(const system* s, const kcl::smx::event& e) {
  kcl_log_info("kmsdk", "*", "on_event: %s, kmsdk::system=[0x%" PRIxPTR "]", e.name(),
               reinterpret_cast<uintptr_t>(s));
}

namespace ev = fsm::event;

// The handlers this file serves itself; false for the handler set's events.
bool serve_own(system* s, handler_group g, int id, const kcl::smx::event& e) {
  switch (id) {
    case ev::api::register_callback::id: {
      const auto& r = static_cast<const ev::api::register_callback&>(e);
      log_routed(s, e);
      r.result->item.store(s->register_callback(r.function, r.context));
      r.completion->complete();
      return true;
    }
    case ev::api::unregister_callback::id: {
      const auto& r = static_cast<const ev::api::unregister_callback&>(e);
      log_routed(s, e);
      s->unregister_callback(r.function, r.context);
      r.completion->complete();
      return true;
    }
    case ev::api::network_changed::id:
    case ev::api::network_changed_force_relogin::id:
      log_routed(s, e);
      return true;
    case ev::session_stopped::id:
      if (g != hg::shutdown) return false;
      log_routed(s, e);
      if (s->handlers) s->handlers->serve(*s, hg::ready, id, e);
      if (s->sessions) s->sessions->remove(static_cast<const ev::session_stopped&>(e).session.get());
      if (!s->sessions || s->sessions->count() == 0) s->queue().post(ev::sdk_stopped());
      return true;
    case ev::sdk_stopped::id:
      return g == hg::final_state;  // a second one, already queued
    default:
      return false;
  }
}

}  // namespace

const char* system_state_name(system_state s) { return kRouteNames[static_cast<int>(s)]; }

handler_group route_of(system_state s, int id) {
  for (const auto& row : kRouteRows) {
    if (row.id == id) return row.groups[static_cast<int>(s)];
  }
  return hg::none;
}

namespace fsm {

bool route_event(system* s, system_state st, int id, const kcl::smx::event& e) {
  const handler_group g = route_of(st, id);
  const bool quiet = st == system_state::shutdown || st == system_state::final_state;
  if (g == hg::none) return quiet;
  if (serve_own(s, g, id, e)) return true;
  if (g == hg::relogin_timeout) {
    // A call placed while the SDK waits to log in again cuts the wait short.
    if (s->handlers) s->handlers->serve(*s, hg::base, id, e);
    s->queue().post(ev::relogin_timeout());
    return true;
  }
  return s->handlers && s->handlers->serve(*s, g, id, e);
}

}  // namespace fsm

}  // namespace kmsdk
