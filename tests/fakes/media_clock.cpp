// MediaClock: the manual clock stepped with the voice engines.
#include "media_clock.h"

#include "fnd/run_loop.h"
#include "vox/voice_engine.h"

namespace fakes {

// Moves a manual clock and, after each move, hands the new time to the voice engines and gives the
// main run loop a turn when called on the main thread; runUntil is built on advance.
MediaClock::MediaClock() = default;
MediaClock::~MediaClock() = default;

void MediaClock::advance(int64_t ms, const std::function<void()>& afterStep) {
  for (int64_t done = 0; done < ms; done += kStepMs) {
    clock_.advance(fnd::Ms(kStepMs));
    vox::StepEngines(clock_.nowMs());
    if (fnd::RunLoop::isMainThread()) fnd::RunLoop::main().runFor(fnd::Ms(0));
    if (afterStep) afterStep();
  }
}

void MediaClock::jump(int64_t ms) {
  clock_.advance(fnd::Ms(ms));
  vox::StepEngines(clock_.nowMs());
  if (fnd::RunLoop::isMainThread()) fnd::RunLoop::main().runFor(fnd::Ms(0));
}

bool MediaClock::runUntil(const std::function<bool()>& done, int64_t maxMs) {
  // The bound is inclusive: a maxMs of 20 allows three steps, 30 ms in all, with done() asked
  // before each and once more at the end.
  for (int64_t waited = 0; waited <= maxMs; waited += kStepMs) {
    if (done()) return true;
    advance(kStepMs);
  }
  return done();
}

}  // namespace fakes
