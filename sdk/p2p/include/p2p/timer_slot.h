// P2PCETimerSlot: one named timer of an object that needs several, each with
// its own action on the network manager's thread.
#pragma once

#include <functional>

#include "p2p/net_manager.h"

namespace p2p {

// Arms and stops itself on one network manager; the owner stops it (or shuts
// the manager down) before it goes.
class P2PCETimerSlot : public P2PCETimer {
 public:
  P2PCETimerSlot(P2PCENetManager* manager, std::function<void()> fire)
      : manager_(manager), fire_(std::move(fire)) {}
  ~P2PCETimerSlot() override { stop(); }
  P2PCETimerSlot(const P2PCETimerSlot&) = delete;
  P2PCETimerSlot& operator=(const P2PCETimerSlot&) = delete;

  // Any thread: arms (or re-arms) the timer for now + ms.
  void start(int ms) { manager_->startTimer(ms, this); }
  // Any thread: arms the timer for now + `seconds` (a day at most).
  void startSeconds(unsigned int seconds) {
    constexpr unsigned int kDay = 24 * 3600;
    start(static_cast<int>((seconds < kDay ? seconds : kDay) * 1000));
  }
  // Any thread: a run not yet started never happens.
  void stop() { manager_->stopTimer(this); }
  bool armed() const { return manager_->isTimerArmed(const_cast<P2PCETimerSlot*>(this)); }

  void on_timer_event() override { fire_(); }

 private:
  P2PCENetManager* manager_;
  std::function<void()> fire_;
};

}  // namespace p2p
