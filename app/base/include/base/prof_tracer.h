// A trace printer: lines queued by any thread are written by a thread of the
// lowest priority, so that tracing costs the traced code almost nothing.
#pragma once

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace base {

class VFProfTracer {
 public:
  static constexpr size_t kTraceLines = 8192;

  // Receives each printed line; the default writes to standard output.
  using Output = std::function<void(std::string_view line)>;

  // Opens the named semaphore "VFProfTracer" (creating it, mode 0700, value
  // 0) and unlinks the name at once, then starts the printing thread. Null
  // when the semaphore cannot be opened.
  static std::unique_ptr<VFProfTracer> create(Output output = {});
  // Stops the printing thread (lines still queued are printed first) and
  // closes the semaphore.
  ~VFProfTracer();
  VFProfTracer(const VFProfTracer&) = delete;
  VFProfTracer& operator=(const VFProfTracer&) = delete;

  // Any thread: queues one line, printed as "VFPROF:<thread>:<microseconds>: "
  // followed by the format with its first "%s" replaced by str1 and its
  // second by str2 ("%%" is a percent sign; other "%" sequences stay as they
  // are). False, queueing nothing, while 8192 lines wait.
  bool trace(std::string_view format, std::string_view str1 = {}, std::string_view str2 = {});

  // The most lines that have waited at once.
  uint32_t maxQueuedLines() const { return mMaxQueuedLines.load(); }

  struct TraceLine {
    uint64_t mTimestamp = 0;  // host ticks (MachTimer::now)
    uint32_t mThread = 0;
    std::string mFormat;
    std::string mStr1;
    std::string mStr2;
  };

  // The line that a trace line prints (without the printer's own failures).
  static std::string formatLine(const TraceLine& line);

 private:
  VFProfTracer(sem_t* semaphore, Output output);
  void run();

  uint32_t mOutputTraceLine = 0;   // guarded by mutex_: lines the printer has taken
  std::array<TraceLine, kTraceLines> mTraceLines;
  uint32_t mCurrentTraceLine = 0;  // guarded by mutex_
  sem_t* mSemaphore = nullptr;
  std::atomic<uint32_t> mMaxQueuedLines{0};

  Output output_;
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace base
