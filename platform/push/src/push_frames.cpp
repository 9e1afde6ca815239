/*
 * Turns a connection's byte stream into typed frames and builds frames for sending. Bytes collect
 * in pending_ across calls, first the length and then the body it announces, and a complete frame
 * is decoded and the buffer emptied for the next. The first error is kept and ends reading for
 * good, so each connection needs a fresh reader.
 */
#include "pushsvc/push_frames.h"

#include <string_view>

namespace pushsvc {

namespace {
constexpr size_t kLengthBytes = 4;
}

std::vector<Frame> FrameReader::feed(const uint8_t* bytes, size_t size) {
  std::vector<Frame> frames;
  size_t at = 0;
  while (!failed() && at < size) {
    // Only what the frame under way still lacks is taken in.
    size_t want = pending_.size() >= kLengthBytes ? kLengthBytes + length() : kLengthBytes;
    const size_t take = std::min(want - pending_.size(), size - at);
    pending_.insert(pending_.end(), bytes + at, bytes + at + take);
    at += take;
    // A whole length is judged at once, also when the read ends with it.
    if (want == kLengthBytes && pending_.size() == kLengthBytes) {
      // Judged before any of the body is buffered, so an oversized length never makes the buffer
      // grow.
      if (length() == 0 || length() > max_) {
        error_ = "frame of " + std::to_string(length()) + " bytes";
        break;
      }
      // The next round waits for the body: length bytes 0, 0, 0, 6 raise the wanted total from 4
      // to 10.
      continue;
    }
    if (pending_.size() == want) {
      std::optional<Frame> frame = decode();
      pending_.clear();
      // Frames completed earlier in the same call are still returned.
      if (!frame) break;
      frames.push_back(std::move(*frame));
    }
  }
  if (failed()) {
    pending_.clear();
    pending_.shrink_to_fit();
  }
  return frames;
}

size_t FrameReader::length() const {
  // Widening before the shift keeps a top byte of 128 or more out of the sign bit of int.
  return (size_t{pending_[0]} << 24) | (size_t{pending_[1]} << 16) | (size_t{pending_[2]} << 8) | size_t{pending_[3]};
}

std::optional<Frame> FrameReader::decode() {
  // The kind byte exists because a length of 0 was refused earlier.
  const char kind = static_cast<char>(pending_[kLengthBytes]);
  const uint8_t* body = pending_.data() + kLengthBytes + 1;
  const size_t size = pending_.size() - kLengthBytes - 1;
  if (kind == kTokenFrame) {
    if (haveToken_ || size == 0 || size > kMaxTokenBytes) {
      error_ = haveToken_ ? "a second token" : "a token of " + std::to_string(size) + " bytes";
      return std::nullopt;
    }
    haveToken_ = true;
    return TokenFrame{fnd::Data(body, body + size)};
  }
  if (kind == kPushFrame || kind == kPongFrame) {
    if (!haveToken_) {
      error_ = kind == kPushFrame ? "a push before the token" : "an answer before the token";
      return std::nullopt;
    }
    if (kind == kPongFrame) return PongFrame{};
    std::optional<fnd::Value> value = fnd::fromJson(std::string_view(reinterpret_cast<const char*>(body), size));
    if (!value || !value->isDict()) {
      error_ = "a push whose payload is no object";
      return std::nullopt;
    }
    return PushFrame{*value->asDict()};
  }
  error_ = "a frame of unknown kind";
  return std::nullopt;
}

std::string encodeFrame(char kind, const std::string& body) {
  // The length counts the kind byte too, so a ping with an empty body is 0, 0, 0, 1 and then 'I'.
  const size_t length = body.size() + 1;
  std::string frame;
  frame.reserve(kLengthBytes + length);
  for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<char>((length >> shift) & 0xff));
  frame.push_back(kind);
  frame += body;
  return frame;
}

}  // namespace pushsvc
