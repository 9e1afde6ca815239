// Binding a machine to a thread of its own or to a run loop.
#include "kcl/smx/state_machine_th.h"

#include "fnd/run_loop.h"
#include "kcl/log.h"
#include "kcl/settings.h"

namespace kcl::smx::detail {

loop_binding::~loop_binding() = default;

void loop_binding::start(int thread_flag) {
  started_ = true;
  if (thread_flag == 0) {
    own_thread_ = false;
    attach();
    machine_.create_initial_state();
  } else if (own_thread_) {
    thread_ = std::make_unique<sys::thread_functor>([this] { run(); });
  }
}

void loop_binding::start_on_main_loop() {
  started_ = true;
  own_thread_ = false;
  main_loop_ = true;
  attach();
  machine_.create_initial_state();
}

void loop_binding::attach() {
  fnd::RunLoop* loop = &fnd::RunLoop::current();
  if (main_loop_) {
    loop = &fnd::RunLoop::main();
  } else if (!own_thread_) {
    settings::section s;
    settings::open_section(s, "CallService");
    int useMain = 0;
    settings::read_int(s, "UseMainRunLoop", useMain, 0);
    settings::close_section(s);
    if (useMain != 0) loop = &fnd::RunLoop::main();
  }
  auto source = fnd::RunLoopSource::create([this] { on_source(); });
  source->attach(*loop);
  source_ = source;
  loop_core_ = loop->coreShared();
  loop_ = loop;
  machine_.queue().attach(source, *loop);
  // Events posted before the binding existed signalled nobody.
  if (machine_.queue().size() > 0) source->signal();
}

void loop_binding::run() {
  attach();
  try {
    machine_.create_initial_state();
  } catch (const std::exception& e) {
    machine_.log_transition_failed(nullptr, e.what());
  }
  source_->signal();
  fnd::RunLoop::current().run();
  machine_.delete_current_state();
  ended_.set();
}

void loop_binding::on_source() {
  bool open = true;
  try {
    open = machine_.process_events();
  } catch (const std::exception& e) {
    // The policy has logged the failed transition; the machine goes on with
    // the events still queued instead of taking the process down.
    kcl_log_error("KCL", "SM", "event loop goes on after: %s", e.what());
    if (source_) source_->signal();
    return;
  } catch (...) {
    kcl_log_error("KCL", "SM", "%s", "event loop goes on after an unknown exception");
    if (source_) source_->signal();
    return;
  }
  if (open) return;
  if (own_thread_ && loop_) loop_->stop();
  if (source_) source_->invalidate();
  ended_.set();
}

void loop_binding::finish() {
  machine_.queue().close();
  if (thread_) {
    ended_.wait(-1);
    thread_.reset();  // joins
  } else if (source_ && !ended_.wait(0)) {
    if (loop_->isCurrent()) {
      // Only this thread serves the loop: waiting here would never end.
      on_source();
    } else {
      ended_.wait(-1);
    }
  }
  if (source_) source_->invalidate();
  machine_.queue().detach();
  source_.reset();
  loop_ = nullptr;
  loop_core_.reset();
}

}  // namespace kcl::smx::detail
