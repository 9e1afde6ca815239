// P2PCECircularBuffer: storing stream bytes and reading framed packets.
#include "p2p/circular_buffer.h"

#include <algorithm>
#include <cstring>

namespace p2p {

// Stores a byte stream in a ring and takes framed packets out of it, each frame being a four-byte
// length, high byte first, followed by its payload. write appends raw bytes at writeIndex_,
// frameLength judges the frame at readIndex_, and readFrame or nextFrame removes it. Both indexes
// wrap by masking with kSize - 1, which requires kSize to be a power of two.
P2PCECircularBuffer::P2PCECircularBuffer() : holder_(kSize), data_(holder_.data()) {}

int P2PCECircularBuffer::write(const char* data, int length) {
  if (length < 0 || length > kMaxWrite || !data_) return 1;
  if (freeRoom() < length) {
    // Make room by dropping the oldest complete frames.
    static thread_local char scratch[kSize + 4];
    int count = 0;
    // Runs until readFrame finds no complete frame, so all complete frames go, even if fewer would
    // have made room. An incomplete frame at the end stays.
    while (readFrame(scratch, kSize, count) == 0) {
    }
    if (freeRoom() < length) return 1;
  }
  // With writeIndex_ at kSize - 3 and 10 bytes to store, 3 go to the end and 7 to the start, and
  // the index becomes 7.
  const int first = std::min(length, kSize - writeIndex_);
  std::memcpy(data_ + writeIndex_, data, static_cast<size_t>(first));
  if (first < length) std::memcpy(data_, data + first, static_cast<size_t>(length - first));
  writeIndex_ = (writeIndex_ + length) & (kSize - 1);
  return 0;
}

// Returns 0 for a complete frame, 1 when more bytes are needed and -1 when the length is zero or
// exceeds the capacity.
int P2PCECircularBuffer::frameLength(int capacity, uint32_t& length) const {
  if (readIndex_ < 0 || readIndex_ >= kSize || !data_) return -1;
  if (stored() < 4) return 1;
  // The length field may straddle the end of the storage.
  length = (uint32_t{at(0)} << 24) | (uint32_t{at(1)} << 16) | (uint32_t{at(2)} << 8) | at(3);
  if (length == 0 || capacity < 0 || length > static_cast<uint32_t>(capacity)) return -1;
  return stored() < static_cast<int>(length) + 4 ? 1 : 0;
}

// With 2 bytes stored it returns 2, the rest of the length field; with a length of 100 and 54
// bytes stored it returns 50. Zero means either an empty buffer or a complete frame.
int P2PCECircularBuffer::bytesToComplete(int capacity) const {
  const int have = stored();
  if (have == 0) return 0;
  if (have < 4) return 4 - have;
  uint32_t length = 0;
  if (frameLength(capacity, length) < 0) return -1;
  const int total = static_cast<int>(length) + 4;
  return have >= total ? 0 : total - have;
}

int P2PCECircularBuffer::readFrame(char* destination, int capacity, int& count) {
  count = 0;
  uint32_t length = 0;
  const int result = frameLength(capacity, length);
  // readIndex_ has not moved yet, so the caller can try again once more bytes are stored.
  if (result != 0) return result;
  const int payloadStart = (readIndex_ + 4) & (kSize - 1);
  const int first = std::min(static_cast<int>(length), kSize - payloadStart);
  std::memcpy(destination, data_ + payloadStart, static_cast<size_t>(first));
  if (first < static_cast<int>(length)) {
    std::memcpy(destination + first, data_, length - static_cast<size_t>(first));
  }
  readIndex_ = (readIndex_ + static_cast<int>(length) + 4) & (kSize - 1);
  count = static_cast<int>(length);
  return 0;
}

int P2PCECircularBuffer::nextFrame(char*& payload, char* scratch, int capacity, int& count) {
  count = 0;
  uint32_t length = 0;
  const int result = frameLength(capacity, length);
  if (result != 0) return result;
  const int payloadStart = (readIndex_ + 4) & (kSize - 1);
  if (payloadStart + static_cast<int>(length) <= kSize) {
    // No copy is made here: the payload points into the ring, and since readIndex_ moves past it,
    // a later write may overwrite it.
    payload = data_ + payloadStart;
    readIndex_ = (readIndex_ + static_cast<int>(length) + 4) & (kSize - 1);
    count = static_cast<int>(length);
    return 0;
  }
  payload = scratch;
  return readFrame(scratch, capacity, count);
}

}  // namespace p2p
