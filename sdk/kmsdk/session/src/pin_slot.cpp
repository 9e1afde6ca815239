#include "pin_slot.h"

#include <cinttypes>
#include <cstdint>

#include "kcl/log.h"
#include "kcl/sys/system.h"

namespace kmsdk {

void take_pin_slot(std::atomic<tag_pin_dummy*>& slot, bool& published, tag_pin_dummy* pin, const char* context,
                   const char* what) {
  if (!published) return;  // never filled: nothing can hold it
  int tries = 0;
  for (;;) {
    tag_pin_dummy* expected = pin;
    if (slot.compare_exchange_strong(expected, nullptr)) break;
    kcl::sys::sleep(2);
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

}  // namespace kmsdk
