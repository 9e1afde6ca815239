// The bodies of the relay fuzz targets, shared by the libFuzzer entry files
// beside this header and by the randomised test that runs them under the
// sanitizers in the normal build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "p2p/circular_buffer.h"
#include "p2p/relay_codec.h"

namespace relayfuzz {

// Every relay message at the front of `data`, one after another, the way
// the engine takes answers off a receive buffer; then `data` as one message.
inline void decodeMessages(const uint8_t* data, size_t size) {
  static thread_local p2p::RelayMessage message;
  const uint8_t* position = data;
  size_t remaining = size;
  while (position && remaining > 0) {
    const size_t before = remaining;
    if (p2p::P2PCETurnHelper::instance().decodeMessage(&position, &remaining, message) == -2) break;
    if (remaining >= before) __builtin_trap();  // every decoded message is consumed
  }
  p2p::KTurn::instance().decode(data, size, message);
}

// The bytes fed into the TCP media's receive ring in pieces whose sizes come
// from the input itself, with every complete frame read out after each piece.
inline void ringFrames(const uint8_t* data, size_t size) {
  p2p::P2PCECircularBuffer ring;
  if (size > 0) ring.resetTo(data[0] * 37);
  static thread_local char frame[p2p::P2PCECircularBuffer::kMaxWrite + 4];
  size_t at = size > 0 ? 1 : 0;
  while (at < size) {
    size_t piece = 1 + (data[at] % 97) * 53;
    if (piece > size - at) piece = size - at;
    ring.write(reinterpret_cast<const char*>(data + at), static_cast<int>(piece));
    at += piece;
    int count = 0;
    int result = 0;
    while ((result = ring.readFrame(frame, p2p::P2PCECircularBuffer::kMaxWrite, count)) == 0) {
      if (count < 1 || count > p2p::P2PCECircularBuffer::kMaxWrite) __builtin_trap();
    }
    if (result < 0) ring.clear();
    if (ring.stored() > p2p::P2PCECircularBuffer::kSize - 1) __builtin_trap();
  }
}

}  // namespace relayfuzz
