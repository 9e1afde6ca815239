// The machine of the state-machine engine: takes events from its queue one by
// one on one thread, looks up the current state's transition or handler, runs
// it, and applies its exception and unexpected-event policies.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "kcl/smx/event_queue.h"
#include "kcl/smx/node.h"

namespace kcl::smx {

// The untyped face of every machine (what the pump list and the service see).
class state_machine_base {
 public:
  explicit state_machine_base(event_queue& queue) : queue_(queue) {}
  virtual ~state_machine_base();
  state_machine_base(const state_machine_base&) = delete;
  state_machine_base& operator=(const state_machine_base&) = delete;

  // Runs every queued event; false once the queue is closed. Builds the
  // initial state first when there is none. Runs on the machine's thread.
  virtual bool process_events() = 0;
  // Closes the queue.
  virtual void stop() { queue_.close(); }
  virtual void create_initial_state() = 0;
  virtual bool has_current_state() const = 0;
  virtual void delete_current_state() = 0;

  event_queue& queue() { return queue_; }

  // The engine's log lines ("KCL"/"SM").
  static void log_transition_failed(const void* system, const char* what);
  static void log_unexpected(int id);

  // True while the calling thread is inside this machine's process_events
  // (a synchronous request from there could never be served).
  bool is_processing_on_current_thread() const { return processing_.load() == std::this_thread::get_id(); }

 protected:
  // Marks the calling thread as processing for the guard's lifetime.
  class processing_guard {
   public:
    explicit processing_guard(state_machine_base& m) : m_(m), previous_(m.processing_.exchange(std::this_thread::get_id())) {}
    ~processing_guard() { m_.processing_.store(previous_); }

   private:
    state_machine_base& m_;
    std::thread::id previous_;
  };

  event_queue& queue_;

 private:
  std::atomic<std::thread::id> processing_{};
};

// Unexpected-event policy: "unexpected event: %d" (info, "KCL"/"SM"); dropped.
struct ignore_unexpected_events {
  static void on_unexpected(int id) { state_machine_base::log_unexpected(id); }
};

// Exception policy: the holder is dropped and the exception goes on to the
// caller of process_events; events still queued stay queued.
struct propagate_exception_proc {
  [[noreturn]] static void on_exception(event_queue&, const char*) { throw; }
};

// Exception policy: an X built from the exception's text is posted at the
// front of the queue and processing goes on.
template <class X>
struct post_exception_proc {
  static void on_exception(event_queue& queue, const char* what) { queue.post(X(what), true); }
};

// A machine over states written as classes. A state has `kcl::smx::state_trace
// trace;` as its first member; a constructor (System*) when it is the initial
// state and (System*, const E&) for each transition into it (its entry
// action); a destructor (its exit action, which must not throw);
// on_event(System*, const F&) for each handled event F (events with a shared
// default handler, such as the framework's registration events, need none);
// and on_any_event(System*, const smx::event&) when it lists any_event (or
// bool on_any_event(System*, int id, const smx::event&), which may decline).
// Lookups go edge first, then handler, then any_event, then the
// unexpected-event policy. An entry action that throws leaves no current
// state: the next event starts the machine again from its initial state.
template <class System, class Initial, class ExceptionPolicy = propagate_exception_proc,
          class UnexpectedPolicy = ignore_unexpected_events>
class state_machine : public state_machine_base {
 public:
  explicit state_machine(event_queue& queue) : state_machine_base(queue) {}
  // The current state's exit runs.
  ~state_machine() override { current_.reset(); }

  // The object every state's constructor, handler and destructor receives;
  // set before the machine starts.
  void set_system(System* system) { system_ = system; }
  System* system() const { return system_; }

  void create_initial_state() override {
    auto n = std::make_unique<detail::node<System, Initial>>();
    n->enter(system_);
    current_ = std::move(n);
  }
  bool has_current_state() const override { return current_ != nullptr; }
  void delete_current_state() override { current_.reset(); }

  bool process_events() override {
    processing_guard guard(*this);
    if (queue_.closed()) {
      queue_.clear();  // never run: release whoever waits on them
      return false;
    }
    if (!current_) create_initial_state();
    for (;;) {
      bool closed = false;
      auto holder = queue_.pop(closed);
      if (closed) {
        if (holder) holder->abandon();
        return false;
      }
      if (!holder) return true;
      try {
        dispatch(*holder);
      } catch (const std::exception& e) {
        fail(holder, e.what());
      } catch (...) {
        fail(holder, "unknown exception");
      }
    }
  }

 private:
  void dispatch(detail::event_holder_base& holder) {
    const int id = holder.id();
    if (!current_) create_initial_state();  // a failed entry left no state
    if (const auto* e = current_->find_edge(id)) {
      current_->exit();
      // Until the target is entered there is no valid state: a failing entry
      // leaves the machine to start again from its initial state.
      auto old = std::move(current_);
      current_ = e->build(system_, holder.held());
      return;
    }
    if (current_->dispatch(system_, id, holder.held())) return;
    holder.abandon();
    UnexpectedPolicy::on_unexpected(id);
  }

  // Inside a catch block: logs, drops the holder, applies the policy.
  void fail(std::unique_ptr<detail::event_holder_base>& holder, const char* what) {
    log_transition_failed(system_, what);
    holder->abandon();
    holder.reset();
    ExceptionPolicy::on_exception(queue_, what);
  }

  System* system_ = nullptr;
  std::unique_ptr<detail::inode<System>> current_;
};

}  // namespace kcl::smx
