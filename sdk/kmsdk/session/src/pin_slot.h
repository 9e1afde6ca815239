// The taken slot that publishes an input pin to the network thread: a
// packet write takes the pin out for the write and puts it back, and the
// pin's owner takes it out for good before the pin is released. (The video
// line's slot is kmsdk/locked_pin_slot.h.)
#pragma once

#include <atomic>

struct tag_pin_dummy;

namespace kmsdk {

// Takes a published pin out of its slot, waiting while a write holds it
// (2 ms between tries; an error line once after 3000 retries). A slot that
// was never filled returns at once.
void take_pin_slot(std::atomic<tag_pin_dummy*>& slot, bool& published, tag_pin_dummy* pin, const char* context,
                   const char* what);
// Publishes `pin` in an empty slot; false when the slot was not empty.
bool publish_pin_slot(std::atomic<tag_pin_dummy*>& slot, tag_pin_dummy* pin);

}  // namespace kmsdk
