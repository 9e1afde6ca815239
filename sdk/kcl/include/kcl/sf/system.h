// The object a component's state machine acts on: log names, the completion
// event of synchronous requests and the owners' registered callbacks.
#pragma once

#include <memory>
#include <string>

#include "kcl/callback_list.h"
#include "kcl/sf/complete_event.h"
#include "kcl/smx/event_queue.h"

namespace kcl::sf {

// The callback every service's owners register: (code, data, context).
using callback_fn = void (*)(int code, void* data, void* context);

class isystem {
 public:
  virtual ~isystem() = default;
  isystem(const isystem&) = delete;
  isystem& operator=(const isystem&) = delete;

  // Completes the pending synchronous request (a stop): completed flag, then signal.
  virtual void complete() { completion_->complete(); }
  const complete_event_ptr& completion() const { return completion_; }
  smx::event_queue& queue() const { return queue_; }
  const char* category() const { return category_.c_str(); }
  const char* log_name() const { return log_name_.c_str(); }

 protected:
  isystem(smx::event_queue& queue, std::string category, std::string log_name)
      : completion_(std::make_shared<complete_event>()),
        queue_(queue),
        category_(std::move(category)),
        log_name_(std::move(log_name)) {}

 private:
  complete_event_ptr completion_;
  smx::event_queue& queue_;
  std::string category_;
  std::string log_name_;
};

// A system over a callback list type L (locked kcl::callback_list or unlocked
// kcl::st_callback_list) of some C function type.
template <class L>
class system_base : public isystem {
 public:
  using list_type = L;
  using cbitem = typename L::cbitem;
  using function_type = decltype(cbitem::function);

  system_base(smx::event_queue& queue, std::string category, std::string log_name)
      : isystem(queue, std::move(category), std::move(log_name)) {}

  // Adds (function, context); the returned item is the registration.
  virtual cbitem* register_callback(function_type function, void* context) {
    return callbacks_.add(function, context).get();
  }
  // Removes that registration; an unknown one changes nothing.
  virtual void unregister_callback(const cbitem* registration) { callbacks_.remove(registration); }

  // Calls every registered callback as function(args..., context), in
  // registration order, on the calling thread (the machine's).
  template <class... A>
  void notify(A&&... args) {
    callbacks_.notify(std::forward<A>(args)...);
  }

 protected:
  L callbacks_;
};

// Locked list: callbacks fired under the list's lock.
using system = system_base<callback_list<callback_fn>>;
// Unlocked list: registered, removed and fired on the machine's thread only.
using light_system = system_base<st_callback_list<callback_fn>>;

}  // namespace kcl::sf
