// The service framework: every SDK component is a service with a C interface
// whose functions take the service handle (tag_service_handle*), turn each
// call into an event posted into the service's queue, and return a truth
// value or a handle. The component's state machine runs the events later on
// its own thread or on a run loop; results go back through the callbacks
// registered with the component's system.
//
// Handles are checked at every entry: a handle that is not a live service (a
// released or foreign pointer) or whose signature word is wrong is refused
// with the error line "the service is corrupted", without reading it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "kcl/exception.h"
#include "kcl/log.h"
#include "kcl/sf/events.h"
#include "kcl/sf/system.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/types.h"

namespace kcl::sf {

// The signature word every live service carries.
inline constexpr uint32_t service_signature = 0x4b534631;  // "KSF1"

class service {
 public:
  virtual ~service();
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // Creates the initial state when there is none, then runs the machine's
  // process_events once (for machines run by hand).
  virtual bool pump_messages() = 0;
  virtual bool is_threaded() const { return thread_flag != 0; }
  // Waits until the system completes (-1: without limit). On the thread that
  // serves the machine's run loop, and on the main thread (whose loop runs
  // every SDK timer), it runs that loop meanwhile; from inside the machine's
  // own handlers it refuses at once. Returns 0.
  virtual int wait_for_completion(isystem& target, int ms);

  // Checks the signature ("the service is corrupted" on a mismatch) and
  // returns the queue.
  smx::event_queue& get_queue();

  // The live service behind a handle, or null (logged) when the handle is not
  // one. Any thread; the caller must not release the handle concurrently.
  static service* from_handle(tag_service_handle* handle);
  tag_service_handle* handle() { return reinterpret_cast<tag_service_handle*>(this); }

  const char* category() const { return category_; }
  const char* log_name() const { return log_name_; }
  isystem* system_object() const { return system_; }
  smx::state_machine_base* machine_object() const { return machine_; }

  // Waits for one request's completion, with the same rules as
  // wait_for_completion; false when it was refused or the request dropped.
  bool await(complete_event& completion, int ms = -1);

  uint32_t signature;
  int thread_flag;

 protected:
  service(int flag, const char* category, const char* log_name);
  void bind(isystem* bound, smx::state_machine_base* machine) {
    system_ = bound;
    machine_ = machine;
  }

  smx::event_queue queue_;

 private:
  const char* category_;
  const char* log_name_;
  isystem* system_ = nullptr;
  smx::state_machine_base* machine_ = nullptr;
};

// Runs `machine` by hand: appends it to the process-wide pump list. With
// null, runs every listed machine once; machines whose queue is closed leave
// the list. The pumping thread runs the machines' events.
void pump_services(smx::state_machine_base* machine);

// The base of a component's service over its system type and machine type.
// The component's constructor builds the system and calls install(), then
// reads its settings and calls start(). Destruction closes the queue, waits
// for the machine's loop to end, then deletes the system.
template <class System, class Machine>
class basic_service : public service {
 public:
  bool pump_messages() override { return machine_->process_events(); }
  System* system() const { return system_.get(); }
  Machine& machine() { return *machine_; }

 protected:
  // Raises "the required service version is not supported" for a required
  // major version above 1.
  basic_service(int flag, int required_major, const char* category, const char* log_name)
      : service(flag, category, log_name) {
    machine_.emplace(queue_);
    if (required_major > 1) KCL_RAISE(category, log_name, "%s", "the required service version is not supported");
    get_queue();
  }
  ~basic_service() override {
    queue_.close();
    machine_.reset();
    system_.reset();
  }
  void install(std::unique_ptr<System> built) {
    system_ = std::move(built);
    machine_->set_system(system_.get());
    bind(system_.get(), &*machine_);
  }
  // Own thread for a non-zero thread flag, else the main run loop
  // ("UseMainRunLoop" 1) or the constructing thread's run loop.
  void start() { machine_->start(thread_flag); }
  // Leaves the machine unstarted and runs it through pump_services instead.
  void start_pumped() { pump_services(&*machine_); }

