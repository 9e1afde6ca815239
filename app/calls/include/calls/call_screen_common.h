// What the phone's and the tablet's call screens do alike: post the
// incoming-call notification and keep the call-time text running.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace fnd {
class Timer;
}
namespace ui {
class Button;
}

namespace calls {

// The sound an incoming call's local notification plays.
inline constexpr const char* kLocalNotificationRingSound = "local_notif_ring.wav";

// Posts the local notification of an incoming call now: "<name> <what>",
// the "Accept" action, the ring sound, and the caller's name under
// "IncomingCall".
void presentIncomingCallNotification(const std::string& name, const std::string& what);

// Gives a call control's glyph a faded copy for its disabled state, so a
// control that cannot be used now (the keypad on a call that is not to a
// number, Hold before the call connects) does not look like its neighbours.
// Call after the button's normal image is set.
void fadeGlyphWhenDisabled(ui::Button& button);

// The call time of a call screen: on start shows "0:00" at once, then the
// whole seconds since the start every second, through `show`.
class CallTimeTicker {
 public:
  using Show = std::function<void(const std::string& text)>;
  CallTimeTicker() = default;
  CallTimeTicker(const CallTimeTicker&) = delete;
  CallTimeTicker& operator=(const CallTimeTicker&) = delete;
  ~CallTimeTicker();

  // Does nothing while running.
  void start(Show show);
  // Stops the ticks and resets the start to 0.
  void stop();
  // Shows the time since the start now.
  void update();
  bool running() const { return timer_ != nullptr; }
  // Seconds since 1970 at the start; 0 when stopped.
  double startInterval() const { return start_; }

 private:
  std::shared_ptr<fnd::Timer> timer_;
  double start_ = 0;
  Show show_;
};

}  // namespace calls
