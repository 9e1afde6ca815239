// Records what a STUN client reported, and when (monotonic clock).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "fnd/clock.h"
#include "p2p/stun_client.h"

namespace p2ptest {

// Keeps the outcome of the latest STUN client callback, either a NAT type or a pinhole lifetime,
// together with its time. One mutex guards the values, while the report count is atomic, so a
// waiting test can poll it without locking.
class StunRecorder : public p2p::IP2PCEStunClientCB {
 public:
  void onNatTypeDetected(const p2p::P2PCENatType& type, p2p::P2PString mapped, const bool& ok) override {
    std::lock_guard lock(mutex_);
    type_ = type;
    mapped_ = std::move(mapped);
    ok_ = ok;
    at_ = fnd::Clock::monotonicMs();
    // Counted after the values are stored and with the lock still held, so a thread that sees the
    // new count and then calls a getter gets this report, not a half-written one.
    ++reports_;
  }
  void onPinholeDetected(const unsigned int& seconds, const bool& ok) override {
    std::lock_guard lock(mutex_);
    seconds_ = seconds;
    ok_ = ok;
    at_ = fnd::Clock::monotonicMs();
    ++reports_;
  }
  int reports() const { return reports_.load(); }
  p2p::P2PCENatType type() const {
    std::lock_guard lock(mutex_);
    return type_;
  }
  std::string mapped() const {
    std::lock_guard lock(mutex_);
    return mapped_;
  }
  bool ok() const {
    std::lock_guard lock(mutex_);
    return ok_;
  }
  unsigned int seconds() const {
    std::lock_guard lock(mutex_);
    return seconds_;
  }
  int64_t at() const {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<int> reports_{0};
  p2p::P2PCENatType type_ = p2p::PNT_Blocked;
  std::string mapped_;
  bool ok_ = false;
  unsigned int seconds_ = 0;
  int64_t at_ = 0;
};

}  // namespace p2ptest
