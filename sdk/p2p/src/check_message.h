// The STUN messages of the connectivity checks: the binding request a channel
// sends to a peer's candidate and the answer it gives to the peer's request.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "knet/socket.h"
#include "p2p/types.h"

namespace p2p::check {

inline constexpr uint16_t kBindingRequest = 0x0001;
inline constexpr uint16_t kBindingResponse = 0x0101;
inline constexpr uint16_t kBindingErrorResponse = 0x0111;
// Every check message is encoded into a buffer of this size.
inline constexpr int kBufferSize = 2048;

// Encodes a binding request with transaction-id byte 0 set to 10, no change
// flags, USERNAME `userName` and, when not empty, PASSWORD `password` (both
// already padded), and no MESSAGE-INTEGRITY. Returns the byte count.
int encodeRequest(std::string_view userName, std::string_view password, char* buffer, int size);

// The USERNAME of a binding answer (up to its first zero byte); nothing when
// the message does not parse.
std::optional<P2PString> answerUserName(const char* data, int length);

// The answer to a peer's check request received from `from` on a socket
// whose own address is `local`: the encoded binding answer (without
// MESSAGE-INTEGRITY) and the request's USERNAME. Nothing when the request
// does not parse.
struct Answer {
  int size = 0;
  P2PString userName;
};
std::optional<Answer> answerRequest(const char* data, int length, const knet::socket::NetAddr& from,
                                    const knet::socket::NetAddr& local, char* buffer, int size);

}  // namespace p2p::check
