// RtpConversion and the channel's conversion operations.
#include "core/conversion.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/channel.h"
#include "core/engine.h"
#include "core/last_error.h"
#include "file/amr_file.h"
#include "file/raw_pcm.h"

namespace vox::core {
namespace {

constexpr int64_t kMaxGapMs = 1000;
constexpr int kAmrRate = 8000;

bool isAmr(const Vox_CodecInst& codec) {
  // The size bounds the comparison in case the name fills its array. The terminator is compared
  // too, so a longer name that merely starts with "amr" does not match.
  return ::strncasecmp(codec.plname, "amr", sizeof codec.plname) == 0;
}

}  // namespace

int RtpConversion::checkTarget(const Vox_CodecInst* codec) {
  // No codec is a valid target: it selects plain PCM16 output.
  if (!codec) return kVoxErrNone;
  if (isAmr(*codec) && codec->plfreq == kAmrRate) return kVoxErrNone;
  return kVoxErrCodecNotSupported;
}

RtpConversion::RtpConversion(OutStream* stream, const std::optional<Vox_CodecInst>& codec)
    : stream_(stream) {
  if (codec && isAmr(*codec)) {
    amr_ = true;
    encoder_ = createCodec("amr", kAmrRate, codec->rate);
  }
}

void RtpConversion::emit(std::span<const int16_t> pcm, int rate, std::vector<uint8_t>& bytes) {
  // Set for each piece, since payload types with different clock rates can follow one another in
  // one file.
  bridge_.setRates(rate, amr_ ? kAmrRate : kEngineRate);
  bridge_.push(pcm);
  drain(false, bytes);
}

// PCM passes straight through. AMR takes whole frames only, so a remainder stays in held_ for the
// next call, or is padded when `final` is set.
void RtpConversion::drain(bool final, std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bridge_.available());
  bridge_.pop(out);
  held_.insert(held_.end(), out.begin(), out.end());
  if (!amr_) {
    size_t at = bytes.size();
    bytes.resize(at + held_.size() * 2);
    pcm16ToBytes(held_, std::span<uint8_t>(bytes.data() + at, held_.size() * 2));
    held_.clear();
    return;
  }
  if (!encoder_) return;
  // Written with the first output, so even a conversion finished without a packet yields a file
  // with its AMR header.
  if (!headerWritten_) {
    bytes.insert(bytes.end(), kAmrMagic.begin(), kAmrMagic.end());
    headerWritten_ = true;
  }
  if (final && held_.size() % kAmrFrameSamples != 0) {
    // Zeros fill up the last frame: with frames of 160 samples, 200 held become (200 / 160 + 1) *
    // 160 = 320.
    held_.resize((held_.size() / kAmrFrameSamples + 1) * kAmrFrameSamples, 0);
  }
  size_t frames = held_.size() / kAmrFrameSamples;
  for (size_t f = 0; f < frames; ++f) {
    uint8_t frame[kAmrMaxFrameBytes];
    int n = encoder_->encode(std::span<const int16_t>(held_.data() + f * kAmrFrameSamples, kAmrFrameSamples), frame);
    if (n > 0) bytes.insert(bytes.end(), frame, frame + n);
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(frames * kAmrFrameSamples));
}

