// Objects the engine calls out to (transports, callbacks, filters,
// renderers), each behind a gate: a call is prepared under the owner's lock
// and made after it; replacing the object closes the old gate, which waits
// for a call in flight and turns away calls prepared before.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "core/call_gate.h"

namespace vox::video {

template <typename T>
struct GatedSlot {
  T* object = nullptr;
  std::shared_ptr<core::CallGate> gate = std::make_shared<core::CallGate>();

  // Under the owner's lock: installs the new object; the old gate is
  // returned for closing after the lock is released.
  std::shared_ptr<core::CallGate> replace(T* next) {
    object = next;
    return std::exchange(gate, std::make_shared<core::CallGate>());
  }
};

template <typename T>
struct GatedCall {
  T* object = nullptr;
  std::shared_ptr<core::CallGate> gate;
  uint64_t ticket = 0;

  GatedCall() = default;
  // Under the owner's lock.
  explicit GatedCall(const GatedSlot<T>& slot) : object(slot.object), gate(slot.gate), ticket(slot.gate->ticket()) {}

  // After the lock: calls f(object) unless the slot was replaced since.
  template <typename F>
  bool operator()(F&& f) const {
    if (!object) return false;
    core::GatePass pass(*gate, ticket);
    if (!pass.ok()) return false;
    f(*object);
    return true;
  }
};

inline void closeGate(const std::shared_ptr<core::CallGate>& gate) {
  if (gate) gate->close();
}

// Replaces a slot's object under `mutex` and closes the old gate after the
// lock is released, so a call in flight finishes before this returns.
template <typename Mutex, typename T>
void replaceGated(Mutex& mutex, GatedSlot<T>& slot, T* next) {
  std::shared_ptr<core::CallGate> old;
  {
    std::lock_guard lock(mutex);
    old = slot.replace(next);
  }
  closeGate(old);
}

}  // namespace vox::video
