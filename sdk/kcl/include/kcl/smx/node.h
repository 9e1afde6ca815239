// The transition table of a machine: one node per state type, built from the
// state's declared transitions and handled events. Lookups go edge first,
// then handler, then any_event; the machine applies its unexpected-event
// policy when all three miss.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>

#include "kcl/smx/event.h"

namespace kcl::smx::detail {

template <class System>
class inode;

// Builds the node of a transition's target state.
template <class System>
class iedge {
 public:
  virtual ~iedge() = default;
  virtual std::unique_ptr<inode<System>> build(System* system, const event& e) const = 0;
};

template <class System>
class inode {
 public:
  virtual ~inode() = default;
  // This state's edge for the event id, or null.
  virtual const iedge<System>* find_edge(int id) const = 0;
  // Destroys the state object (its exit action and exit trace run).
  virtual void exit() = 0;
  // Runs the state's handler for the id, else its any_event handler; false
  // when the state has neither.
  virtual bool dispatch(System* system, int id, const event& e) = 0;
};

template <class State>
struct state_lists {
  static auto transitions_of() {
    if constexpr (requires { typename State::transitions; }) {
      return static_cast<typename State::transitions*>(nullptr);
    } else {
      return static_cast<smx::transitions<>*>(nullptr);
    }
  }
  static auto handled_of() {
    if constexpr (requires { typename State::handled; }) {
      return static_cast<typename State::handled*>(nullptr);
    } else {
      return static_cast<smx::handles<>*>(nullptr);
    }
  }
  using transitions = std::remove_pointer_t<decltype(transitions_of())>;
  using handled = std::remove_pointer_t<decltype(handled_of())>;
};

template <class System, class State>
class node;

template <class System, class E, class Target>
class edge final : public iedge<System> {
  static_assert(std::is_constructible_v<Target, System*, const E&>,
                "the target state of a transition needs a constructor taking (System*, const Event&)");

 public:
  std::unique_ptr<inode<System>> build(System* system, const event& e) const override {
    auto n = std::make_unique<node<System, Target>>();
    n->enter(system, static_cast<const E&>(e));
    return n;
  }
  static const edge instance;
};

template <class System, class E, class Target>
const edge<System, E, Target> edge<System, E, Target>::instance{};

template <class System, class State>
class node final : public inode<System> {
 public:
  void enter(System* system) { state_.emplace(system); }
  template <class E>
  void enter(System* system, const E& e) {
    state_.emplace(system, e);
  }
  bool has_state() const { return state_.has_value(); }

  const iedge<System>* find_edge(int id) const override {
    return find_edge_in(id, static_cast<typename state_lists<State>::transitions*>(nullptr));
  }

  void exit() override { state_.reset(); }

  bool dispatch(System* system, int id, const event& e) override {
    if (!state_) return false;
    return dispatch_in(system, id, e, static_cast<typename state_lists<State>::handled*>(nullptr));
  }

 private:
  template <class... T>
  static const iedge<System>* find_edge_in([[maybe_unused]] int id, smx::transitions<T...>*) {
    const iedge<System>* found = nullptr;
    ((found == nullptr && id == T::event_type::id
          ? (void)(found = &edge<System, typename T::event_type, typename T::target>::instance)
          : (void)0),
     ...);
    return found;
  }

  template <class... H>
  bool dispatch_in([[maybe_unused]] System* system, [[maybe_unused]] int id, [[maybe_unused]] const event& e,
                   smx::handles<H...>*) {
    bool done = (try_handle<H>(system, id, e) || ...);
    if constexpr ((std::is_same_v<H, any_event> || ...)) {
      if (!done) {
        // A catch-all that takes the id may decline the event (false): the
        // machine's unexpected-event policy then applies.
        if constexpr (requires { { state_->on_any_event(system, id, e) } -> std::same_as<bool>; }) {
          done = state_->on_any_event(system, id, e);
        } else {
          state_->on_any_event(system, e);
          done = true;
        }
      }
    }
    return done;
  }

  template <class H>
  bool try_handle(System* system, int id, const event& e) {
    if constexpr (std::is_same_v<H, any_event>) {
      return false;
    } else {
      if (id != H::id) return false;
      const H& ev = static_cast<const H&>(e);
      State& st = *state_;
      if constexpr (requires { st.on_event(system, ev); }) {
        st.on_event(system, ev);
      } else {
        // Events with a handler shared by every state (the framework's
        // callback registration) need no per-state body.
        H::default_handler(st.trace, system, ev);
      }
      return true;
    }
  }

  std::optional<State> state_;
};

}  // namespace kcl::smx::detail
