// Records what a toy service reports through its callback, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "toy_service.h"

namespace kcltest {

// A copy of one toy_report that outlives the callback, whose own report is a local of the toy
// system.
struct Report {
  int code = 0;
  int value = 0;
  std::thread::id thread;
  std::string text;
};

class Recorder {
 public:
  // The context given at registration must be the Recorder itself, and it must stay alive while
  // reports can still arrive. The lock is needed because the machine may call from its own thread
  // while a test polls size() or count().
  static void callback(int code, void* data, void* context) {
    auto* self = static_cast<Recorder*>(context);
    auto* r = static_cast<toy_report*>(data);
    std::lock_guard lock(self->mutex_);
    self->reports_.push_back({code, r->value, r->thread, r->text});
  }

  // Returns a copy, so the caller can index it while further reports are appended.
  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  size_t count(int code) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : reports_) n += r.code == code ? 1 : 0;
    return n;
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return reports_.size();
  }
  std::vector<int> codes() const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& r : reports_) out.push_back(r.code);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

}  // namespace kcltest
