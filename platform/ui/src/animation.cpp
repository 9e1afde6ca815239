// Animations that apply at once and complete on the run loop.
#include "ui/animation.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "fnd/run_loop.h"

namespace ui {

namespace {

// Applies animated changes immediately and reports their completion later from a timer on the main
// run loop. The closure form and the begin/commit form both end in schedule(), which keeps one
// pending record per timer until it fires. Open blocks form a stack: the setters change the
// innermost one and do nothing when none is open. The state is one unguarded static shared by all
// callers.
struct Pending {
  uint64_t id;
  Animation::Running info;
  std::shared_ptr<fnd::Timer> timer;
};

struct Block {
  std::string name;
  double duration = 0.2;  // the platform's default
  double delay = 0;
  AnimationCurve curve = AnimationCurve::EaseInOut;
  Animation::DidStop didStop;
};

struct AnimationState {
  bool enabled = true;
  std::vector<Block> blocks;
  std::vector<Pending> pending;
  uint64_t nextId = 1;
};

AnimationState& state() {
  static AnimationState s;
  return s;
}

void schedule(std::string name, double duration, double delay, std::function<void()> done) {
  AnimationState& s = state();
  // Negative parts count as zero separately: duration -1 with delay 0.5 waits 500 ms, not less.
  // With animations disabled the wait is 0, but completion still goes through a timer.
  double total = s.enabled ? std::max(0.0, duration) + std::max(0.0, delay) : 0;
  uint64_t id = s.nextId++;
  auto fire = [id, done = std::move(done)] {
    // The record is found by id because others may have come and gone since. It goes before done
    // runs, so running() no longer lists this animation inside its own completion.
    std::erase_if(state().pending, [id](const Pending& p) { return p.id == id; });
    if (done) done();
  };
  auto timer = fnd::RunLoop::main().performAfter(fnd::Ms(std::lround(total * 1000)), std::move(fire));
  // The record keeps the duration and delay as asked for, even when disabling made the real wait
  // zero.
  s.pending.push_back({id, {std::move(name), duration, delay}, std::move(timer)});
}

}  // namespace

void Animation::animate(double duration, double delay, AnimationCurve, const std::function<void()>& changes,
                        Completion completion) {
  if (changes) changes();
  schedule({}, duration, delay, [c = std::move(completion)] {
    if (c) c(true);
  });
}

void Animation::animate(double duration, const std::function<void()>& changes, Completion completion) {
  animate(duration, 0, AnimationCurve::EaseInOut, changes, std::move(completion));
}

void Animation::begin(std::string name) {
  Block b;
  b.name = std::move(name);
  state().blocks.push_back(std::move(b));
}

void Animation::setDuration(double seconds) {
  if (!state().blocks.empty()) state().blocks.back().duration = seconds;
}

void Animation::setDelay(double seconds) {
  if (!state().blocks.empty()) state().blocks.back().delay = seconds;
}

void Animation::setCurve(AnimationCurve curve) {
  if (!state().blocks.empty()) state().blocks.back().curve = curve;
}

void Animation::setDidStop(DidStop didStop) {
  if (!state().blocks.empty()) state().blocks.back().didStop = std::move(didStop);
}

void Animation::commit() {
  AnimationState& s = state();
  if (s.blocks.empty()) return;
  // The block is taken off the stack at commit, so an enclosing block becomes the current one
  // again for later setters.
  Block b = std::move(s.blocks.back());
  s.blocks.pop_back();
  std::string name = b.name;
  schedule(b.name, b.duration, b.delay, [name, stop = std::move(b.didStop)] {
    if (stop) stop(name, true);
  });
}

bool Animation::isInsideBlock() { return !state().blocks.empty(); }

void Animation::setEnabled(bool enabled) { state().enabled = enabled; }
bool Animation::isEnabled() { return state().enabled; }

std::vector<Animation::Running> Animation::running() {
  std::vector<Running> out;
  for (auto& p : state().pending) out.push_back(p.info);
  return out;
}

void Animation::resetForTesting() {
  AnimationState& s = state();
  std::vector<Pending> dropped;
  // Completions of dropped animations are not called. nextId keeps counting, so ids from before
  // the reset are not used again.
  dropped.swap(s.pending);
  for (auto& p : dropped)
    if (p.timer) p.timer->invalidate();
  s.blocks.clear();
  s.enabled = true;
}

}  // namespace ui
