// The send side: a captured picture becomes one coded frame, cut into RTP
// packets at the MTU and handed to the transport; packets are kept about a
// second for retransmission. The history and the send queue are rings of
// slots whose buffers are reused, so sending allocates nothing per packet.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/channel.h"
#include "engine/video_errors.h"
#include "fnd/clock.h"
#include "rtp/byte_order.h"
#include "rtp/rtp_packet.h"

namespace vox::video {

namespace {

// The H.264 packetization mode a send codec names in its configuration text
// ("packetization-mode=0" for single NAL units only); 1, with fragments, when
// it names none.
int h264PacketizationMode(const VoxVideo_CodecInst& codec) {
  const std::string_view text(reinterpret_cast<const char*>(codec.configParameters),
                              strnlen(reinterpret_cast<const char*>(codec.configParameters),
                                      sizeof codec.configParameters));
  constexpr std::string_view kKey = "packetization-mode=";
  const size_t at = text.find(kKey);
  if (at == std::string_view::npos || at + kKey.size() >= text.size()) return 1;
  return text[at + kKey.size()] == '0' ? 0 : 1;
}

}  // namespace

bool VideoChannel::sendPicture(const Picture& picture) {
  bool queued = false;
  {
    std::lock_guard encodeLock(encodeMutex_);
    VoxVideo_CodecInst codec;
    bool dirty;
    bool key;
    int mtu;
    int cap;
    {
      std::lock_guard lock(mutex_);
      if (!sending_ || !haveSendCodec_) return false;
      codec = sendCodec_;
      dirty = std::exchange(codecDirty_, false);
      key = std::exchange(forceKey_, false);
      mtu = mtu_;
      cap = tmmbrCapKbps_;
    }
    // A TMMBR cap counts packet overhead too: the encoder aims under it.
    const int capped = cap > 0 ? cap * 85 / 100 : 0;
    const int rateKbps = std::max(10, capped > 0 ? std::min(codec.bitRate > 0 ? codec.bitRate : capped, capped)
                                                 : (codec.bitRate > 0 ? codec.bitRate : 1000));
    if (dirty || !encoder_) {
      CodecKind kind{};
      videoCodecKind(codec.plName, kind);
      const int h264Mode = kind == CodecKind::H264 ? h264PacketizationMode(codec) : 1;
      encoder_ = createEncoder(kind);
      sendFormat_ = createPayloadFormat(kind, h264Mode);
      EncoderConfig config{codec.width, codec.height, codec.frameRate, rateKbps, mtu - 12};
      config.nalUnitsFitPayload = h264Mode == 0;
      if (!encoder_ || !encoder_->configure(config)) {
        encoder_.reset();
        std::lock_guard lock(mutex_);
        ++frameStats_.zeroEncodeFrames;
        return false;
      }
      key = true;
    } else if (cap > 0) {
      encoder_->setBitrate(rateKbps);
    }
    const Picture* input = &picture;
    if (picture.width != codec.width || picture.height != codec.height) {
      scalePicture(picture, codec.width, codec.height, scaled_);
      input = &scaled_;
    }
    if (!encoder_->encode(*input, key, encoded_) || encoded_.bytes.empty()) {
      std::lock_guard lock(mutex_);
      ++frameStats_.zeroEncodeFrames;
      return true;  // the encoder worked, even if it gave nothing
    }
    std::lock_guard lock(mutex_);
    ++(encoded_.key ? frameStats_.sentKeyFrames : frameStats_.sentDeltaFrames);
    ++framesSentThisSecond_;
    RtpHeader header;
    header.payloadType = codec.plType;
    header.timestamp = picture.captureTimestamp;
    header.ssrc = ssrc_;
    lastRtpTimestamp_ = picture.captureTimestamp;
    PacketBatch* slot = sendSlot(true);
    if (!slot) {
      forceKey_ = true;  // this picture is lost: the next one must stand alone
    } else {
      sendFormat_->packetize(encoded_, static_cast<size_t>(mtu) - kRtpHeaderBytes,
                             [&](std::span<const uint8_t> payload, bool last) {
                               header.marker = last;
                               std::vector<uint8_t>& bytes = slot->next(sparePackets_);
                               bytes.resize(kRtpHeaderBytes + payload.size());
                               const int n = buildRtp(header, payload, bytes);
                               if (n <= 0) {
                                 --slot->count;
                                 return;
                               }
                               bytes.resize(static_cast<size_t>(n));
                             });
    }
    const int64_t now = fnd::Clock::monotonicMs();
    while (historyCount_ > 0 && now - history_[historyHead_].sentMs > kHistoryMs) {
      historyHead_ = (historyHead_ + 1) % history_.size();
      --historyCount_;
    }
    if (slot && slot->count > 0) {
      commitSendSlot();
      queued = true;
    }
  }
  if (queued) sendCv_.notify_one();
  return true;
}

VideoChannel::Sent& VideoChannel::nextHistorySlot() {
  if (historyCount_ == history_.size()) {
    if (history_.size() < kHistoryPackets) {
      // New empty slots just before the oldest, the first of them the next
      // one; half again as many as there are, so growth soon stops.
      const size_t grow = std::min(std::max<size_t>(16, history_.size() / 2), kHistoryPackets - history_.size());
      history_.insert(history_.begin() + static_cast<ptrdiff_t>(historyHead_), grow, Sent{});
      for (size_t i = 0; i < grow; ++i) history_[historyHead_ + i].bytes.reserve(kPacketBufferBytes);
      if (historyCount_ > 0) historyHead_ += grow;
    } else {
      historyHead_ = (historyHead_ + 1) % history_.size();  // the oldest is overwritten
      --historyCount_;
    }
  }
  return history_[(historyHead_ + historyCount_) % history_.size()];
}

VideoChannel::PacketBatch* VideoChannel::sendSlot(bool fresh) {
  if (stopping_ || sendCount_ >= kSendQueueBatches) return nullptr;
  PacketBatch& slot = sendQueue_[(sendHead_ + sendCount_) % kSendQueueBatches];
  slot.count = 0;
  slot.fresh = fresh;
  return &slot;
}

void VideoChannel::commitSendSlot() {
  ++sendCount_;
  countPendingWork(1);
}

void VideoChannel::sendLoop() {
  // Swapped with the queue's front slot: the slot gets this batch's buffers
  // back for a later frame.
  PacketBatch batch;
  batch.packets.reserve(kBatchPacketRoom);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      sendCv_.wait(lock, [&] { return stopping_ || sendCount_ > 0; });
      if (stopping_) {
        countPendingWork(-static_cast<int>(sendCount_));
        sendCount_ = 0;
        return;
      }
      std::swap(batch, sendQueue_[sendHead_]);
      sendHead_ = (sendHead_ + 1) % kSendQueueBatches;
      --sendCount_;
    }
    sendPackets(batch);
    countPendingWork(-1);
  }
}