 private:
  std::unique_ptr<System> system_;
  std::optional<Machine> machine_;
};

// ---- The C-interface pattern ----

// Writes version 1.0; true.
inline bool get_version(tag_service_version* version) {
  if (version) *version = {1, 0};
  return true;
}

// "creating service v1.0", construction, "service created"; any exception
// is logged with its message, then "service create failed", and gives null.
template <class Service, class... A>
tag_service_handle* create_service(const char* category, const char* log_name, A&&... args) {
  kcl_log_info(category, log_name, "creating service v%d.%d", 1, 0);
  try {
    auto s = std::make_unique<Service>(std::forward<A>(args)...);
    kcl_log_info(category, log_name, "%s", "service created");
    return s.release()->handle();
  } catch (const std::exception& e) {
    kcl_log_error(category, log_name, "construction threw: %s", e.what());
  } catch (...) {
    kcl_log_error(category, log_name, "%s", "construction threw an unknown exception");
  }
  kcl_log_error(category, log_name, "%s", "service create failed");
  return nullptr;
}

// "releasing service", destruction, "service released"; a null handle is
// fine. A handle that is not a live service, or a release from inside the
// service's own handlers (and so its callbacks), is refused (false).
bool release_service(tag_service_handle* handle, const char* category, const char* log_name);

// Builds E from `args` (its "firing event" line) and posts it at the back;
// false when the handle is refused or the queue is closed.
template <class E, class... A>
bool post_event(tag_service_handle* handle, A&&... args) {
  service* s = service::from_handle(handle);
  if (!s) return false;
  return s->get_queue().post(E(std::forward<A>(args)...));
}

// Synchronous registration: posted at the front, handled by every state;
// returns the registration (null when refused).
template <class Item = cbitem<callback_fn>>
Item* register_callback(tag_service_handle* handle, decltype(Item::function) function, void* context) {
  service* s = service::from_handle(handle);
  if (!s) return nullptr;
  event::basic_register_callback<Item> e(s->category(), s->log_name(), function, context);
  if (!s->get_queue().post(e, true)) return nullptr;
  if (!s->await(*e.completion)) return nullptr;
  return e.result->item.load();
}

template <class Item = cbitem<callback_fn>>
bool unregister_callback(tag_service_handle* handle, const Item* registration) {
  service* s = service::from_handle(handle);
  if (!s) return false;
  event::basic_unregister_callback<Item> e(s->category(), s->log_name(), registration);
  if (!s->get_queue().post(e, true)) return false;
  return s->await(*e.completion) && e.completion->completed();
}

// The C interfaces hand a registration out as an opaque pointer: the address
// of the callback list's item, converted back unchanged on unregistration.
inline tag_service_registration* to_registration(cbitem<callback_fn>* item) {
  return reinterpret_cast<tag_service_registration*>(item);
}
inline const cbitem<callback_fn>* from_registration(const tag_service_registration* registration) {
  return reinterpret_cast<const cbitem<callback_fn>*>(registration);
}

// register_callback and unregister_callback in the C interfaces' form.
inline tag_service_registration* register_c_callback(tag_service_handle* handle, callback_fn function,
                                                     void* context) {
  return to_registration(register_callback(handle, function, context));
}
inline bool unregister_c_callback(tag_service_handle* handle, const tag_service_registration* registration) {
  return unregister_callback(handle, from_registration(registration));
}

// The component's own service behind a handle, or null; a live service of
// another component is logged as corrupted and refused.
template <class S>
S* typed_service(tag_service_handle* handle, const char* category, const char* log_name) {
  service* s = service::from_handle(handle);
  auto* mine = dynamic_cast<S*>(s);
  if (s && !mine) kcl_log_error(category, log_name, "%s", "the service is corrupted");
  return mine;
}

// Posts a waited event at the back and waits for its answer: the answer's
// result byte, 0 when the queue refused it or nothing completed it.
template <class E>
uint8_t post_and_wait(service& s, E& e) {
  if (!s.get_queue().post(e)) return 0;
  s.await(*e.completion);
  return e.completion->completed() ? e.completion->result() : 0;
}

// An event naming a pin (`pin`), posted to the service behind the handle
// (false when refused), or waited on (true when its answer is non-zero).
template <class S, class E, class Pin>
bool post_pin_event(S* s, Pin* pin) {
  E e;
  e.pin = pin;
  return s && s->get_queue().post(e);
}
template <class S, class E, class Pin>
bool wait_pin_event(S* s, Pin* pin) {
  if (!s) return false;
  E e;
  e.pin = pin;
  return post_and_wait(*s, e) != 0;
}

// A pin made by the service from a creation record: the event carries where
// to put the pin (`pin`) and the record (`info`); null when refused.
// Whether a null record is acceptable is the component's to say.
template <class E, class S, class Pin, class Info>
Pin* create_pin_with(S* s, const Info* info) {
  Pin* pin = nullptr;
  if (!s) return nullptr;
  E e;
  e.pin = &pin;
  e.info = info;
  post_and_wait(*s, e);
  return pin;
}

// Synchronous stop: the component's stop event goes to the front of the
// queue and the caller waits until a state completes the system.
template <class E>
bool stop_service(tag_service_handle* handle, const E& stop_event) {
  service* s = service::from_handle(handle);
  if (!s || !s->system_object()) return false;
  auto completion = s->system_object()->completion();
  completion->wait(0);  // forget a completion no request waited for
  if (!s->get_queue().post(stop_event, true)) return false;
  return s->await(*completion);
}

}  // namespace kcl::sf
