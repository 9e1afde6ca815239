/*
 * Gives an input pin to writers and takes it back before its owner releases it, in two ways. With
 * the plain slot, a writer empties the slot during a write, so the owner waits for its pin to
 * return. With the locked slot, the pin is removed first and the owner then waits for the lock to
 * come free. Both clear the published flag, so taking back twice is harmless.
 */
#include "pin_slot.h"

#include <cinttypes>
#include <cstdint>

#include "kcl/log.h"
#include "kcl/sys/system.h"
#include "kmsdk/locked_pin_slot.h"

namespace kmsdk {

void take_pin_slot(std::atomic<tag_pin_dummy*>& slot, bool& published, tag_pin_dummy* pin, const char* context,
                   const char* what) {
  if (!published) return;  // never filled: nothing can hold it
  int tries = 0;
  for (;;) {
    // A failed exchange overwrites expected with the slot's content, so it is set again on each
    // try.
    tag_pin_dummy* expected = pin;
    if (slot.compare_exchange_strong(expected, nullptr)) break;
    kcl::sys::sleep(2);
    // Logged once, after about 6 seconds of 2 ms waits; the loop goes on, since returning early
    // would let the owner release a pin in use.
    if (++tries == 3001) {
      kcl_log_error("kmsdk", context, "unable to lock %s, active_pin=[0x%" PRIxPTR "], test=[0x%" PRIxPTR "]", what,
                    reinterpret_cast<uintptr_t>(slot.load()), reinterpret_cast<uintptr_t>(pin));
    }
  }
  published = false;
}

bool publish_pin_slot(std::atomic<tag_pin_dummy*>& slot, tag_pin_dummy* pin) {
  tag_pin_dummy* empty = nullptr;
  return slot.compare_exchange_strong(empty, pin);
}

bool locked_pin_slot::publish(tag_pin_dummy* pin) {
  std::unique_lock lock(lock_);
  if (pin_.load(std::memory_order_relaxed)) return false;
  pin_.store(pin, std::memory_order_relaxed);
  return true;
}

void locked_pin_slot::withdraw(bool& published, const char* context, const char* what) {
  if (!published) return;  // never filled: nothing can be writing through it
  // Emptying the slot first stops later writes from finding the pin; the lock then shows when the
  // earlier ones are done. It is taken only to wait and released at once.
  tag_pin_dummy* pin = pin_.exchange(nullptr, std::memory_order_relaxed);
  for (int tries = 1; !lock_.try_lock(); ++tries) {
    kcl::sys::sleep(2);
    if (tries == 3000) {
      kcl_log_error("kmsdk", context, "unable to lock %s, writes still in flight on pin [0x%" PRIxPTR "]", what,
                    reinterpret_cast<uintptr_t>(pin));
    }
  }
  lock_.unlock();
  published = false;
}

}  // namespace kmsdk
