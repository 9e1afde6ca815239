// The main run loop behind the C test programs' waits (c_run_loop.h).
#include "c_run_loop.h"

#include <atomic>

#include "fnd/run_loop.h"

namespace {

// Flags are plain ints in C; every access goes through an atomic view.
std::atomic_ref<int> c_loop_flag_view(c_run_loop_flag* flag) { return std::atomic_ref<int>(flag->value); }

}  // namespace

extern "C" {

void c_run_loop_init(void) { fnd::RunLoop::registerMainThread(); }

void c_run_loop_raise(c_run_loop_flag* flag) {
  c_loop_flag_view(flag).store(1, std::memory_order_release);
  fnd::RunLoop::main().wakeUp();
}

int c_run_loop_is_raised(const c_run_loop_flag* flag) {
  // atomic_ref needs a mutable object; the load writes nothing.
  return c_loop_flag_view(const_cast<c_run_loop_flag*>(flag)).load(std::memory_order_acquire);
}

int c_run_loop_until_raised(const c_run_loop_flag* flag, int timeout_ms) {
  return fnd::RunLoop::main().runUntil([flag] { return c_run_loop_is_raised(flag) != 0; },
                                       fnd::Ms(timeout_ms < 0 ? 0 : timeout_ms))
             ? 1
             : 0;
}

// runFor serves until its deadline has passed, whatever wakes it.
void c_run_loop_run_for(int ms) {
  if (ms > 0) fnd::RunLoop::main().runFor(fnd::Ms(ms));
}

}  // extern "C"
