// Events of the state-machine engine and the lists with which a state
// declares its transitions and handled events.
//
// An event type derives from kcl::smx::event and has a unique
// `static constexpr int id` within its machine (0 and 1 belong to the service
// framework; kcl::smx::any_event is -2). Events are copied into the queue, so
// they must be copyable; a copy logs nothing.
#pragma once

namespace kcl::smx {

class event {
 public:
  // `name` must live as long as the program (a string literal). With `log`
  // set, writes "firing event: <name>" at info level under category/log_name.
  event(const char* category, const char* log_name, const char* name, bool log);
  const char* name() const { return name_; }

 private:
  const char* name_;
};

// Stands for every event that a state has neither a transition nor a handler
// for; a state listing it in its handled events gets on_any_event(system, event).
struct any_event {
  static constexpr int id = -2;
};

// "On E go to T": T's entry (its constructor taking the system and E) runs.
template <class E, class T>
struct transition {
  using event_type = E;
  using target = T;
};

// A state declares `using transitions = smx::transitions<transition<E, T>...>;`
// and `using handled = smx::handles<F...>;`. Either may be left out.
template <class... T>
struct transitions {};
template <class... E>
struct handles {};

}  // namespace kcl::smx
