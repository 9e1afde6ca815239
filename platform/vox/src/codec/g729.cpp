// G.729 Annex A with Annex B (VAD, DTX, comfort noise) through bcg729.
// A packet holds 10-byte voice frames, optionally ended by one 2-byte
// silence-insertion descriptor.
#include "codec/codec.h"
#include "codec/codecs.h"

#include <algorithm>

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace vox {
namespace {

constexpr int kG729FrameSamples = 80;
constexpr int kG729VoiceBytes = 10;
constexpr int kG729SidBytes = 2;

class G729Codec final : public VadCodec {
 public:
  G729Codec() : encoder_(initBcg729EncoderChannel(0)), decoder_(initBcg729DecoderChannel()) {}
  ~G729Codec() override {
    closeBcg729EncoderChannel(encoder_);
    closeBcg729DecoderChannel(decoder_);
  }
  G729Codec(const G729Codec&) = delete;
  G729Codec& operator=(const G729Codec&) = delete;

  std::string_view name() const override { return "G729"; }
  int clockRate() const override { return 8000; }
  int frameSamples() const override { return kG729FrameSamples; }
  int maxFrameBytes() const override { return kG729VoiceBytes; }

  // Frames after a silence descriptor would follow it in the packet, where a
  // receiver does not look for them: a packet stops at its first non-voice
  // frame (the encoder still sees the rest, to keep its state in step).
  int encode(std::span<const int16_t> pcm, std::span<uint8_t> out) override {
    const int frames = wholeFrames(*this, pcm.size());
    if (frames < 0 || out.size() < static_cast<size_t>(frames) * kG729VoiceBytes) return -1;
    size_t written = 0;
    bool closed = false;
    lastSilence_ = false;
    for (int f = 0; f < frames; ++f) {
      uint8_t bits[kG729VoiceBytes] = {};
      uint8_t length = 0;
      bcg729Encoder(encoder_, pcm.data() + f * kG729FrameSamples, bits, &length);
      if (closed) continue;
      if (length == kG729VoiceBytes) {
        std::copy(bits, bits + length, out.begin() + static_cast<ptrdiff_t>(written));
        written += length;
        continue;
      }
      lastSilence_ = true;
      closed = true;
      if (length == kG729SidBytes) {
        std::copy(bits, bits + length, out.begin() + static_cast<ptrdiff_t>(written));
        written += length;
      }
    }
    return static_cast<int>(written);
  }

  int decode(std::span<const uint8_t> payload, std::span<int16_t> pcm) override {
    const size_t voiceFrames = payload.size() / kG729VoiceBytes;
    const size_t rest = payload.size() % kG729VoiceBytes;
    if (payload.empty() || (rest != 0 && rest != kG729SidBytes)) return -1;
    const size_t frames = voiceFrames + (rest != 0 ? 1 : 0);
    if (pcm.size() < frames * kG729FrameSamples) return -1;
    for (size_t f = 0; f < voiceFrames; ++f) {
      bcg729Decoder(decoder_, payload.data() + f * kG729VoiceBytes, kG729VoiceBytes, 0, 0, 0,
                    pcm.data() + f * kG729FrameSamples);
    }
    if (rest != 0) {
      bcg729Decoder(decoder_, payload.data() + voiceFrames * kG729VoiceBytes, kG729SidBytes, 0, 1, 0,
                    pcm.data() + voiceFrames * kG729FrameSamples);
    }
    return static_cast<int>(frames * kG729FrameSamples);
  }

  int conceal(std::span<int16_t> pcm) override {
    const int frames = wholeFrames(*this, pcm.size());
    if (frames < 0) return -1;
    for (int f = 0; f < frames; ++f) {
      bcg729Decoder(decoder_, nullptr, 0, 1, 0, 0, pcm.data() + f * kG729FrameSamples);
    }
    return static_cast<int>(pcm.size());
  }

  // The VAD is fixed when the encoder is made: make a new one.
  void vadChanged() override {
    closeBcg729EncoderChannel(encoder_);
    encoder_ = initBcg729EncoderChannel(vad_ ? 1 : 0);
  }
  void restart() override {
    vadChanged();
    closeBcg729DecoderChannel(decoder_);
    decoder_ = initBcg729DecoderChannel();
  }

 private:
  bcg729EncoderChannelContextStruct* encoder_;
  bcg729DecoderChannelContextStruct* decoder_;
};

}  // namespace

std::unique_ptr<Codec> makeG729Codec() { return std::make_unique<G729Codec>(); }

}  // namespace vox
