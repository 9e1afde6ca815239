// What a state of a call machine does with an event id, read from the
// state's declared lists: the name of the state a transition leads to,
// "H" for a handler, "any" for the catch-all, "-" for neither.
#pragma once

#include <set>
#include <string>

#include "kcl/smx/node.h"

namespace routing {

template <class... T>
std::string transition_target([[maybe_unused]] int id, kcl::smx::transitions<T...>*) {
  std::string out;
  ((out.empty() && id == T::event_type::id ? (void)(out = T::target::name) : (void)0), ...);
  return out;
}

template <class... H>
bool handles_id([[maybe_unused]] int id, kcl::smx::handles<H...>*) {
  return ((H::id == id) || ...);
}

template <class... H>
std::set<int> handled_ids(kcl::smx::handles<H...>*) {
  return {H::id...};
}

template <class State>
std::string route(int id) {
  using lists = kcl::smx::detail::state_lists<State>;
  std::string target = transition_target(id, static_cast<typename lists::transitions*>(nullptr));
  if (!target.empty()) return target;
  auto* handled = static_cast<typename lists::handled*>(nullptr);
  if (handles_id(id, handled)) return "H";
  if (handles_id(kcl::smx::any_event::id, handled)) return "any";
  return "-";
}

// Every id the state has a transition or a handler for (any_event left out).
template <class... T>
std::set<int> transition_ids(kcl::smx::transitions<T...>*) {
  return {T::event_type::id...};
}

template <class State>
std::set<int> routed_ids(const State* = nullptr) {
  using lists = kcl::smx::detail::state_lists<State>;
  std::set<int> ids = transition_ids(static_cast<typename lists::transitions*>(nullptr));
  for (int id : handled_ids(static_cast<typename lists::handled*>(nullptr)))
    if (id != kcl::smx::any_event::id) ids.insert(id);
  return ids;
}

}  // namespace routing
