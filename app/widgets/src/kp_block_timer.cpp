#include "widgets/kp_block_timer.h"

#include <algorithm>
#include <cmath>

namespace widgets {

std::shared_ptr<fnd::Timer> KPBlockTimer::scheduledTimerWithTimeIntervalRepeatsUsingBlock(double seconds,
                                                                                          bool repeats,
                                                                                          Block block) {
  // A negative or unreadable interval fires as soon as possible; a repeating
  // timer never gets an interval below a millisecond (it would spin the loop).
  double ms = std::isfinite(seconds) ? std::max(0.0, seconds * 1000.0) : 0.0;
  auto firstFire = fnd::Ms(static_cast<int64_t>(std::llround(ms)));
  auto interval = repeats ? std::max(fnd::Ms(1), firstFire) : fnd::Ms(0);
  auto held = std::make_shared<Block>(std::move(block));
  return fnd::Timer::schedule(fnd::RunLoop::current(), firstFire, interval, [held, repeats](fnd::Timer&) {
    if (!*held) return;
    if (repeats) {
      (*held)();
      return;
    }
    // A one-shot timer lets go of its block once it has run it.
    Block once = std::move(*held);
    *held = nullptr;
    once();
  });
}

}  // namespace widgets
