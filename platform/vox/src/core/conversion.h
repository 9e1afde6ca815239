// RTP-to-file conversion: packets decoded in arrival order, gaps filled from
// their time stamps (at most 1 s each), written as 16 kHz PCM16 or
// re-encoded as an AMR storage file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "codec/codec.h"
#include "core/rate_bridge.h"
#include "rtp/rtp_packet.h"
#include "vox/vox_types.h"

namespace vox::core {

class RtpConversion {
 public:
  // kVoxErrNone when the target codec can be written (none, or AMR).
  static int checkTarget(const Vox_CodecInst* codec);
  RtpConversion(OutStream* stream, const std::optional<Vox_CodecInst>& codec);

  OutStream* stream() const { return stream_; }
  // Appends to `bytes` what the packet adds to the file. `decoderFor` gives
  // the codec name and rate of a payload type (false: not received).
  void convert(const RtpPacket& packet, const Vox_CodecInst* recCodec, uint32_t timestampMs,
               std::vector<uint8_t>& bytes);
  // The end of the file: what is still held back.
  void finish(std::vector<uint8_t>& bytes);

 private:
  void emit(std::span<const int16_t> pcm, int rate, std::vector<uint8_t>& bytes);
  void drain(bool final, std::vector<uint8_t>& bytes);

  OutStream* stream_;
  bool amr_ = false;
  bool headerWritten_ = false;
  std::unique_ptr<Codec> encoder_;
  std::map<int, std::unique_ptr<Codec>> decoders_;
  RateBridge bridge_;
  std::vector<int16_t> held_;  // at the output rate, not yet a whole AMR frame
  bool haveTime_ = false;
  int64_t nextMs_ = 0;
  std::vector<int16_t> scratch_;
};

}  // namespace vox::core
