// What every file pin says to its owner through its pin callback: the
// read-data request (code 5), positions (3), the end (4) and errors (1),
// each record beginning with the pin's kind and handle.
#pragma once

#include "pin.h"

namespace rmc_audio::pin::file_events {

// Asks the owner for up to len bytes into buf; the bytes it placed, never
// more than asked. An owner that throws gets "read exception" logged under
// `context` and the read ends with what it had written.
int read(const owner_callback& cb, int kind, tag_pin_dummy* pin, void* buf, int len, const char* context);
void end_of_stream(const owner_callback& cb, int kind, tag_pin_dummy* pin);
void position(const owner_callback& cb, int kind, tag_pin_dummy* pin, int position, int duration);
void error(const owner_callback& cb, int kind, tag_pin_dummy* pin, int error);

}  // namespace rmc_audio::pin::file_events
