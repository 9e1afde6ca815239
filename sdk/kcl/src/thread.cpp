// SDK threads on the foundation's named threads.
#include "kcl/sys/thread.h"

#include <csignal>
#include <exception>
#include <system_error>

#include "fnd/thread.h"
#include "kcl/exception.h"
#include "kcl/log.h"
#include "log_threads.h"

namespace kcl::sys {

// Runs a body on a foundation thread and keeps its exceptions from leaving it. A thread_functor
// starts in its constructor and joins in its destructor, so whatever its body uses must outlive
// the object.
thread::thread() = default;

thread::~thread() = default;

void thread::start_thread() {
  try {
    handle_ = fnd::Thread::startReused("kcl", [this] {
      // The setting is process-wide: writing to a closed socket then fails with an error instead
      // of ending the process.
      std::signal(SIGPIPE, SIG_IGN);
      try {
        run();
      } catch (const std::exception& e) {
        // Nothing above a thread's body could handle it; ending the process
        // for it would take every call down.
        kcl_log_error("KCL", "kcl::sys::thread", "thread body failed: %s", e.what());
      } catch (...) {
        kcl_log_error("KCL", "kcl::sys::thread", "%s", "thread body failed: unknown exception");
      }
      // Reached after a failed body too, so waiters are released either way.
      end_.set();
    });
  } catch (const std::system_error& e) {
    kcl_log_error("KCL", "kcl::sys::thread", "cannot start a thread: %s", e.what());
    KCL_RAISE_QUIET("%s", "unable to create system thread");
  }
  started_ = true;
}

void thread::join() {
  if (started_ && handle_) handle_->join();
}

thread_functor::thread_functor(std::function<void()> body)
    : creator_id_(fnd::Thread::currentId()), body_(std::move(body)) {
  // Must come after body_ is set, as run() may begin at once.
  start_thread();
}

// The join belongs here: in the base destructor body_ would already be gone.
thread_functor::~thread_functor() { join(); }

void thread_functor::run() {
  own_id_ = fnd::Thread::currentId();
  logthreads::register_current(creator_id_);
  struct Unregister {
    // A destructor, so that it also runs when the body throws.
    ~Unregister() { logthreads::unregister_current(); }
  } unregister;
  if (!body_) throw std::bad_function_call();
  body_();
}

}  // namespace kcl::sys
