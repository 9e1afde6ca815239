// An adaptive jitter buffer for one incoming voice stream.
//
// The receive side inserts parsed packets with their arrival time; the audio
// tick pulls the next piece of the stream whenever it holds less than 10 ms
// of decoded audio. A pull gives a payload to decode, a loss to conceal, or
// nothing (still filling, or run dry: play silence or comfort noise). The
// playout delay follows the measured jitter between 40 and 200 ms. What came
// before playout began beyond that delay, and later a packet now and then
// while the delay is too deep, is skipped: the caller decodes a skipped
// packet and plays none of it. A predictive codec (Speex above all) that
// misses frames, or joins a steady sound in its middle, builds on a history
// the sender never had and can ring at full scale for seconds.
//
// Voice and comfort-noise packets go in; telephone events (RFC 4733) are
// the caller's to handle apart.
//
// Storage is a fixed ring of slots, each with its own payload buffer, made
// at construction: no allocation per packet. Not thread-safe; the channel's
// receive lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rtp/rtp_packet.h"

namespace vox {

struct JitterBufferConfig {
  int minDelayMs = 40;
  int maxDelayMs = 200;
  int initialDelayMs = 60;
  size_t slots = 64;                 // packets held at most (a power of two)
  size_t maxPayloadBytes = 1500;     // larger payloads are dropped
  int defaultPacketMs = 20;          // packet length until one is measured
  int resyncAfterMs = 1000;          // playout follows a timestamp jump larger than this
};

struct JitterPull {
  enum class Kind {
    Payload,   // decode payload; it covers `samples`
    Lost,      // the packet due is missing: conceal `samples`
    Empty,     // nothing to play (filling or dry): play 10 ms of silence or CN
    Skip,      // dropped to shrink the delay or to start near it: decode
               // payload (conceal when it is empty: the packet was missing) so
               // that the codec's history runs on whole, and play none of it;
               // `samples` is the time dropped
  };
  Kind kind = Kind::Empty;
  uint8_t payloadType = 0;
  bool marker = false;
  uint32_t timestamp = 0;            // of the payload or of the lost piece
  int samples = 0;                   // time covered, at the clock rate
  std::span<const uint8_t> payload;  // valid until the next insert/pull/reset
};

struct JitterStats {
  uint64_t inserted = 0;
  uint64_t late = 0;          // arrived after their playout time
  uint64_t duplicates = 0;
  uint64_t oversized = 0;     // payload above maxPayloadBytes
  uint64_t overflow = 0;      // dropped because the ring was full or too far ahead
  uint64_t lost = 0;          // Lost pulls
  uint64_t empty = 0;         // Empty pulls after playout started
  uint64_t resyncs = 0;       // timestamp jumps and new sources
  uint64_t discarded = 0;     // packets skipped (Skip pulls with a payload)
};

class JitterBuffer {
 public:
  // clockRate: timestamp units per second of the stream's codec.
  explicit JitterBuffer(int clockRate, JitterBufferConfig config = {});

  // Takes one packet (its payload is copied). A packet from a new SSRC, or
  // with a sequence number beyond the ring's reach, resets the buffer first
  // (what the old stream still had queued is dropped). Returns false when the packet was dropped (late,
  // duplicate, oversized, no room).
  bool insert(const RtpPacket& packet, int64_t arrivalMs);

  // The next piece of the stream at time nowMs (same clock as arrivals).
  JitterPull pull(int64_t nowMs);

  // Forgets all packets, the source and the playout position; keeps the
  // jitter estimate and the target delay.
  void reset();
  // A new clock rate (a codec change): resets, and forgets the estimates.
  void setClockRate(int clockRate);

  int clockRate() const { return clockRate_; }
  // Current target delay in ms (min..max, from the measured jitter).
  int targetDelayMs() const { return targetDelayMs_; }
  // Measured interarrival jitter in ms.
  double jitterMs() const { return jitterMs_; }
  // Packets held now, and the stream time they span in ms.
  size_t packetCount() const { return count_; }
  int bufferedMs() const;
  // The stream time from the playout position to the end of the newest
  // packet (holes included), in ms; 0 when empty or across a timestamp jump.
  int aheadMs() const;
  const JitterStats& stats() const { return stats_; }

 private:
  struct Slot {
    bool used = false;
    uint32_t extSeq = 0;
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    bool marker = false;
    size_t size = 0;
    std::vector<uint8_t> data;       // maxPayloadBytes, reserved once
  };

  Slot& slotFor(uint32_t extSeq) { return slots_[extSeq & (slots_.size() - 1)]; }
  uint32_t extend(uint16_t sequence) const;
  void updateJitter(uint32_t timestamp, int64_t arrivalMs);
  void clearSlots();
  int packetSamples(const Slot& slot) const;
  void restartWith(const RtpPacket& packet, uint32_t extSeq);
  JitterPull skipDue();
  JitterPull takeSlot(Slot& slot);

  int clockRate_;
  JitterBufferConfig config_;
  std::vector<Slot> slots_;
  size_t count_ = 0;

  bool haveSource_ = false;
  uint32_t ssrc_ = 0;
  bool haveSeq_ = false;
  uint32_t highestExtSeq_ = 0;
  uint32_t highestTimestamp_ = 0;

  bool playing_ = false;              // playout started
  bool skippedLast_ = false;          // the last pull was a Skip
  bool catchingUp_ = false;           // skipping what came before playout began
  uint32_t playExtSeq_ = 0;           // next sequence to play
  uint32_t playTimestamp_ = 0;        // stream time of the next piece
  int64_t firstArrivalMs_ = 0;
  int lastPacketSamples_ = 0;

  bool haveTransit_ = false;
  int64_t lastTransitMs_ = 0;
  double jitterMs_ = 0.0;
  double peakDelayMs_ = 0.0;         // recent peak of the delay over the fastest packet
  bool haveMinTransit_ = false;
  double minTransitMs_ = 0.0;
  int targetDelayMs_ = 0;

  JitterStats stats_;
};

}  // namespace vox
