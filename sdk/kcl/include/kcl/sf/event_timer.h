// A timer that posts a copy of one event into a queue each time it fires
// (keep-alive, monitoring and time-out events). Its run-loop timer lives on
// the main run loop; destroying the event timer cancels it (an event already
// posted stays queued).
#pragma once

#include <memory>

#include "kcl/smx/event_queue.h"
#include "kcl/sys/timer.h"

namespace kcl::sf {

class event_timer_base {
 public:
  virtual ~event_timer_base() = default;
};

template <class E>
class event_timer : public event_timer_base {
 public:
  // `e` is the event posted at each firing (built once, so its "firing event"
  // line is written once, by its constructor). -1 ms schedules nothing.
  // The queue must outlive the timer.
  event_timer(smx::event_queue& queue, int ms, bool repeat, E e) : queue_(queue), event_(std::move(e)) {
    timer_ = std::make_unique<sys::timer>(ms, [this] { queue_.post(event_); }, repeat);
  }
  // With an event type that builds itself from nothing.
  event_timer(smx::event_queue& queue, int ms, bool repeat) : event_timer(queue, ms, repeat, E()) {}
  ~event_timer() override { timer_.reset(); }

  bool is_scheduled() const { return timer_ && timer_->is_scheduled(); }

 private:
  smx::event_queue& queue_;
  E event_;
  std::unique_ptr<sys::timer> timer_;
};

}  // namespace kcl::sf
