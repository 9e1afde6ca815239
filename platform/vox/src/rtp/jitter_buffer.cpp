// Adaptive jitter buffer: ordered slots by extended sequence number, playout
// by timestamp, a target delay from the peak packet delay.
#include "rtp/jitter_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vox {
namespace {

// Extended sequence numbers start high so that packets before the first one
// (reordered) never go below zero.
constexpr uint32_t kFirstSequenceBase = 1u << 24;
// The peak delay decays by this factor per packet (about 0.6 a second at 50
// packets a second), so the target shrinks again after a bad stretch.
constexpr double kPeakDecay = 0.99;
// Above the target by this much, packets are dropped to shrink the delay.
constexpr int kShrinkMarginMs = 60;

size_t roundUpToPowerOfTwo(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

JitterBuffer::JitterBuffer(int clockRate, JitterBufferConfig config)
    : clockRate_(clockRate > 0 ? clockRate : 8000), config_(config) {
  config_.slots = roundUpToPowerOfTwo(std::max<size_t>(config_.slots, 4));
  config_.minDelayMs = std::max(config_.minDelayMs, 0);
  config_.maxDelayMs = std::max(config_.maxDelayMs, config_.minDelayMs);
  slots_.resize(config_.slots);
  for (Slot& slot : slots_) slot.data.resize(config_.maxPayloadBytes);
  lastPacketSamples_ = clockRate_ * config_.defaultPacketMs / 1000;
  targetDelayMs_ = std::clamp(config_.initialDelayMs, config_.minDelayMs, config_.maxDelayMs);
  peakDelayMs_ = std::max(0, targetDelayMs_ - config_.defaultPacketMs);
}

void JitterBuffer::clearSlots() {
  for (Slot& slot : slots_) slot.used = false;
  count_ = 0;
}

void JitterBuffer::reset() {
  clearSlots();
  haveSource_ = false;
  haveSeq_ = false;
  playing_ = false;
  haveTransit_ = false;
  haveMinTransit_ = false;
}

void JitterBuffer::setClockRate(int clockRate) {
  if (clockRate <= 0) return;
  reset();
  clockRate_ = clockRate;
  lastPacketSamples_ = clockRate_ * config_.defaultPacketMs / 1000;
  jitterMs_ = 0.0;
}

uint32_t JitterBuffer::extend(uint16_t sequence) const {
  const auto delta = static_cast<int16_t>(sequence - static_cast<uint16_t>(highestExtSeq_));
  return highestExtSeq_ + static_cast<uint32_t>(static_cast<int32_t>(delta));
}

// Counted in packets rather than by timestamps, which may jump.
int JitterBuffer::bufferedMs() const {
  return static_cast<int>(count_) * lastPacketSamples_ * 1000 / clockRate_;
}

int JitterBuffer::aheadMs() const {
  if (count_ == 0) return 0;
  const auto ahead = static_cast<int32_t>(highestTimestamp_ + static_cast<uint32_t>(lastPacketSamples_) - playTimestamp_);
  // A timestamp jump is followed at playout, not taken for depth.
  if (ahead <= 0 || ahead > config_.resyncAfterMs * (clockRate_ / 1000)) return 0;
  return static_cast<int>(int64_t{ahead} * 1000 / clockRate_);
}

void JitterBuffer::updateJitter(uint32_t timestamp, int64_t arrivalMs) {
  const double transit = static_cast<double>(arrivalMs) - static_cast<double>(timestamp) * 1000.0 / clockRate_;
  if (haveTransit_) {
    jitterMs_ += (std::abs(transit - static_cast<double>(lastTransitMs_)) - jitterMs_) / 16.0;
  }
  lastTransitMs_ = static_cast<int64_t>(std::llround(transit));
  haveTransit_ = true;
  if (!haveMinTransit_ || transit < minTransitMs_) {
    minTransitMs_ = transit;
    haveMinTransit_ = true;
  }
  // How much later than the fastest packet this one came: the delay that
  // would have been needed to play it in time.
  peakDelayMs_ = std::max(transit - minTransitMs_, peakDelayMs_ * kPeakDecay);
  const double packetMs = 1000.0 * lastPacketSamples_ / clockRate_;
  targetDelayMs_ = std::clamp(static_cast<int>(std::lround(peakDelayMs_ + packetMs)), config_.minDelayMs,
                              config_.maxDelayMs);
}

void JitterBuffer::restartWith(const RtpPacket& packet, uint32_t extSeq) {
  clearSlots();
  playing_ = false;
  playExtSeq_ = extSeq;
  highestExtSeq_ = extSeq;
  highestTimestamp_ = packet.header.timestamp;
  playTimestamp_ = packet.header.timestamp;
  haveTransit_ = false;
  haveMinTransit_ = false;
}

bool JitterBuffer::insert(const RtpPacket& packet, int64_t arrivalMs) {
  const RtpHeader& h = packet.header;
  if (haveSource_ && h.ssrc != ssrc_) {
    reset();
    ++stats_.resyncs;
  }
  if (packet.payload.size() > config_.maxPayloadBytes) {
    ++stats_.oversized;
    return false;
  }
  uint32_t ext = 0;
  if (!haveSeq_) {
    ext = kFirstSequenceBase + h.sequence;
    restartWith(packet, ext);
    haveSource_ = true;
    ssrc_ = h.ssrc;
    haveSeq_ = true;
    firstArrivalMs_ = arrivalMs;
  } else {
    ext = extend(h.sequence);
    // A jump in sequence numbers beyond the ring: the sender started over.
    // (A jump in timestamps alone is followed at playout.)
    if (ext >= playExtSeq_ + config_.slots || ext + config_.slots <= playExtSeq_) {
      ++stats_.resyncs;
      restartWith(packet, ext);
      firstArrivalMs_ = arrivalMs;
    } else {
      const int64_t steps = static_cast<int64_t>(ext) - static_cast<int64_t>(highestExtSeq_);
      const auto expected = static_cast<uint32_t>(highestTimestamp_ + steps * lastPacketSamples_);
      const int64_t off = std::abs(static_cast<int64_t>(static_cast<int32_t>(h.timestamp - expected)));
      if (off > int64_t{config_.resyncAfterMs} * clockRate_ / 1000) {
        // Transit times before and after a timestamp jump do not compare.
        haveTransit_ = false;
        haveMinTransit_ = false;
      }
    }
  }

  if (playing_ && ext < playExtSeq_) {
    ++stats_.late;
    return false;
  }
  if (!playing_ && ext < playExtSeq_) {
    // Reordered while filling: it plays first, if the ring can span it.
    if (highestExtSeq_ - ext >= config_.slots) {
      ++stats_.overflow;
      return false;
    }
    playExtSeq_ = ext;
    playTimestamp_ = h.timestamp;
  }
  Slot& slot = slotFor(ext);
  if (slot.used) {
    if (slot.extSeq == ext) {
      ++stats_.duplicates;
    } else {
      ++stats_.overflow;
    }
    return false;
  }
  slot.used = true;
  slot.extSeq = ext;
  slot.timestamp = h.timestamp;
  slot.payloadType = h.payloadType;
  slot.marker = h.marker;
  slot.size = packet.payload.size();
  if (!packet.payload.empty()) std::memcpy(slot.data.data(), packet.payload.data(), packet.payload.size());
  ++count_;
  ++stats_.inserted;

  if (ext > highestExtSeq_) {
    if (ext == highestExtSeq_ + 1) {
      const auto step = static_cast<int32_t>(h.timestamp - highestTimestamp_);
      if (step > 0 && step <= clockRate_ / 5) lastPacketSamples_ = step;
    }
    highestExtSeq_ = ext;
    highestTimestamp_ = h.timestamp;
  }
  updateJitter(h.timestamp, arrivalMs);
  return true;
}

int JitterBuffer::packetSamples(const Slot& slot) const {
  const Slot& next = slots_[(slot.extSeq + 1) & (slots_.size() - 1)];
  if (next.used && next.extSeq == slot.extSeq + 1) {
    const auto step = static_cast<int32_t>(next.timestamp - slot.timestamp);
    if (step > 0 && step <= clockRate_ / 5) return step;
  }
  return lastPacketSamples_;
}

JitterPull JitterBuffer::takeSlot(Slot& slot) {
  JitterPull pull;
  pull.kind = JitterPull::Kind::Payload;
  pull.payloadType = slot.payloadType;
  pull.marker = slot.marker;
  pull.timestamp = slot.timestamp;
  pull.samples = packetSamples(slot);
  pull.payload = std::span<const uint8_t>(slot.data.data(), slot.size);
  slot.used = false;
  --count_;
  ++playExtSeq_;
  playTimestamp_ = slot.timestamp + static_cast<uint32_t>(pull.samples);
  return pull;
}

// Skips the packet due, or the gap where it is missing.
JitterPull JitterBuffer::skipDue() {
  JitterPull pull;
  Slot& due = slotFor(playExtSeq_);
  if (due.used && due.extSeq == playExtSeq_) {
    pull = takeSlot(due);
    ++stats_.discarded;
  } else {
    pull.timestamp = playTimestamp_;
    pull.samples = lastPacketSamples_;
    playTimestamp_ += static_cast<uint32_t>(lastPacketSamples_);
    ++playExtSeq_;
  }
  pull.kind = JitterPull::Kind::Skip;
  return pull;
}

JitterPull JitterBuffer::pull(int64_t nowMs) {
  const int tenMs = clockRate_ / 100;
  JitterPull pull;
  pull.samples = tenMs;
  if (!playing_) {
    if (count_ == 0 || nowMs - firstArrivalMs_ < targetDelayMs_) return pull;
    playing_ = true;
    // More than the target came before playout began (a burst, or a late
    // start): the oldest packets are skipped one pull after another, so the
    // stream starts near the target delay instead of shrinking towards it
    // while it plays. A start on time holds the target and the packet or two
    // that came while the pull waited for it.
    catchingUp_ = true;
  }
  if (catchingUp_) {
    // Judged by the stream time up to the newest packet, not by the packets
    // held alone: a burst the network lost part of leaves a hole, which is
    // skipped as well rather than concealed packet by packet (a long
    // concealment fades into silence) while the packets after it wait.
    const int packetMs = 1000 * lastPacketSamples_ / clockRate_;
    if (count_ > 1 && std::max(bufferedMs(), aheadMs()) > targetDelayMs_ + 2 * packetMs) return skipDue();
    catchingUp_ = false;
  }
  if (count_ == 0) {
    // Run dry: silence (or the end of a talk spurt). Time moves on, so a
    // silence gap in the timestamps keeps its length.
    ++stats_.empty;
    pull.timestamp = playTimestamp_;
    playTimestamp_ += static_cast<uint32_t>(tenMs);
    return pull;
  }
  // Too deep: skip what is due (one packet per played one) to come back
  // towards the target.
  if (count_ > 1 && bufferedMs() > targetDelayMs_ + kShrinkMarginMs && !skippedLast_) {
    skippedLast_ = true;
    return skipDue();
  }
  skippedLast_ = false;
  Slot& slot = slotFor(playExtSeq_);
  if (slot.used && slot.extSeq == playExtSeq_) {
    const auto ahead = static_cast<int32_t>(slot.timestamp - playTimestamp_);
    const int32_t jump = config_.resyncAfterMs * (clockRate_ / 1000);
    if (ahead > jump || ahead < -jump) {
      // The sender's timestamps jumped: follow them.
      ++stats_.resyncs;
      return takeSlot(slot);
    }
    if (ahead >= tenMs) {
      // A silence gap before this packet: play it out.
      pull.timestamp = playTimestamp_;
      playTimestamp_ += static_cast<uint32_t>(tenMs);
      return pull;
    }
    return takeSlot(slot);
  }
  // The packet due is missing while later ones are here: it is lost.
  ++stats_.lost;
  pull.kind = JitterPull::Kind::Lost;
  pull.timestamp = playTimestamp_;
  pull.samples = lastPacketSamples_;
  playTimestamp_ += static_cast<uint32_t>(lastPacketSamples_);
  ++playExtSeq_;
  return pull;
}

}  // namespace vox
