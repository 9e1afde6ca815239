// View animations without a display clock: the changes made inside an
// animation apply at once, and the completion (and did-stop callback) runs
// on the main run loop after delay plus duration, so code that waits for an
// animation to end works in virtual time. Main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ui {

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

class Animation {
 public:
  using Completion = std::function<void(bool finished)>;
  using DidStop = std::function<void(const std::string& name, bool finished)>;

  // Block form: runs changes now; completion(true) runs after delay + duration.
  static void animate(double duration, double delay, AnimationCurve curve, const std::function<void()>& changes,
                      Completion completion = {});
  static void animate(double duration, const std::function<void()>& changes, Completion completion = {});

  // Begin/commit form. Settings made between begin and commit describe that
  // animation; blocks nest, and each commit schedules its own did-stop.
  static void begin(std::string name = {});
  static void setDuration(double seconds);
  static void setDelay(double seconds);
  static void setCurve(AnimationCurve curve);
  static void setDidStop(DidStop didStop);
  static void commit();
  static bool isInsideBlock();

  // With animations disabled, completions run on the next turn of the loop.
  static void setEnabled(bool enabled);
  static bool isEnabled();

  struct Running {
    std::string name;
    double duration;
    double delay;
  };
  // Animations whose completion has not run yet, oldest first.
  static std::vector<Running> running();

  // Drops every unfinished animation (their completions never run), open
  // begin blocks and the disabled switch, so one test's animations cannot
  // show in the next one's running().
  static void resetForTesting();
};

}  // namespace ui
