// The machine of every component: a state machine bound either to a thread of
// its own (which serves its own run loop) or to a run loop: the main run loop
// when the setting "UseMainRunLoop" of section "CallService" is set, else the
// run loop of the thread that starts it.
#pragma once

#include <memory>

#include "kcl/smx/state_machine.h"
#include "kcl/sys/sync.h"
#include "kcl/sys/thread.h"

namespace fnd {
class RunLoop;
class RunLoopSource;
namespace detail { class LoopCore; }
}  // namespace fnd

namespace kcl::smx::detail {

// Binds a machine to a thread or a run loop through a run-loop source whose
// perform runs process_events.
class loop_binding {
 public:
  explicit loop_binding(state_machine_base& machine) : machine_(machine) {}
  ~loop_binding();
  loop_binding(const loop_binding&) = delete;
  loop_binding& operator=(const loop_binding&) = delete;

  // Thread flag 0: attaches on the calling thread and creates the initial
  // state there. Otherwise starts the machine's own thread.
  void start(int thread_flag);
  // Attaches to the main run loop whatever the settings say (services that
  // have no thread of their own and must not depend on who creates them).
  void start_on_main_loop();
  // Closes the queue and waits until the machine's loop has seen it, then
  // joins the machine's thread. On the thread of the run loop the machine is
  // attached to, the close is processed here instead of waited for.
  void finish();
  bool owns_thread() const { return own_thread_; }

 private:
  void attach();
  void run();
  void on_source();
  void ended();

  state_machine_base& machine_;
  std::unique_ptr<sys::thread_functor> thread_;
  std::shared_ptr<fnd::RunLoopSource> source_;
  std::shared_ptr<fnd::detail::LoopCore> loop_core_;  // keeps loop_ alive
  fnd::RunLoop* loop_ = nullptr;
  bool own_thread_ = true;
  bool started_ = false;
  bool main_loop_ = false;
  sys::event ended_{true, ""};
};

}  // namespace kcl::smx::detail

namespace kcl::smx {

template <class System, class Initial, class ExceptionPolicy = propagate_exception_proc,
          class UnexpectedPolicy = ignore_unexpected_events>
class state_machine_th : public state_machine<System, Initial, ExceptionPolicy, UnexpectedPolicy> {
 public:
  explicit state_machine_th(event_queue& queue)
      : state_machine<System, Initial, ExceptionPolicy, UnexpectedPolicy>(queue), binding_(*this) {}
  // Waits until the machine's loop has ended (see loop_binding::finish), then
  // the last state's exit runs.
  ~state_machine_th() override { binding_.finish(); }

  // Binds the machine: a thread of its own when `thread_flag` is non-zero,
  // else the main or the calling thread's run loop. Call once, after set_system.
  void start(int thread_flag) { binding_.start(thread_flag); }
  void start_on_main_loop() { binding_.start_on_main_loop(); }
  bool owns_thread() const { return binding_.owns_thread(); }

 protected:
  // Ends the machine's loop and waits for it (a second call does nothing).
  // A class derived from this one calls it first in its destructor: the
  // machine's thread calls into the machine, through its virtual functions,
  // until its very end, so that thread must be done before any part of the
  // machine is destroyed (once the derived part is gone, a late call would
  // reach this class's functions, or race with the destruction).
  void finish() { binding_.finish(); }

 private:
  detail::loop_binding binding_;
};

}  // namespace kcl::smx
