// The push gateway's frames as the device reads them: each frame is a
// 4-byte big-endian length, then that many bytes whose first is the kind.
//   'T' + the device token (1 to kMaxTokenBytes bytes): the gateway's answer
//       to a connection, sent once and first;
//   'P' + a JSON object: one push, its payload;
//   'O' (after the token): the gateway's answer to a ping.
// The device may send the gateway 'I' (a ping, the kind alone); a gateway
// that answers pings answers each with 'O', one that does not drops it.
// Anything else, a length of 0 or over the reader's cap, is a bad frame: the
// reader stops and keeps nothing of the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fnd/value.h"

namespace pushsvc {

inline constexpr size_t kDefaultMaxFrameBytes = 4096;
inline constexpr size_t kMaxTokenBytes = 64;
inline constexpr char kTokenFrame = 'T';
inline constexpr char kPushFrame = 'P';
inline constexpr char kPingFrame = 'I';
inline constexpr char kPongFrame = 'O';

struct TokenFrame {
  fnd::Data token;
};
struct PushFrame {
  fnd::Dict payload;
};
struct PongFrame {};
using Frame = std::variant<TokenFrame, PushFrame, PongFrame>;

// Reads the frames of one connection from its bytes as they come. It holds at
// most one frame (the cap and its length) at a time.
class FrameReader {
 public:
  explicit FrameReader(size_t maxFrameBytes = kDefaultMaxFrameBytes) : max_(maxFrameBytes) {}
  // Takes the next bytes and returns the frames they complete; nothing more
  // once a frame was bad (failed() then says why).
  std::vector<Frame> feed(const uint8_t* bytes, size_t size);
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::optional<Frame> decode();
  size_t length() const;  // of the frame under way, once its length bytes are in
  size_t max_;
  std::vector<uint8_t> pending_;
  bool haveToken_ = false;
  std::string error_;
};

// One frame as the gateway writes it (for the gateway and tests).
std::string encodeFrame(char kind, const std::string& body);

}  // namespace pushsvc
