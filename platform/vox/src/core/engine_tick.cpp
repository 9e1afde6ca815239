// One 10 ms tick: capture and voice-quality processing, every channel's
// receive and send path, the conference mix, the playout mix and render;
// then the calls out, after the locks are released.
#include "core/engine.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/channel.h"
#include "core/conversion.h"
#include "core/mixer.h"
#include "core/last_error.h"
#include "fnd/clock.h"

namespace vox::core {
namespace {

// From a frame's render to its echo in the capture: one tick.
constexpr int kEchoPathDelayMs = 10;


}  // namespace

void Engine::processCapture(int16_t* mic) {
  if (settings_.micVolume != 255) {
    float gain = volumeGain(settings_.micVolume);
    for (size_t i = 0; i < kTickSamples; ++i) mic[i] = toSample(mic[i] * gain);
  }
  if (vqeVersion_ != settings_.version) {
    vqeVersion_ = settings_.version;
    // Echo control only where an echo can come back: on a capture that
    // cannot hear the render, the mobile echo control (no double-talk
    // detection) cuts the near end wherever the far end's spectrum overlaps
    // it, by 4 dB and with 8 dB more noise on a steady tone.
    const bool echo = settings_.ecEnabled && capture_ && capture_->hearsRender();
    bool wanted = echo || settings_.nsEnabled || settings_.agcEnabled;
    if (wanted && !vqe_) vqe_ = vox::Vqe::create();
    if (vqe_) {
      vox::VqeSettings s;
      s.echoEnabled = echo;
      s.echoMode = settings_.ecMode == 4 ? vox::EchoMode::Mobile : vox::EchoMode::Canceller;
      s.loudspeaker = settings_.loudspeaker;
      s.noiseEnabled = settings_.nsEnabled;
      s.noiseMode = std::clamp(settings_.nsMode, 0, 3);
      s.gainEnabled = settings_.agcEnabled;
      vqe_->configure(s);
    }
  }
  if (vqe_ && vqe_->active()) {
    vqe_->analyzeRender(lastRender_);
    vqe_->processCapture(std::span<int16_t>(mic, kTickSamples), kEchoPathDelayMs);
  }
}

void Engine::tick() {
  CallOuts calls;
  {
    std::lock_guard tickLock(tickMutex_);
    std::lock_guard lock(mutex_);
    if (!initialized_ || !capture_ || !render_) return;
    const int64_t now = fnd::Clock::monotonicMs();
    std::array<int16_t, kTickSamples> mic{};
    capture_->read(mic.data());
    processCapture(mic.data());

    for (auto& [id, c] : channels_) {
      c->waitForFiles = stepped_;
      c->receiveTick(now);
    }

    // Conference: every member sends the sum of the others' received audio.
    std::vector<Channel*> members;
    std::vector<const int16_t*> received;
    for (auto& [id, c] : channels_) {
      if (!c->inConference()) continue;
      members.push_back(c.get());
      received.push_back(c->received().data());
    }
    std::vector<MixBlock> others(members.size());
    mixOthers(received, others);
    for (auto& [id, c] : channels_) {
      ConferenceInput in;
      auto it = std::find(members.begin(), members.end(), c.get());
      if (it != members.end()) {
        in.othersSum = others[static_cast<size_t>(it - members.begin())].data();
        for (Channel* m : members) {
          if (m != c.get() && m->hasRemoteSource()) in.csrcs.push_back(m->remoteSsrc());
        }
      }
      c->sendTick(mic.data(), in, now, calls);
      c->rtcpTick(now, calls);
      c->timeoutTick(now);
    }
    playout(calls);
  }
  makeCalls(calls);
}

void Engine::playout(CallOuts&) {
  std::array<float, kTickSamples * 2> mix{};
  for (auto& [id, c] : channels_) {
    if (!c->playing) continue;
    const float left = c->outputScale * c->panLeft;
    const float right = c->outputScale * c->panRight;
    for (size_t i = 0; i < kTickSamples; ++i) {
      float v = static_cast<float>(c->received()[i]) + static_cast<float>(c->local()[i]);
      mix[2 * i] += v * left;
      mix[2 * i + 1] += v * right;
    }
  }
  if (localTone_.active()) {
    std::array<int16_t, kTickSamples> tone{};
    localTone_.generate(tone, false);
    for (size_t i = 0; i < kTickSamples; ++i) {
      mix[2 * i] += tone[i];
      mix[2 * i + 1] += tone[i];
    }
  }
  const float gain = volumeGain(settings_.speakerVolume);
  std::array<int16_t, kTickSamples * 2> stereo{};
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = toSample(mix[i] * gain);
  render_->write(stereo.data());
  for (size_t i = 0; i < kTickSamples; ++i) {
    lastRender_[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
  }
}

int Engine::playDtmfTone(int event, int lengthMs, int attenuationDb) {
  if (injectedFailure("PlayDTMFTone")) return -1;
  std::lock_guard lock(mutex_);
  if (!initialized_) return fail(kVoxErrNotInitialized);
  if (lengthMs < 40 || lengthMs > 8000 || !localTone_.start(event, attenuationDb, lengthMs)) {
    return fail(kVoxErrInvalidArgument);
  }
  return 0;
}

int Engine::receivedPacket(bool rtcp, int channel, const void* data, int len) {
  const int64_t now = fnd::Clock::monotonicMs();
  return withChannel(rtcp ? "ReceivedRTCPPacket" : "ReceivedRTPPacket", channel, [&](Channel& c) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return rtcp ? c.receivedRtcp(bytes, len, now) : c.receivedRtp(bytes, len, now);
  });
}

int Engine::initConversion(int channel, OutStream* stream, const Vox_CodecInst* codec) {
  if (channel >= 0) {
    return withChannel("InitRTPToPCMConversion", channel,
                       [&](Channel& c) { return c.initConversion(stream, codec); });
  }
  if (injectedFailure("InitRTPToPCMConversion")) return -1;
  if (!stream) return fail(kVoxErrInvalidArgument);
  int error = RtpConversion::checkTarget(codec);
  if (error != kVoxErrNone) return fail(error);
  std::lock_guard lock(mutex_);
  conversionStream_ = stream;
  conversionCodec_ = codec ? std::optional<Vox_CodecInst>(*codec) : std::nullopt;
  return 0;
}

int Engine::startConversion(int channel) {
  // Read under withChannel's lock.
  return withChannel("StartRTPToFileConversion", channel,
                     [&](Channel& c) { return c.startConversion(conversionStream_, conversionCodec_); });
}

int Engine::convertRtpToFile(int channel, const void* data, int len, unsigned int timestampMs) {
  CallOuts writes;
  int result = withChannel("ConvertRTPToFile", channel, [&](Channel& c) {
    return c.convert(static_cast<const uint8_t*>(data), len, timestampMs, writes);
  });
  makeCalls(writes);
  return result;
}

void Engine::conversionWriteFailed(int channel) {
  std::shared_ptr<CallGate> gate;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    gate = it->second->stopConversion();
    postError(kVoxErrFileWrite, channel);
  }
  // Called from inside the gate's own call: turns away the rest, no wait.
  gate->close();
}

}  // namespace vox::core