void VideoChannel::sendPackets(PacketBatch& batch) {
  GatedCall<Vox_transport> transport;
  {
    std::lock_guard lock(mutex_);
    transport = GatedCall<Vox_transport>(transport_);
  }
  uint32_t sent = 0;
  uint32_t bytes = 0;
  size_t kept = 0;  // a frame's packets that went, moved to the front in order
  for (size_t i = 0; i < batch.count; ++i) {
    std::vector<uint8_t>& p = batch.packets[i];
    // A packet the transport refuses leaves no gap in the numbers: a
    // receiver would take one for a loss, ask for it and report it.
    if (batch.fresh) writeBe16(p.data() + 2, sequence_);
    bool went = false;
    transport([&](Vox_transport& t) { went = t.SendPacket(id_, p.data(), static_cast<int>(p.size())) > 0; });
    if (!went) continue;
    ++sent;
    bytes += static_cast<uint32_t>(p.size());
    if (!batch.fresh) continue;
    ++sequence_;
    if (kept != i) std::swap(batch.packets[kept], p);
    ++kept;
  }
  const int64_t now = fnd::Clock::monotonicMs();
  std::lock_guard lock(mutex_);
  if (batch.fresh) {
    // What went is kept for resending; the history slot's old buffer goes
    // back with the batch.
    for (size_t i = 0; i < kept; ++i) {
      Sent& slot = nextHistorySlot();
      std::swap(slot.bytes, batch.packets[i]);
      slot.sequence = readBe16(slot.bytes.data() + 2);
      slot.sentMs = now;
      ++historyCount_;
    }
    // A picture that went out incomplete cannot be repaired by resending:
    // the next one stands alone.
    if (kept < batch.count) forceKey_ = true;
  }
  batch.giveBack(sparePackets_);
  packetsSent_ += sent;
  bytesSent_ += bytes;
  sentThisSecond_ += bytes;
}

void VideoChannel::resend(const std::vector<uint16_t>& sequences) {
  {
    std::lock_guard lock(mutex_);
    PacketBatch* slot = sendSlot(false);
    if (!slot) return;  // the transport cannot keep up
    for (uint16_t s : sequences)
      for (size_t i = 0; i < historyCount_; ++i) {
        const Sent& sent = history_[(historyHead_ + i) % history_.size()];
        if (sent.sequence == s) {
          slot->add(sent.bytes, sparePackets_);
          break;
        }
      }
    if (slot->count == 0) return;
    commitSendSlot();
  }
  sendCv_.notify_one();
}

}  // namespace vox::video
