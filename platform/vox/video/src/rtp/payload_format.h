// RTP payload formats of the video codecs: VP8 (RFC 7741), H.264 (RFC 6184,
// packetization mode 1: single NAL units and FU-A out, STAP-A accepted; or
// mode 0: single NAL units only, whatever their size),
// H.263 (RFC 2190: mode A out, modes A, B and C in) and raw I420 under a
// fragment header of our own (width 16, height 16, byte offset 32, network order).
//
// A packetiser cuts one coded frame into payloads of at most maxPayload
// bytes; a depacketiser joins the payloads of one frame, in sequence order,
// back into a coded frame, refusing any payload it cannot read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "codec/video_codec.h"

namespace vox::video {

// Receives each payload; last is set on the frame's final one (the marker).
// A reference to the caller's callable, valid for the packetize call: unlike
// std::function it never copies a capturing lambda to the heap, so cutting a
// frame allocates nothing.
class PayloadSink {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, PayloadSink>>>
  PayloadSink(F&& f)  // NOLINT: converts from any callable, like std::function
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, std::span<const uint8_t> payload, bool last) {
          (*static_cast<std::remove_reference_t<F>*>(o))(payload, last);
        }) {}
  void operator()(std::span<const uint8_t> payload, bool last) const { call_(object_, payload, last); }

 private:
  void* object_;
  void (*call_)(void*, std::span<const uint8_t>, bool);
};

class PayloadFormat {
 public:
  virtual ~PayloadFormat() = default;
  // Cuts frame into payloads. False (nothing sent) when maxPayload is too
  // small for the format or the frame is empty.
  virtual bool packetize(const EncodedFrame& frame, size_t maxPayload, const PayloadSink& sink) = 0;
  // Whether a payload begins a frame. Used to find the start of a frame
  // whose predecessor was lost.
  virtual bool isFrameStart(std::span<const uint8_t> payload) const = 0;
  // Whether a payload can be read at all (its headers fit); a packet whose
  // payload cannot is dropped on arrival.
  virtual bool isReadable(std::span<const uint8_t> payload) const = 0;
  // Joins one frame's payloads. False when any of them is malformed.
  virtual bool depacketize(std::span<const std::span<const uint8_t>> payloads, EncodedFrame& out) = 0;
};

// h264Mode: the H.264 packetization mode sent (0 or 1); other codecs ignore it.
std::unique_ptr<PayloadFormat> createPayloadFormat(CodecKind kind, int h264Mode = 1);

inline constexpr size_t kI420FragmentHeader = 8;
inline constexpr size_t kVp8DescriptorBytes = 4;  // what we send: X, I, 15-bit picture id

}  // namespace vox::video
