// The slot that publishes a video input pin to the threads that write
// received packets into it. A write holds the slot's lock shared while it
// reads the pin and writes through it; the pin's owner empties the slot and
// then takes the lock for itself, which it gets only once every write that
// may have read the pin has ended. Any thread may write, and several at
// once; a write nested in another goes through a different slot.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

struct tag_pin_dummy;

namespace kmsdk {

class locked_pin_slot {
 public:
  // Publishes `pin` in an empty slot; false when the slot was not empty.
  bool publish(tag_pin_dummy* pin);
  // Runs write(pin) with the published pin; false (nothing run) when the
  // slot is empty.
  template <class Write>
  bool write(Write&& write) const {
    // A withdrawn slot is left without touching the lock, so that writes
    // arriving after the withdrawal never keep its owner waiting.
    if (!pin_.load(std::memory_order_relaxed)) return false;
    std::shared_lock lock(lock_);
    tag_pin_dummy* pin = pin_.load(std::memory_order_relaxed);
    if (pin) write(pin);
    return pin != nullptr;
  }
  // Empties a published slot for good, then waits until no write through it
  // is in flight (2 ms between tries; an error line once after 3000). A slot
  // that was never filled returns at once.
  void withdraw(bool& published, const char* context, const char* what);
  // The published pin, or null.
  tag_pin_dummy* pin() const { return pin_.load(std::memory_order_relaxed); }

 private:
  // A pin is published holding the lock, so a write that holds it next sees
  // the whole pin. It is emptied before its owner takes the lock, so that
  // later writes leave without the lock; a write that holds the lock and
  // still read the pin is one the owner waits for. The pin is atomic for the
  // look before the lock and for pin(); the lock alone orders the pin's use.
  mutable std::shared_mutex lock_;
  std::atomic<tag_pin_dummy*> pin_{nullptr};
};

}  // namespace kmsdk
