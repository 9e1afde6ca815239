// AMR-NB through opencore-amrnb, for sound files and conversions. Frames are
// in storage layout: a table-of-contents byte, then the speech bits.
#include "codec/codec.h"
#include "codec/codecs.h"
#include "file/amr_file.h"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

namespace vox {
namespace {

constexpr int kAmrModeRates[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
// A NO_DATA frame: the decoder conceals.
constexpr uint8_t kAmrNoDataToc = (15 << 3) | 0x04;

Mode amrModeForRate(int bitRate) {
  int mode = 0;
  for (int m = 0; m < 8; ++m) {
    if (kAmrModeRates[m] <= bitRate) mode = m;
  }
  return static_cast<Mode>(mode);
}

class AmrCodec final : public VadCodec {
 public:
  explicit AmrCodec(int bitRate) : mode_(amrModeForRate(bitRate)) {
    encoder_ = Encoder_Interface_init(0);
    decoder_ = Decoder_Interface_init();
  }
  ~AmrCodec() override {
    Encoder_Interface_exit(encoder_);
    Decoder_Interface_exit(decoder_);
  }
  AmrCodec(const AmrCodec&) = delete;
  AmrCodec& operator=(const AmrCodec&) = delete;

  std::string_view name() const override { return "amr"; }
  int clockRate() const override { return 8000; }
  int frameSamples() const override { return kAmrFrameSamples; }
  int maxFrameBytes() const override { return kAmrMaxFrameBytes; }

  int encode(std::span<const int16_t> pcm, std::span<uint8_t> out) override {
    const int frames = wholeFrames(*this, pcm.size());
    if (frames < 0 || out.size() < static_cast<size_t>(frames) * kAmrMaxFrameBytes) return -1;
    size_t written = 0;
    bool allSilent = true;
    for (int f = 0; f < frames; ++f) {
      // The library writes into the speech it is given (despite the const):
      // it gets a copy.
      std::array<int16_t, kAmrFrameSamples> speech{};
      std::memcpy(speech.data(), pcm.data() + f * kAmrFrameSamples, sizeof(speech));
      std::array<uint8_t, 64> frame{};
      const int bytes = Encoder_Interface_Encode(encoder_, mode_, speech.data(), frame.data(), 0);
      if (bytes <= 0 || bytes > kAmrMaxFrameBytes) return -1;
      if (((frame[0] >> 3) & 0x0F) < 8) allSilent = false;
      std::memcpy(out.data() + written, frame.data(), static_cast<size_t>(bytes));
      written += static_cast<size_t>(bytes);
    }
    lastSilence_ = vad_ && allSilent;
    return static_cast<int>(written);
  }

  // The library reads as many bytes as the ToC byte announces and is given
  // no length, so each frame is checked and copied into a full-size buffer.
  int decode(std::span<const uint8_t> payload, std::span<int16_t> pcm) override {
    size_t at = 0;
    size_t written = 0;
    while (at < payload.size()) {
      const int bytes = amrFrameBytes(payload[at]);
      if (bytes < 0 || at + static_cast<size_t>(bytes) > payload.size() ||
          written + kAmrFrameSamples > pcm.size()) {
        return -1;
      }
      std::array<uint8_t, kAmrMaxFrameBytes> frame{};
      std::memcpy(frame.data(), payload.data() + at, static_cast<size_t>(bytes));
      Decoder_Interface_Decode(decoder_, frame.data(), pcm.data() + written, 0);
      at += static_cast<size_t>(bytes);
      written += kAmrFrameSamples;
    }
    return written == 0 ? -1 : static_cast<int>(written);
  }

  int conceal(std::span<int16_t> pcm) override {
    const int frames = wholeFrames(*this, pcm.size());
    if (frames < 0) return -1;
    for (int f = 0; f < frames; ++f) {
      std::array<uint8_t, kAmrMaxFrameBytes> frame{};
      frame[0] = kAmrNoDataToc;
      Decoder_Interface_Decode(decoder_, frame.data(), pcm.data() + f * kAmrFrameSamples, 0);
    }
    return static_cast<int>(pcm.size());
  }

  // DTX is fixed when the encoder is made: make a new one.
  void vadChanged() override {
    Encoder_Interface_exit(encoder_);
    encoder_ = Encoder_Interface_init(vad_ ? 1 : 0);
  }
  void restart() override {
    vadChanged();
    Decoder_Interface_exit(decoder_);
    decoder_ = Decoder_Interface_init();
  }

 private:
  Mode mode_;
  void* encoder_ = nullptr;
  void* decoder_ = nullptr;
};

}  // namespace

std::unique_ptr<Codec> makeAmrCodec(int bitRate) { return std::make_unique<AmrCodec>(bitRate); }

}  // namespace vox
