// Gathers received RTP packets into whole frames in sequence order. A frame
// is whole when its packets run without a gap from its first (the one after
// the previous frame, or one the payload format knows as a start) to the one
// with the marker. A frame still missing packets after the wait, or behind a
// store that is full, is dropped and reported, so the receiver can ask for
// a key frame; the missing sequence numbers are what a NACK asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace vox::video {

// Reused from frame to frame: its buffers are swapped with the assembler's,
// so a steady stream gathers frames without heap allocation.
struct AssembledFrame {
  uint8_t payloadType = 0;
  uint32_t timestamp = 0;
  std::vector<std::vector<uint8_t>> payloads;  // in sequence order
  // The payloads as views, for a depacketiser; valid until the next pop.
  std::span<const std::span<const uint8_t>> spans() {
    views.assign(payloads.begin(), payloads.end());
    return views;
  }
  std::vector<std::span<const uint8_t>> views;
};

class FrameAssembler {
 public:
  using StartTest = std::function<bool(uint8_t payloadType, std::span<const uint8_t> payload)>;

  FrameAssembler(StartTest isStart, size_t maxPackets = 2048);

  // Stores one packet. False for a duplicate or a packet older than what was
  // already given out.
  bool insert(uint16_t sequence, uint32_t timestamp, bool marker, uint8_t payloadType,
              std::span<const uint8_t> payload, int64_t nowMs);

  enum class Result { None, Frame, Dropped };
  // The next whole frame (Frame), or the oldest frame given up on after
  // waitMs (Dropped: its packets are gone, or a whole frame before a frame
  // start never came), or None while waiting.
  Result pop(int64_t nowMs, int64_t waitMs, AssembledFrame& out);

  // Sequence numbers missing between the oldest stored packet and the newest,
  // noticed at least reorderMs ago and asked for fewer than 3 times (each
  // returned one counts as asked, again only after retryMs).
  std::vector<uint16_t> missing(int64_t nowMs, int64_t reorderMs, int64_t retryMs);

  size_t stored() const { return packets_.size(); }
  void clear();

 private:
  struct Stored {
    uint32_t timestamp;
    bool marker;
    uint8_t payloadType;
    int64_t arrivalMs;
    std::vector<uint8_t> payload;
  };
  struct Gap {
    int64_t noticedMs;
    int64_t askedMs = -1;
    int asks = 0;
  };
  using PacketMap = std::map<int64_t, Stored>;
  int64_t extend(uint16_t sequence);
  void dropFront(int64_t nowMs);
  // Takes a stored packet out, keeping its map node and payload buffer for
  // the next packet; returns the one after it.
  PacketMap::iterator recycle(PacketMap::iterator it);

  StartTest isStart_;
  size_t maxPackets_;
  PacketMap packets_;
  std::vector<PacketMap::node_type> spareNodes_;  // at most maxPackets_
  std::vector<std::vector<uint8_t>> spareBuffers_;  // payload buffers handed back by pop's frame
  std::map<int64_t, Gap> gaps_;
  int64_t highest_ = -1;
  int64_t next_ = -1;  // the sequence after the last frame given out or dropped; -1 unknown
};

}  // namespace vox::video
