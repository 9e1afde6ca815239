// The trace printer's ring, semaphore and printing thread.
#include "base/prof_tracer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/mach_timer.h"

namespace base {

namespace {

constexpr const char* kSemaphoreName = "/VFProfTracer";

void writeToStandardOutput(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::unique_ptr<VFProfTracer> VFProfTracer::create(Output output) {
  // Exclusive creation, so two tracers made at once never share a semaphore
  // through the name. A name still there belongs to a tracer that is about
  // to unlink it, or to a process that died before it could: either way it
  // may go, since every tracer keeps its semaphore through its own handle.
  sem_t* semaphore = SEM_FAILED;
  for (int attempt = 0; attempt < 3 && semaphore == SEM_FAILED; ++attempt) {
    semaphore = sem_open(kSemaphoreName, O_CREAT | O_EXCL, 0700, 0);
    if (semaphore == SEM_FAILED && errno == EEXIST) sem_unlink(kSemaphoreName);
  }
  if (semaphore == SEM_FAILED) return nullptr;
  // The name goes at once: the semaphore lives on through this handle only.
  sem_unlink(kSemaphoreName);
  return std::unique_ptr<VFProfTracer>(new VFProfTracer(semaphore, output ? std::move(output) : writeToStandardOutput));
}

VFProfTracer::VFProfTracer(sem_t* semaphore, Output output) : mSemaphore(semaphore), output_(std::move(output)) {
  thread_ = std::thread([this] { run(); });
}

VFProfTracer::~VFProfTracer() {
  stopping_ = true;
  sem_post(mSemaphore);  // wakes the printer; it drains the ring and ends
  if (thread_.joinable()) thread_.join();
  sem_close(mSemaphore);
}

bool VFProfTracer::trace(std::string_view format, std::string_view str1, std::string_view str2) {
  {
    std::lock_guard lock(mutex_);
    uint32_t queued = mCurrentTraceLine - mOutputTraceLine;
    if (queued >= kTraceLines) return false;
    TraceLine& line = mTraceLines[mCurrentTraceLine % kTraceLines];
    line.mTimestamp = MachTimer::now();
    line.mThread = static_cast<uint32_t>(gettid());
    line.mFormat.assign(format);
    line.mStr1.assign(str1);
    line.mStr2.assign(str2);
    ++mCurrentTraceLine;
    uint32_t waiting = queued + 1;
    if (waiting > mMaxQueuedLines.load()) mMaxQueuedLines = waiting;
  }
  sem_post(mSemaphore);
  return true;
}

std::string VFProfTracer::formatLine(const TraceLine& line) {
  auto micros = static_cast<long long>(static_cast<double>(line.mTimestamp) * MachTimer::secondsPerTick() * 1e6);
  char head[64];
  std::snprintf(head, sizeof head, "VFPROF:%ld:%lld: ", static_cast<long>(line.mThread), micros);
  std::string out = head;
  const std::string* texts[] = {&line.mStr1, &line.mStr2};
  size_t used = 0;
  const std::string& format = line.mFormat;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's' && used < 2) {
        out += *texts[used++];
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

void VFProfTracer::run() {
  // The lowest priority there is: tracing must not take time from the traced.
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
  for (;;) {
    if (sem_wait(mSemaphore) != 0) {
      if (errno == EINTR) continue;
      char message[64];
      std::snprintf(message, sizeof message, "sem_wait returned %d errno %d\n", -1, errno);
      output_(message);
      return;
    }
    TraceLine line;
    {
      std::lock_guard lock(mutex_);
      if (mOutputTraceLine == mCurrentTraceLine) {
        if (stopping_) return;
        continue;
      }
      line = std::move(mTraceLines[mOutputTraceLine % kTraceLines]);
      ++mOutputTraceLine;
    }
    output_(formatLine(line));
  }
}

}  // namespace base
