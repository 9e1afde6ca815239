// The CPU-load monitor of a video system: for its first two minutes it
// samples the processor load ten times a second and reports a window of 31
// samples that began at 96 % or more and averaged 96 % or more.
#pragma once

#include <memory>

#include "events.h"
#include "kcl/sf/event_timer.h"
#include "kcl/sys/system.h"

namespace rmc_video {

// Where the monitor reads the load (percent); kcl's reader unless a test sets one.
using cpu_usage_reader = int (*)(kcl::sys::cpu_monitor);
void set_cpu_usage_reader(cpu_usage_reader reader);  // null: kcl's

class cpu_monitor {
 public:
  static constexpr int kThreshold = 96;
  static constexpr int kWindow = 31;
  static constexpr int kSampleMs = 100;
  static constexpr int kCutoffMs = 120000;

  explicit cpu_monitor(kcl::smx::event_queue& queue);
  ~cpu_monitor();
  cpu_monitor(const cpu_monitor&) = delete;
  cpu_monitor& operator=(const cpu_monitor&) = delete;

  // True when the load is acceptable.
  bool sample();

 private:
  int total_ = 0;
  int count_ = 0;
  kcl::sys::cpu_monitor source_;
  std::unique_ptr<kcl::sf::event_timer<fsm::event::cpu_monitor_timer>> sample_timer_;
  std::unique_ptr<kcl::sf::event_timer<fsm::event::cpu_monitor_cutoff_timer>> cutoff_timer_;
};

}  // namespace rmc_video
