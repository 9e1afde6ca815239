/*
 * Condenses single processor readings into a verdict on whether the load is acceptable. The
 * constructor starts the usage source and both timers, and sample() then carries total_ and count_
 * from call to call until a window closes. A failed reading discards the open window and counts as
 * acceptable.
 */
#include "cpu_monitor.h"

#include <atomic>

#include "common.h"

namespace rmc_video {

namespace {
std::atomic<cpu_usage_reader> g_reader{nullptr};
int read_usage(kcl::sys::cpu_monitor source) {
  cpu_usage_reader reader = g_reader.load();
  return reader ? reader(source) : kcl::sys::get_cpu_usage(source);
}
}  // namespace

void set_cpu_usage_reader(cpu_usage_reader reader) { g_reader.store(reader); }

cpu_monitor::cpu_monitor(kcl::smx::event_queue& queue) : source_(kcl::sys::cpu_usage_start(0)) {
  sample_timer_ = std::make_unique<kcl::sf::event_timer<fsm::event::cpu_monitor_timer>>(queue, kSampleMs, true);
  cutoff_timer_ =
      std::make_unique<kcl::sf::event_timer<fsm::event::cpu_monitor_cutoff_timer>>(queue, kCutoffMs, false);
}

cpu_monitor::~cpu_monitor() {
  kcl_log_info(kCategory, "~cpu_monitor", "%s", "enter");
  cutoff_timer_.reset();
  sample_timer_.reset();
  kcl::sys::cpu_usage_stop(source_);
}

bool cpu_monitor::sample() {
  int usage = 0;
  try {
    usage = read_usage(source_);
  } catch (const std::exception&) {
    kcl_log_error(kCategory, "sample", "%s", "cpu usage failed");
    total_ = count_ = 0;
    return true;
  }
  // No window is open: a reading of 95 is dropped, while 96 becomes the first of the 31.
  if (count_ == 0) {
    if (usage >= kThreshold) {
      total_ = usage;
      count_ = 1;
    }
    return true;
  }
  total_ += usage;
  if (++count_ < kWindow) return true;
  // Integer division rounds down: a total of 2976 gives 96 and returns false, 2975 gives 95 and
  // returns true.
  const int average = total_ / kWindow;
  kcl_log_info(kCategory, "sample", "cpu usage=[%d]", average);
  total_ = count_ = 0;
  return average < kThreshold;
}

}  // namespace rmc_video
