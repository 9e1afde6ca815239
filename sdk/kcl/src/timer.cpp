// Run-loop timers on the main run loop.
#include "kcl/sys/timer.h"

#include "fnd/run_loop.h"

namespace kcl::sys {

// Calls fire on the main run loop after ms, once or repeatedly, until the object is destroyed; -1
// schedules nothing, and other negative values count as zero.
timer::timer(int64_t ms, std::function<void()> fire, bool repeat) : repeat_(repeat) {
  if (ms == -1) return;
  fnd::Ms delay(ms < 0 ? 0 : ms);
  timer_ = fnd::Timer::schedule(fnd::RunLoop::main(), delay, repeat ? delay : fnd::Ms(0),
                                [fire = std::move(fire)](fnd::Timer&) {
                                  if (fire) fire();
                                });
}

timer::~timer() {
  if (timer_) timer_->invalidate();
}

bool timer::is_scheduled() const { return timer_ && timer_->isValid(); }

}  // namespace kcl::sys
