// The relay double's own reading and writing of relay messages, kept apart
// from the engine's codec so that each checks the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "knet/socket.h"

namespace relaydouble::wire {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& out, uint16_t v);
void put32(Bytes& out, uint32_t v);
// A text attribute, NUL-padded to a multiple of four.
void putText(Bytes& out, uint16_t type, const std::string& text);
void putAddress(Bytes& out, uint16_t type, const knet::socket::NetAddr& a);
void putErrorCode(Bytes& out, int errorClass, int number, const std::string& reason);
// Header (type, body length, zero transaction id) + body.
Bytes message(uint16_t type, const Bytes& body);

// The size of the complete message at the front of `data`, 0 when incomplete.
size_t completeLength(const uint8_t* data, size_t size);

struct Parsed {
  uint16_t type = 0;
  bool allOnesId = false;
  std::string sessionId;  // without padding
  std::optional<uint16_t> sessionPort;
  std::optional<knet::socket::NetAddr> peer;
};
// Exactly one message; nothing when the attributes overrun.
std::optional<Parsed> parse(const uint8_t* data, size_t size);

}  // namespace relaydouble::wire
