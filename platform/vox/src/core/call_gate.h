// A gate for calls out of the engine (transport, streams, observer): calls
// pass it outside the engine's locks, and close() waits for the calls in
// flight and turns away every call prepared before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vox::core {

class CallGate {
 public:
  // The gate's generation, taken (under the engine lock) when a call is prepared.
  uint64_t ticket() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  // Enters for a call prepared with `ticket`; false when the gate closed since.
  bool enter(uint64_t ticket) {
    std::lock_guard lock(mutex_);
    if (ticket != generation_) return false;
    ++inFlight_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--inFlight_ == 0) drained_.notify_all();
  }
  // Turns away prepared calls and waits until none is in flight. A call made
  // from inside the gated callback itself does not wait for itself.
  void close() {
    std::unique_lock lock(mutex_);
    ++generation_;
    if (insideGate() == this) return;
    drained_.wait(lock, [&] { return inFlight_ == 0; });
  }
  // The gate whose call this thread is making, if any.
  static const CallGate*& insideGate() {
    thread_local const CallGate* gate = nullptr;
    return gate;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable drained_;
  uint64_t generation_ = 1;
  int inFlight_ = 0;
};

// Passes the gate for one call; `ok()` false when turned away.
class GatePass {
 public:
  GatePass(CallGate& gate, uint64_t ticket) : gate_(gate), ok_(gate.enter(ticket)) {
    if (ok_) {
      outer_ = CallGate::insideGate();
      CallGate::insideGate() = &gate_;
    }
  }
  ~GatePass() {
    if (!ok_) return;
    CallGate::insideGate() = outer_;
    gate_.leave();
  }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  bool ok() const { return ok_; }

 private:
  CallGate& gate_;
  bool ok_;
  const CallGate* outer_ = nullptr;
};

// One call out of the engine, prepared under the lock and made after it.
struct CallOut {
  std::shared_ptr<CallGate> gate;
  uint64_t ticket = 0;
  std::function<void()> call;
};
using CallOuts = std::vector<CallOut>;

}  // namespace vox::core
