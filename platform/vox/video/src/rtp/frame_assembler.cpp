#include "rtp/frame_assembler.h"

#include <algorithm>

namespace vox::video {

namespace {
// Room a stored payload buffer gets at once (a packet at the usual MTU), so
// that reused buffers do not grow by a few bytes at a time.
constexpr size_t kAssemblerPayloadRoom = 1500;
}  // namespace

FrameAssembler::FrameAssembler(StartTest isStart, size_t maxPackets)
    : isStart_(std::move(isStart)), maxPackets_(maxPackets) {}

int64_t FrameAssembler::extend(uint16_t sequence) {
  if (highest_ < 0) return 65536 + sequence;  // room below the first for reordered packets
  const int64_t base = highest_ & ~int64_t{0xFFFF};
  int64_t candidate = base + sequence;
  if (candidate - highest_ > 32768) candidate -= 65536;
  else if (highest_ - candidate > 32768) candidate += 65536;
  return candidate;
}

FrameAssembler::PacketMap::iterator FrameAssembler::recycle(PacketMap::iterator it) {
  const auto next = std::next(it);
  if (spareNodes_.size() < maxPackets_) spareNodes_.push_back(packets_.extract(it));
  else packets_.erase(it);
  return next;
}

void FrameAssembler::clear() {
  packets_.clear();
  gaps_.clear();
  highest_ = -1;
  next_ = -1;
}

bool FrameAssembler::insert(uint16_t sequence, uint32_t timestamp, bool marker, uint8_t payloadType,
                            std::span<const uint8_t> payload, int64_t nowMs) {
  const int64_t seq = extend(sequence);
  if ((next_ >= 0 && seq < next_) || packets_.count(seq)) return false;
  if (highest_ >= 0 && seq > highest_ + 1) {
    // Note the gap for NACK (bounded: a huge jump is a new stream, not loss).
    for (int64_t s = highest_ + 1; s < seq && seq - s <= 512; ++s) gaps_.emplace(s, Gap{nowMs});
  }
  gaps_.erase(seq);
  if (seq > highest_) highest_ = seq;
  if (spareNodes_.empty()) {
    std::vector<uint8_t> bytes;
    bytes.reserve(std::max(kAssemblerPayloadRoom, payload.size()));
    bytes.assign(payload.begin(), payload.end());
    packets_.emplace(seq, Stored{timestamp, marker, payloadType, nowMs, std::move(bytes)});
  } else {
    PacketMap::node_type node = std::move(spareNodes_.back());
    spareNodes_.pop_back();
    node.key() = seq;
    Stored& stored = node.mapped();
    stored.timestamp = timestamp;
    stored.marker = marker;
    stored.payloadType = payloadType;
    stored.arrivalMs = nowMs;
    if (stored.payload.capacity() < kAssemblerPayloadRoom) stored.payload.reserve(kAssemblerPayloadRoom);
    stored.payload.assign(payload.begin(), payload.end());
    packets_.insert(std::move(node));
  }
  while (packets_.size() > maxPackets_) recycle(packets_.begin());
  while (!gaps_.empty() && (gaps_.begin()->first < highest_ - 2048)) gaps_.erase(gaps_.begin());
  return true;
}

void FrameAssembler::dropFront(int64_t /*nowMs*/) {
  // Drops the oldest frame: the stored packets of its timestamp at the front.
  const uint32_t ts = packets_.begin()->second.timestamp;
  int64_t last = packets_.begin()->first;
  while (!packets_.empty() && packets_.begin()->second.timestamp == ts) {
    last = packets_.begin()->first;
    recycle(packets_.begin());
  }
  next_ = -1;
  for (auto it = gaps_.begin(); it != gaps_.end() && it->first <= last;) it = gaps_.erase(it);
}

FrameAssembler::Result FrameAssembler::pop(int64_t nowMs, int64_t waitMs, AssembledFrame& out) {
  while (!packets_.empty()) {
    auto first = packets_.begin();
    const int64_t s = first->first;
    const bool start = (next_ >= 0 && s == next_) || isStart_(first->second.payloadType, first->second.payload);
    const bool waited = nowMs - first->second.arrivalMs >= waitMs || packets_.size() >= maxPackets_;
    if (start && next_ >= 0 && s > next_) {
      // A frame starts here but packets before it are missing: a whole
      // frame may be lost. Wait for them as for any gap, then report the loss.
      if (!waited) return Result::None;
      for (auto g = gaps_.begin(); g != gaps_.end() && g->first < s;) g = gaps_.erase(g);
      next_ = s;
      return Result::Dropped;
    }
    if (start) {
      const uint32_t ts = first->second.timestamp;
      int64_t k = s;
      auto it = first;
      bool whole = false;
      int64_t end = s;
      while (it != packets_.end() && it->first == k) {
        if (it->second.timestamp != ts) {
          whole = true;  // the next frame follows without a gap: the marker was not set
          break;
        }
        end = k;
        if (it->second.marker) {
          whole = true;
          break;
        }
        ++it;
        ++k;
      }
      if (whole) {
        out.payloadType = first->second.payloadType;
        out.timestamp = ts;
        // Buffers are swapped, not moved: the frame's old ones go back
        // into the store with the nodes, so neither side allocates again.
        const size_t count = static_cast<size_t>(end - s + 1);
        while (out.payloads.size() > count) {
          spareBuffers_.push_back(std::move(out.payloads.back()));
          out.payloads.pop_back();
        }
        while (out.payloads.size() < count) {
          if (spareBuffers_.empty()) {
            out.payloads.emplace_back();
          } else {
            out.payloads.push_back(std::move(spareBuffers_.back()));
            spareBuffers_.pop_back();
          }
        }
        size_t slot = 0;
        for (auto p = packets_.begin(); p != packets_.end() && p->first <= end; ++slot) {
          std::swap(out.payloads[slot], p->second.payload);
          p = recycle(p);
        }
        next_ = end + 1;
        for (auto g = gaps_.begin(); g != gaps_.end() && g->first <= end;) g = gaps_.erase(g);
        return Result::Frame;
      }
    }
    // Waiting for the rest, unless the oldest packet has waited long enough
    // or a later frame is already whole behind it.
    if (!waited) return Result::None;
    dropFront(nowMs);
    return Result::Dropped;
  }
  return Result::None;
}

std::vector<uint16_t> FrameAssembler::missing(int64_t nowMs, int64_t reorderMs, int64_t retryMs) {
  std::vector<uint16_t> out;
  for (auto& [seq, gap] : gaps_) {
    if (nowMs - gap.noticedMs < reorderMs || gap.asks >= 3) continue;
    if (gap.askedMs >= 0 && nowMs - gap.askedMs < retryMs) continue;
    gap.askedMs = nowMs;
    ++gap.asks;
    out.push_back(static_cast<uint16_t>(seq & 0xFFFF));
  }
  return out;
}

}  // namespace vox::video
