#include "paced_clock.h"

#include "fnd/run_loop.h"
#include "vox/voice_engine.h"

namespace messenger {

void PacedClock::pace() {
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::duration_cast<fnd::Ms>(now - paced_);
  if (elapsed.count() <= 0) return;
  paced_ += elapsed;
  clock_.advance(elapsed);
  // Engines made while the manual clock is installed tick only when told.
  vox::StepEngines(fnd::Clock::monotonicMs());
  fnd::RunLoop::main().runFor(fnd::Ms(0));
}

}  // namespace messenger
