// P2PCECircularBuffer: the receive ring of the relay media over TCP. It holds
// stream bytes until whole length-framed packets (a 4-byte big-endian length,
// then the payload) can be read out.
#pragma once

#include <cstdint>

#include "p2p/memory_container.h"

namespace p2p {

// 8192 bytes of storage, one always kept free: at most 8191 stored bytes.
// Single-threaded: the media's receive path writes and reads it.
class P2PCECircularBuffer {
 public:
  static constexpr int kSize = 8192;
  static constexpr int kMaxWrite = 5120;

  P2PCECircularBuffer();

  // Stores `length` bytes (at most kMaxWrite): 0 stored, 1 no room. When the
  // free room is too small, complete frames still stored are read out and
  // discarded first; bytes that still do not fit are refused whole.
  int write(const char* data, int length);
  // Reads one frame: 0 with the payload at the front of `destination` and its
  // length in `count`; 1 when no complete frame is stored; -1 for a length
  // field of 0 or above `capacity` (nothing consumed). `destination` must
  // hold capacity + 4 bytes.
  int readFrame(char* destination, int capacity, int& count);
  // As readFrame, but without copying when the payload lies in one piece:
  // `payload` then points into the ring (valid until the next write);
  // otherwise the payload is copied to `scratch` (capacity bytes) and
  // `payload` points there.
  int nextFrame(char*& payload, char* scratch, int capacity, int& count);
  // Bytes still missing before the first stored frame is complete: 0 when
  // it is (or nothing is stored), -1 for a broken length field.
  int bytesToComplete(int capacity) const;
  // Drops everything stored.
  void clear() { readIndex_ = writeIndex_ = 0; }

  int stored() const { return (writeIndex_ - readIndex_) & (kSize - 1); }
  int freeRoom() const { return kSize - 1 - stored(); }
  int readIndex() const { return readIndex_; }
  int writeIndex() const { return writeIndex_; }
  // Places both indexes (tests that need a wrap at a given place).
  void resetTo(int index) { readIndex_ = writeIndex_ = index % kSize; }

 private:
  uint8_t at(int offset) const { return static_cast<uint8_t>(data_[(readIndex_ + offset) & (kSize - 1)]); }
  // The length field of the frame at the read position: 0 with it in
  // `length`, 1 while fewer than 4 bytes are stored, -1 for a broken field.
  int frameLength(int capacity, uint32_t& length) const;

  P2PCEMemoryContainer holder_;
  char* data_;
  int readIndex_ = 0;
  int writeIndex_ = 0;
};

}  // namespace p2p
