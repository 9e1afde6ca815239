// A scheduled timer that runs a block instead of calling a target: the
// availability bar controller's delayed steps use it. The timer runs on the
// run loop of the thread that schedules it.
#pragma once

#include <functional>
#include <memory>

#include "fnd/run_loop.h"

namespace widgets {

class KPBlockTimer {
 public:
  using Block = std::function<void()>;

  // A timer on the current run loop that runs `block` after `seconds`, and
  // every `seconds` after that when `repeats`. The timer holds the block: a
  // repeating timer until it is invalidated, a one-shot timer until it has
  // fired. An empty block fires without effect.
  static std::shared_ptr<fnd::Timer> scheduledTimerWithTimeIntervalRepeatsUsingBlock(double seconds, bool repeats,
                                                                                     Block block);
};

}  // namespace widgets
