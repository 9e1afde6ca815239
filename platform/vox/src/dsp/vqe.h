// Voice-quality processing of the capture path at 16 kHz in 10 ms frames:
// echo control, noise suppression and automatic gain, from
// libwebrtc-audio-processing 0.3.
//
// The far-end signal (what the loudspeaker plays) goes in through
// analyzeRender() before the capture frame recorded while it played goes
// through processCapture(). One object per engine; not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace vox {

inline constexpr int kVqeSampleRate = 16000;
inline constexpr int kVqeFrameSamples = 160;

// Echo-control modes as the engine's callers number them.
enum class EchoMode { Canceller = 3, Mobile = 4 };

struct VqeSettings {
  bool echoEnabled = false;
  EchoMode echoMode = EchoMode::Canceller;
  // The mobile echo control's routing: a loudspeaker's echo comes back far
  // louder than an earpiece's, and suppressing for it on an earpiece cuts
  // the near end too.
  bool loudspeaker = true;
  bool noiseEnabled = false;
  int noiseMode = 2;          // 0 low .. 3 very high suppression
  bool gainEnabled = false;   // adaptive digital gain
};

class Vqe {
 public:
  // Null when the library cannot be set up.
  static std::unique_ptr<Vqe> create();
  virtual ~Vqe() = default;

  // Applies the switches. False (settings unchanged) for an echo mode other
  // than 3 or 4 or a noise mode outside 0..3.
  virtual bool configure(const VqeSettings& settings) = 0;
  virtual const VqeSettings& settings() const = 0;

  // Feeds one 10 ms far-end frame (160 samples). False for a wrong length.
  virtual bool analyzeRender(std::span<const int16_t> frame) = 0;
  // Processes one 10 ms near-end frame in place. streamDelayMs is the time
  // from a far-end frame's analyzeRender() to its echo in the capture.
  // False for a wrong length or a library failure (frame left as it was).
  virtual bool processCapture(std::span<int16_t> frame, int streamDelayMs) = 0;
  // True when any processing is on (else processCapture() leaves frames alone).
  bool active() const {
    const VqeSettings& s = settings();
    return s.echoEnabled || s.noiseEnabled || s.gainEnabled;
  }
};

}  // namespace vox