void RtpConversion::convert(const RtpPacket& packet, const Vox_CodecInst* recCodec, uint32_t timestampMs,
                            std::vector<uint8_t>& bytes) {
  if (!recCodec) return;
  // One decoder per payload type is kept for the whole conversion, because decoding carries state
  // from packet to packet. A null result is stored as well, so creation is not tried again with
  // each packet.
  auto it = decoders_.find(packet.header.payloadType);
  if (it == decoders_.end()) {
    it = decoders_.emplace(packet.header.payloadType,
                           createCodec(recCodec->plname, recCodec->plfreq, recCodec->rate)).first;
  }
  Codec* decoder = it->second.get();
  if (!decoder) return;  // telephone events, comfort noise: nothing to write
  int rate = decoder->clockRate();
  scratch_.resize(static_cast<size_t>(rate));
  int n = decoder->decode(packet.payload, scratch_);
  if (n <= 0) return;
  // The time stamp is the end of the packet's audio; a later start than the
  // file has reached is a gap, filled with silence (capped).
  int64_t durationMs = static_cast<int64_t>(n) * 1000 / rate;
  // At 8000 Hz, 160 samples last 20 ms, so a time stamp of 1020 gives a start of 1000.
  int64_t startMs = static_cast<int64_t>(timestampMs) - durationMs;
  if (!haveTime_) {
    haveTime_ = true;
    // The first packet sets the origin, so the file does not open with silence.
    nextMs_ = startMs;
  }
  if (startMs > nextMs_) {
    int64_t gap = std::min(startMs - nextMs_, kMaxGapMs);
    // With the file at 1020 ms and a start of 1100, the gap is 80 ms, or 640 samples at 8000 Hz.
    std::vector<int16_t> silence(static_cast<size_t>(gap * rate / 1000), 0);
    emit(silence, rate, bytes);
  }
  // The file time never runs backwards. A packet that starts at 1000 when the file has reached
  // 1020 is still written whole, and the file then stands at 1040.
  nextMs_ = std::max(nextMs_, startMs) + durationMs;
  emit(std::span<const int16_t>(scratch_.data(), static_cast<size_t>(n)), rate, bytes);
}

void RtpConversion::finish(std::vector<uint8_t>& bytes) { drain(true, bytes); }

// Only stores the target for a later startConversion; a running conversion keeps its own. The
// codec is copied but the stream is not owned, so it must outlive the conversion and its queued
// writes.
int Channel::initConversion(OutStream* stream, const Vox_CodecInst* codec) {
  if (!stream) return fail(kVoxErrInvalidArgument);
  int error = RtpConversion::checkTarget(codec);
  if (error != kVoxErrNone) return fail(error);
  conversionStream_ = stream;
  conversionCodec_ = codec ? std::optional<Vox_CodecInst>(*codec) : std::nullopt;
  return 0;
}

int Channel::startConversion(const OutStream* fallbackStream, const std::optional<Vox_CodecInst>& fallbackCodec) {
  // Stream and codec go together: once initConversion has stored a stream, the fallback codec is
  // ignored too, even if the stored codec is empty.
  OutStream* stream = conversionStream_ ? conversionStream_ : const_cast<OutStream*>(fallbackStream);
  if (!stream) return fail(kVoxErrConversionNotReady);
  conversion_ = std::make_unique<RtpConversion>(stream, conversionStream_ ? conversionCodec_ : fallbackCodec);
  return 0;
}

// Drops the conversion without finish(), so audio still held back is not written. Writes already
// queued hold the gate returned here.
std::shared_ptr<CallGate> Channel::stopConversion() {
  conversion_.reset();
  return conversionGate_;
}

int Channel::convert(const uint8_t* data, int len, uint32_t timestampMs, CallOuts& writes) {
  if (!conversion_) return fail(kVoxErrConversionNotReady);
  std::vector<uint8_t> bytes;
  // Fetched first because the end of the file resets conversion_, while the last write still needs
  // the stream.
  OutStream* stream = conversion_->stream();
  if (!data) {
    conversion_->finish(bytes);
    conversion_.reset();
  } else {
    if (len <= 0 || len > 1500) return fail(kVoxErrInvalidArgument);
    RtpParse parsed = parseRtp(std::span<const uint8_t>(data, static_cast<size_t>(len)));
    if (!parsed) return fail(kVoxErrInvalidArgument);
    RecCodec* rec = recCodecFor(parsed.packet.header.payloadType);
    if (!rec) return fail(kVoxErrCodecNotSupported);
    conversion_->convert(parsed.packet, &rec->inst, timestampMs, bytes);
  }
  if (bytes.empty()) return 0;
  Engine* engine = &engine_;
  int ch = id_;
  // The write is queued with its own copy of the stream pointer and the bytes, so it does not
  // depend on conversion_ still being there. A failed write is reported to the engine by channel
  // id, not through this return value.
  writes.push_back({conversionGate_, conversionGate_->ticket(),
                    [engine, ch, stream, bytes = std::move(bytes)] {
                      if (!stream->Write(bytes.data(), static_cast<int>(bytes.size()))) {
                        engine->conversionWriteFailed(ch);
                      }
                    }});
  return 0;
}

}  // namespace vox::core
