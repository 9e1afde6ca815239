// Receive statistics of one RTP source, after RFC 3550 appendix A.1, A.3, A.8.
#include "rtp/rtcp.h"

#include <algorithm>

namespace vox {
namespace {

// Follows one RTP source's 16-bit sequence numbers through wraps and restarts, and derives loss
// and jitter for report blocks. onPacket feeds the counters and onSenderReport keeps the latest
// sender report's time. makeReportBlock combines both and moves the interval baseline, so calling
// it has a side effect: the next block's loss fraction covers only what came since.
constexpr uint32_t kSeqMod = 1u << 16;
constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
constexpr int kMinSequential = 2;

}  // namespace

ReceiveStatistics::ReceiveStatistics(int clockRate) : clockRate_(clockRate) {}

void ReceiveStatistics::reset(int clockRate) { *this = ReceiveStatistics(clockRate); }

void ReceiveStatistics::initSequence(uint16_t sequence) {
  baseSeq_ = sequence;
  maxSeq_ = sequence;
  // 65537 lies outside the 16-bit range, so no packet matches it until a jump sets a real value.
  badSeq_ = kSeqMod + 1;
  cycles_ = 0;
  received_ = 0;
  receivedPrior_ = 0;
  expectedPrior_ = 0;
}

// Returns false for packets still on probation or after an unconfirmed jump; these leave the
// received count and jitter untouched.
bool ReceiveStatistics::onPacket(uint16_t sequence, uint32_t rtpTimestamp, int64_t arrivalMicros) {
  if (!started_) {
    started_ = true;
    initSequence(sequence);
    // One behind, so this first packet already counts as in order and takes probation from 2 to 1.
    maxSeq_ = static_cast<uint16_t>(sequence - 1);
    probation_ = kMinSequential;
  }
  bool counted = true;
  const auto delta = static_cast<uint16_t>(sequence - maxSeq_);
  if (probation_ > 0) {
    if (sequence == static_cast<uint16_t>(maxSeq_ + 1)) {
      --probation_;
      maxSeq_ = sequence;
      if (probation_ == 0) {
        initSequence(sequence);
      } else {
        counted = false;
      }
    } else {
      // This packet starts the new run itself, so one more in order is enough.
      probation_ = kMinSequential - 1;
      maxSeq_ = sequence;
      counted = false;
    }
  } else if (delta < kMaxDropout) {
    // A small step forward to a lower number is a wrap: 65534 to 1 gives delta 3 and adds 65536.
    if (sequence < maxSeq_) cycles_ += kSeqMod;
    maxSeq_ = sequence;
  } else if (delta <= kSeqMod - kMaxMisorder) {
    // A large jump: believe it only when the next packet follows it.
    if (sequence == badSeq_) {
      initSequence(sequence);
    } else {
      badSeq_ = (uint32_t{sequence} + 1) & (kSeqMod - 1);
      counted = false;
    }
  }
  // else: a duplicate or a reordered packet, counted as it is.
  if (!counted) return false;
  ++received_;

  // Interarrival jitter in timestamp units, kept times 16 (A.8).
  // Split so that a wall-clock time in microseconds cannot overflow.
  const int64_t arrival = arrivalMicros / 1000000 * clockRate_ + arrivalMicros % 1000000 * clockRate_ / 1000000;
  const int64_t transit = arrival - static_cast<int64_t>(rtpTimestamp);
  if (haveTransit_) {
    int64_t d = transit - transit_;
    // Timestamps wrap at 2^32: take the nearest difference.
    d = static_cast<int32_t>(static_cast<uint32_t>(d));
    if (d < 0) d = -d;
    // Moves the estimate by a sixteenth of the difference, with rounding: 160 (jitter 10) and d =
    // 26 give 160 + 26 - 10 = 176, jitter 11.
    jitterQ4_ += d - ((jitterQ4_ + 8) >> 4);
  }
  transit_ = transit;
  haveTransit_ = true;
  return true;
}

void ReceiveStatistics::onSenderReport(uint64_t ntp, int64_t arrivalMicros) {
  lastSr_ = compactNtp(ntp);
  lastSrArrivalMicros_ = arrivalMicros;
}

int64_t ReceiveStatistics::expected() const {
  if (received_ == 0) return 0;
  return int64_t{extendedHighestSeq()} - baseSeq_ + 1;
}

int32_t ReceiveStatistics::cumulativeLost() const {
  const int64_t lost = expected() - received_;
  // Duplicates count as received but not as expected, so the loss can be negative; the clamp fits
  // the signed 24-bit field.
  return static_cast<int32_t>(std::clamp<int64_t>(lost, -0x800000, 0x7FFFFF));
}

ReportBlock ReceiveStatistics::makeReportBlock(uint32_t sourceSsrc, int64_t nowMicros) {
  ReportBlock b;
  b.ssrc = sourceSsrc;
  b.extendedHighestSeq = extendedHighestSeq();
  b.cumulativeLost = cumulativeLost();
  b.jitter = jitter();
  const auto expectedNow = static_cast<uint32_t>(expected());
  const uint32_t expectedInterval = expectedNow - expectedPrior_;
  const uint32_t receivedInterval = received_ - receivedPrior_;
  expectedPrior_ = expectedNow;
  receivedPrior_ = received_;
  const int64_t lostInterval = int64_t{expectedInterval} - receivedInterval;
  // Loss in 1/256 units: 5 lost of 20 gives 1280 / 20 = 64. The cap keeps 256 from wrapping to 0.
  b.fractionLost = (expectedInterval == 0 || lostInterval <= 0)
                       ? 0
                       : static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
  if (lastSr_ != 0) {
    b.lastSr = lastSr_;
    const int64_t delay = std::max<int64_t>(0, nowMicros - lastSrArrivalMicros_);
    // In units of 1/65536 second: 1.5 seconds becomes 98304.
    b.delaySinceLastSr = static_cast<uint32_t>(delay * 65536 / 1000000);
  }
  return b;
}

}  // namespace vox
