// G.711 mu-law and A-law: the sample laws, an energy VAD for discontinuous
// transmission, and waveform-repeat concealment.
#include "codec/codec.h"
#include "codec/codecs.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vox {
namespace {

constexpr int kG711FrameSamples = 80;   // 10 ms at 8000 Hz
// Concealment repeats the last 10 ms and fades it to silence over 60 ms.
constexpr int kG711FadeSamples = 480;
// The VAD calls a frame silent below this mean square (about -50 dBFS) and
// waits this many silent frames (hangover) before stopping transmission.
constexpr int64_t kG711SilenceMeanSquare = 100 * 100;
constexpr int kG711HangoverFrames = 5;

int g711Segment(int value, const int* ends) {
  for (int i = 0; i < 8; ++i) {
    if (value <= ends[i]) return i;
  }
  return 8;
}

class G711Codec final : public VadCodec {
 public:
  explicit G711Codec(bool ulaw) : ulaw_(ulaw) {}

  std::string_view name() const override { return ulaw_ ? "PCMU" : "PCMA"; }
  int clockRate() const override { return 8000; }
  int frameSamples() const override { return kG711FrameSamples; }
  int maxFrameBytes() const override { return kG711FrameSamples; }

  int encode(std::span<const int16_t> pcm, std::span<uint8_t> out) override {
    const int frames = wholeFrames(*this, pcm.size());
    if (frames < 0 || out.size() < pcm.size()) return -1;
    if (vad_ && isSilence(pcm)) {
      lastSilence_ = true;
      return 0;
    }
    lastSilence_ = false;
    for (size_t i = 0; i < pcm.size(); ++i) out[i] = ulaw_ ? linearToUlaw(pcm[i]) : linearToAlaw(pcm[i]);
    return static_cast<int>(pcm.size());
  }

  int decode(std::span<const uint8_t> payload, std::span<int16_t> pcm) override {
    if (pcm.size() < payload.size()) return -1;
    for (size_t i = 0; i < payload.size(); ++i) {
      pcm[i] = ulaw_ ? ulawToLinear(payload[i]) : alawToLinear(payload[i]);
    }
    remember(pcm.first(payload.size()));
    lostSamples_ = 0;
    return static_cast<int>(payload.size());
  }

  int conceal(std::span<int16_t> pcm) override {
    if (wholeFrames(*this, pcm.size()) < 0) return -1;
    for (size_t i = 0; i < pcm.size(); ++i) {
      const int gain = std::max(0, kG711FadeSamples - lostSamples_);
      const int sample = history_[historyPos_] * gain / kG711FadeSamples;
      pcm[i] = static_cast<int16_t>(sample);
      historyPos_ = (historyPos_ + 1) % kG711FrameSamples;
      if (lostSamples_ < kG711FadeSamples) ++lostSamples_;
    }
    return static_cast<int>(pcm.size());
  }

  void vadChanged() override { silentFrames_ = 0; }
  void restart() override {
    history_.fill(0);
    historyPos_ = 0;
    lostSamples_ = 0;
    silentFrames_ = 0;
  }

 private:
  // Keeps the last 10 ms for concealment, oldest first from historyPos_.
  void remember(std::span<const int16_t> pcm) {
    if (pcm.size() >= history_.size()) {
      std::memcpy(history_.data(), pcm.data() + pcm.size() - history_.size(), sizeof(history_));
      historyPos_ = 0;
      return;
    }
    for (int16_t s : pcm) {
      history_[historyPos_] = s;
      historyPos_ = (historyPos_ + 1) % kG711FrameSamples;
    }
  }

  bool isSilence(std::span<const int16_t> pcm) {
    bool allSilent = true;
    for (size_t at = 0; at < pcm.size(); at += kG711FrameSamples) {
      int64_t sum = 0;
      for (int i = 0; i < kG711FrameSamples; ++i) sum += int64_t{pcm[at + i]} * pcm[at + i];
      if (sum / kG711FrameSamples < kG711SilenceMeanSquare) {
        ++silentFrames_;
      } else {
        silentFrames_ = 0;
      }
      if (silentFrames_ <= kG711HangoverFrames) allSilent = false;
    }
    return allSilent;
  }

  bool ulaw_;
  int silentFrames_ = 0;
  std::array<int16_t, kG711FrameSamples> history_{};
  int historyPos_ = 0;
  int lostSamples_ = 0;
};

}  // namespace

// The classic segment search of the G.711 reference: 14-bit magnitude for
// mu-law (bias 33), 13-bit for A-law.
uint8_t linearToUlaw(int16_t sample) {
  static const int kUlawEnds[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int value = sample >> 2;
  int mask = 0xFF;
  if (value < 0) {
    value = -value;
    mask = 0x7F;
  }
  value = std::min(value, 8159) + 0x21;
  const int seg = g711Segment(value, kUlawEnds);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((value >> (seg + 1)) & 0xF)) ^ mask);
}

int16_t ulawToLinear(uint8_t code) {
  const int u = ~code & 0xFF;
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

uint8_t linearToAlaw(int16_t sample) {
  static const int kAlawEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int value = sample >> 3;
  int mask = 0xD5;
  if (value < 0) {
    mask = 0x55;
    value = -value - 1;
  }
  const int seg = g711Segment(value, kAlawEnds);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = seg << 4;
  code |= (seg < 2) ? ((value >> 1) & 0x0F) : ((value >> seg) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

int16_t alawToLinear(uint8_t code) {
  const int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  const int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    t += 0x108;
    if (seg > 1) t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

std::unique_ptr<Codec> makeG711Codec(bool ulaw) { return std::make_unique<G711Codec>(ulaw); }

}  // namespace vox
