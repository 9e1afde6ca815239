// The framework's events: synchronous callback registration and removal
// (ids 0 and 1, handled alike in every state), and events posted with a
// completion that a poster may wait for.
#pragma once

#include <atomic>
#include <cinttypes>
#include <memory>

#include "kcl/callback_list.h"
#include "kcl/log.h"
#include "kcl/sf/complete_event.h"
#include "kcl/smx/event.h"
#include "kcl/smx/state_trace.h"

namespace kcl::sf {

// Where the machine leaves a new registration for the waiting caller.
template <class Item>
struct registration_slot {
  std::atomic<Item*> item{nullptr};
};

namespace event {

template <class Item>
struct basic_register_callback : smx::event {
  static constexpr int id = 0;
  using function_type = decltype(Item::function);

  basic_register_callback(const char* category, const char* log_name, function_type fn, void* ctx)
      : smx::event(category, log_name, "register_callback", true),
        completion(std::make_shared<complete_event>()),
        result(std::make_shared<registration_slot<Item>>()),
        function(fn),
        context(ctx) {}

  complete_event_ptr completion;
  std::shared_ptr<registration_slot<Item>> result;
  function_type function;
  void* context;

  template <class System>
  static void default_handler(const smx::state_trace& trace, System* sys, const basic_register_callback& e);
};

template <class Item>
struct basic_unregister_callback : smx::event {
  static constexpr int id = 1;

  basic_unregister_callback(const char* category, const char* log_name, const Item* reg)
      : smx::event(category, log_name, "unregister_callback", true),
        completion(std::make_shared<complete_event>()),
        registration(reg) {}

  complete_event_ptr completion;
  const Item* registration;

  template <class System>
  static void default_handler(const smx::state_trace& trace, System* sys, const basic_unregister_callback& e);
};

using register_callback = basic_register_callback<cbitem<void (*)(int, void*, void*)>>;
using unregister_callback = basic_unregister_callback<cbitem<void (*)(int, void*, void*)>>;

}  // namespace event

// The shared handlers of the two framework events.
template <class System, class Item>
void on_register_callback(const smx::state_trace& trace, System* sys,
                          const event::basic_register_callback<Item>& e) {
  kcl_log_info(trace.category(), trace.log_name(), "on_event: %s, system=[0x%" PRIxPTR "]", e.name(),
               reinterpret_cast<uintptr_t>(sys));
  e.result->item.store(sys->register_callback(e.function, e.context));
  e.completion->complete();
}

template <class System, class Item>
void on_unregister_callback(const smx::state_trace& trace, System* sys,
                            const event::basic_unregister_callback<Item>& e) {
  kcl_log_info(trace.category(), trace.log_name(), "on_event: %s, system=[0x%" PRIxPTR "]", e.name(),
               reinterpret_cast<uintptr_t>(sys));
  sys->unregister_callback(e.registration);
  e.completion->complete();
}

template <class Item>
template <class System>
void event::basic_register_callback<Item>::default_handler(const smx::state_trace& trace, System* sys,
                                                           const basic_register_callback& e) {
  on_register_callback(trace, sys, e);
}

template <class Item>
template <class System>
void event::basic_unregister_callback<Item>::default_handler(const smx::state_trace& trace, System* sys,
                                                             const basic_unregister_callback& e) {
  on_unregister_callback(trace, sys, e);
}

// An event posted with a completion: the queued copy and every other copy
// share both the event and the completion, so the handler can complete the
// very request that a poster may wait for.
template <class E>
struct synch_event_ptr : smx::event {
  static constexpr int id = E::id;

  explicit synch_event_ptr(std::shared_ptr<E> e)
      : smx::event("", "", e->name(), false), completion(std::make_shared<complete_event>()), event_ptr(std::move(e)) {}

  complete_event_ptr completion;
  std::shared_ptr<E> event_ptr;
};

}  // namespace kcl::sf
