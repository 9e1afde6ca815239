// Voice-quality processing through libwebrtc-audio-processing 0.3.
#include "dsp/vqe.h"

#include <algorithm>
#include <cstring>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace vox {
namespace {

class WebRtcVqe final : public Vqe {
 public:
  explicit WebRtcVqe(webrtc::AudioProcessing* apm) : apm_(apm) {}

  bool configure(const VqeSettings& next) override {
    if (next.echoMode != EchoMode::Canceller && next.echoMode != EchoMode::Mobile) return false;
    if (next.noiseMode < 0 || next.noiseMode > 3) return false;
    const bool canceller = next.echoEnabled && next.echoMode == EchoMode::Canceller;
    const bool mobile = next.echoEnabled && next.echoMode == EchoMode::Mobile;
    // The two echo controls may not run together: switch one off first.
    bool ok = apm_->echo_cancellation()->Enable(false) == 0 && apm_->echo_control_mobile()->Enable(false) == 0;
    if (canceller) {
      // Low suppression: the linear filter already takes the echo down by
      // more than 25 dB, and stronger suppression also cuts the near end
      // when both talk (by 11 dB at "moderate", 7 dB at "low").
      ok = ok && apm_->echo_cancellation()->enable_drift_compensation(false) == 0 &&
           apm_->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression) == 0 &&
           apm_->echo_cancellation()->Enable(true) == 0;
    }
    if (mobile) {
      const auto routing = next.loudspeaker ? webrtc::EchoControlMobile::kSpeakerphone : webrtc::EchoControlMobile::kEarpiece;
      ok = ok && apm_->echo_control_mobile()->set_routing_mode(routing) == 0 &&
           apm_->echo_control_mobile()->Enable(true) == 0;
    }
    static constexpr webrtc::NoiseSuppression::Level kLevels[] = {
        webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kHigh,
        webrtc::NoiseSuppression::kVeryHigh};
    ok = ok && apm_->noise_suppression()->set_level(kLevels[next.noiseMode]) == 0 &&
         apm_->noise_suppression()->Enable(next.noiseEnabled) == 0;
    ok = ok && apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) == 0 &&
         apm_->gain_control()->Enable(next.gainEnabled) == 0;
    if (!ok) {
      // Put the library back as the settings say.
      const VqeSettings previous = settings_;
      settings_ = VqeSettings{};
      if (previous.echoEnabled || previous.noiseEnabled || previous.gainEnabled) configure(previous);
      return false;
    }
    settings_ = next;
    return true;
  }

  const VqeSettings& settings() const override { return settings_; }

  bool analyzeRender(std::span<const int16_t> frame) override {
    if (frame.size() != static_cast<size_t>(kVqeFrameSamples)) return false;
    load(frame);
    return apm_->AnalyzeReverseStream(&frame_) == 0;
  }

  bool processCapture(std::span<int16_t> frame, int streamDelayMs) override {
    if (frame.size() != static_cast<size_t>(kVqeFrameSamples)) return false;
    if (!active()) return true;
    load(frame);
    apm_->set_stream_delay_ms(std::clamp(streamDelayMs, 0, 500));
    if (apm_->ProcessStream(&frame_) != 0) return false;
    std::memcpy(frame.data(), frame_.data_, sizeof(int16_t) * kVqeFrameSamples);
    return true;
  }

 private:
  void load(std::span<const int16_t> frame) {
    frame_.UpdateFrame(0, 0, frame.data(), frame.size(), kVqeSampleRate, webrtc::AudioFrame::kNormalSpeech,
                       webrtc::AudioFrame::kVadUnknown, 1);
  }

  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::AudioFrame frame_;
  VqeSettings settings_;
};

}  // namespace

std::unique_ptr<Vqe> Vqe::create() {
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  if (apm == nullptr) return nullptr;
  return std::make_unique<WebRtcVqe>(apm);
}

}  // namespace vox
