// The file pins' records to their owner.
#include "pin/file_events.h"

#include "common.h"

namespace rmc_audio::pin::file_events {

int read(const owner_callback& cb, int kind, tag_pin_dummy* pin, void* buf, int len, const char* context) {
  rmc_ed_write_data record;
  record.kind = kind;
  record.pin = pin;
  record.length = len;
  record.data = buf;
  // Starts at 0, so a callback that raises before setting it yields no bytes. The catch keeps the
  // owner's exceptions away from the engine, which calls in through the pins' Read.
  record.written = 0;
  try {
    cb(rmc_pin_event_read_data, &record);
  } catch (...) {
    kcl_log_error(kCategory, context, "%s", "read exception");
  }
  if (record.written < 0) return 0;
  // A count beyond the buffer is cut: written 400 for len 320 gives 320.
  return record.written > len ? len : record.written;
}

// Unlike in read, an exception from the owner passes on to the caller. The record is on the stack,
// so its address is good only during the callback.
void end_of_stream(const owner_callback& cb, int kind, tag_pin_dummy* pin) {
  rmc_ed_pin record;
  record.kind = kind;
  record.pin = pin;
  cb(rmc_pin_event_end_of_stream, &record);
}

void position(const owner_callback& cb, int kind, tag_pin_dummy* pin, int position, int duration) {
  rmc_ed_stream_position record;
  record.kind = kind;
  record.pin = pin;
  record.position = position;
  record.duration = duration;
  cb(rmc_pin_event_stream_position, &record);
}

void error(const owner_callback& cb, int kind, tag_pin_dummy* pin, int error) {
  rmc_ed_error record;
  record.kind = kind;
  record.pin = pin;
  record.error = error;
  cb(rmc_pin_event_error, &record);
}

}  // namespace rmc_audio::pin::file_events
