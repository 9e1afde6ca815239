// The receive path: packet validation, statistics, telephone events, the
// jitter buffer, decoding with concealment and comfort noise, and the
// packet time-out.
#include "core/channel.h"

#include <cmath>

#include "core/engine.h"
#include "core/last_error.h"

namespace vox::core {
namespace {

constexpr int kMaxPacketBytes = 1500;
constexpr int kMaxTimeoutSeconds = 255;
// The jitter buffer's ring: skipped packets decoded in one tick at most.
constexpr int kMaxSkipsPerTick = 64;

}  // namespace

Channel::RecCodec* Channel::recCodecFor(int payloadType) {
  auto it = recCodecs_.find(payloadType);
  return it == recCodecs_.end() ? nullptr : &it->second;
}

int Channel::receivedRtp(const uint8_t* data, int len, int64_t nowMs) {
  if (!data || len <= 0 || len > kMaxPacketBytes) return fail(kVoxErrInvalidArgument);
  RtpParse parsed = parseRtp(std::span<const uint8_t>(data, static_cast<size_t>(len)));
  if (!parsed) return fail(kVoxErrInvalidArgument);
  const RtpPacket& packet = parsed.packet;
  // Every valid packet of the source counts in the reception figures and
  // keeps the time-out away, whether or not its payload type is known.
  if (!haveRemoteSsrc_ || packet.header.ssrc != remoteSsrc_ || !stats_) {
    RecCodec* first = recCodecFor(packet.header.payloadType);
    haveRemoteSsrc_ = true;
    remoteSsrc_ = packet.header.ssrc;
    stats_.emplace(first ? first->inst.plfreq : 8000);
    haveLastEvent_ = false;
  }
  stats_->onPacket(packet.header.sequence, packet.header.timestamp, nowMs * 1000);
  ++packetsReceived_;
  octetsReceived_ += static_cast<uint32_t>(packet.payload.size());
  lastRtpMs_ = nowMs;
  timeoutReported_ = false;

  RecCodec* rec = recCodecFor(packet.header.payloadType);
  if (!rec) return fail(kVoxErrCodecNotSupported);
  const int clock = rec->inst.plfreq;
  if (isTelephoneEvent(rec->inst.plname)) {
    onTelephoneEvent(packet);
    return 0;
  }
  if (jitter_.clockRate() != clock) {
    jitter_.setClockRate(clock);
    decoded_.clear();
  }
  jitter_.insert(packet, nowMs);
  return 0;
}

void Channel::onTelephoneEvent(const RtpPacket& packet) {
  TelephoneEvent ev;
  if (!parseTelephoneEvent(packet.payload, ev)) return;
  // Every packet of one event carries its timestamp: the first one seen
  // (whichever arrives first after reordering) reports it.
  if (haveLastEvent_ && packet.header.timestamp == lastEventTimestamp_) return;
  haveLastEvent_ = true;
  lastEventTimestamp_ = packet.header.timestamp;
  if (!dtmfCallback_) return;
  VoxVEDTMFCallback* callback = dtmfCallback_;
  short ch = static_cast<short>(id_);
  short event = ev.event;
  engine_.postCallback(dtmfGate_, dtmfGate_->ticket(),
                       [callback, ch, event] { callback->OnDTMFEvent(ch, event, false); });
}

void Channel::appendNoise(int samples) {
  if (!cnActive_ || cnLevel_ >= 127) {
    decoded_.insert(decoded_.end(), static_cast<size_t>(samples), int16_t{0});
    return;
  }
  // Uniform noise with the RMS the descriptor names.
  double rms = 32768.0 * std::pow(10.0, -cnLevel_ / 20.0);
  std::uniform_real_distribution<double> dist(-rms * std::sqrt(3.0), rms * std::sqrt(3.0));
  for (int i = 0; i < samples; ++i) decoded_.push_back(static_cast<int16_t>(std::clamp(dist(random_), -32768.0, 32767.0)));
}

// A packet the jitter buffer dropped to shrink its delay: the decoder still
// takes it (or conceals it, when it was missing), so that what it decodes
// next follows on from the frames the sender coded before; none of it plays.
void Channel::skipPull(const JitterPull& pull) {
  RecCodec* rec = pull.payload.empty() ? nullptr : recCodecFor(pull.payloadType);
  if (rec && rec->decoder && rec->decoder->clockRate() == jitter_.clockRate()) {
    rec->decoder->decode(pull.payload, decodeScratch_);
    lastDecoder_ = rec->decoder.get();
    lastRecType_ = pull.payloadType;
    cnActive_ = false;
  } else if (pull.payload.empty() && lastDecoder_ && !cnActive_) {
    concealInto(pull.samples);
  }
}

// The last decoder's concealment of `samples` (whole frames, rounded up)
// into decodeScratch_; the samples written or -1.
int Channel::concealInto(int samples) {
  const int frame = lastDecoder_->frameSamples();
  const int rounded = std::min((samples + frame - 1) / frame * frame,
                               static_cast<int>(decodeScratch_.size()) / frame * frame);
  return lastDecoder_->conceal(std::span<int16_t>(decodeScratch_.data(), static_cast<size_t>(rounded)));
}

void Channel::decodePull(int64_t nowMs) {
  const size_t need = static_cast<size_t>(jitter_.clockRate() / 100);
  decodeScratch_.resize(static_cast<size_t>(jitter_.clockRate()));  // up to 1 s per packet
  int skips = 0;
  for (int guard = 0; decoded_.size() < need && guard < 16; ++guard) {
    JitterPull pull = jitter_.pull(nowMs);
    if (pull.kind == JitterPull::Kind::Skip) {
      skipPull(pull);
      // A skip adds no sound: up to a ring's worth do not count against
      // this tick's pulls.
      if (++skips <= kMaxSkipsPerTick) --guard;
      continue;
    }
    if (pull.kind == JitterPull::Kind::Empty) {
      appendNoise(static_cast<int>(need - decoded_.size()));
      break;
    }
    if (pull.kind == JitterPull::Kind::Payload) {
      playingTimestamp_ = pull.timestamp;
      RecCodec* rec = recCodecFor(pull.payloadType);
      if (rec && isComfortNoise(rec->inst.plname)) {
        ComfortNoise cn;
        if (parseComfortNoise(pull.payload, cn)) {
          cnLevel_ = cn.levelDbov;
          cnActive_ = true;
        }
        appendNoise(pull.samples > 0 ? pull.samples : static_cast<int>(need));
        continue;
      }
      if (rec && rec->decoder && rec->decoder->clockRate() == jitter_.clockRate()) {
        int n = rec->decoder->decode(pull.payload, decodeScratch_);
        lastDecoder_ = rec->decoder.get();
        lastRecType_ = pull.payloadType;
        cnActive_ = false;
        if (n > 0) {
          decoded_.insert(decoded_.end(), decodeScratch_.begin(), decodeScratch_.begin() + n);
          continue;
        }
      }
      // A payload that does not decode is treated as lost.
    }
    int samples = pull.samples > 0 ? pull.samples : static_cast<int>(need);
    if (lastDecoder_ && !cnActive_) {
      int n = concealInto(samples);
      if (n > 0) {
        decoded_.insert(decoded_.end(), decodeScratch_.begin(), decodeScratch_.begin() + n);
        continue;
      }
    }
    appendNoise(samples);
  }
  std::vector<int16_t> block(need);
  size_t have = std::min(need, decoded_.size());
  std::copy(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(have), block.begin());
  decoded_.erase(decoded_.begin(), decoded_.begin() + static_cast<std::ptrdiff_t>(have));
  recvBridge_.setRates(jitter_.clockRate(), kEngineRate);
  recvBridge_.push(block);
  recvBridge_.pop(rx_);
}

void Channel::receiveTick(int64_t nowMs) {
  decodePull(nowMs);
  local_.fill(0);
  if (localFile_) localFile_->take(local_.data(), kTickSamples, true, waitForFiles);
}

int Channel::setPacketTimeout(bool enable, int seconds, int64_t nowMs) {
  if (enable && (seconds < 1 || seconds > kMaxTimeoutSeconds)) return fail(kVoxErrInvalidArgument);
  timeoutEnabled_ = enable;
  timeoutSeconds_ = seconds;
  timeoutReported_ = false;
  lastRtpMs_ = nowMs;
  return 0;
}

void Channel::timeoutTick(int64_t nowMs) {
  if (!timeoutEnabled_ || timeoutReported_) return;
  if (nowMs - lastRtpMs_ < static_cast<int64_t>(timeoutSeconds_) * 1000) return;
  timeoutReported_ = true;
  engine_.postError(kVoxErrPacketTimeout, id_);
}

}  // namespace vox::core
