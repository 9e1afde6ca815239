// The send side: a captured picture becomes one coded frame, cut into RTP
// packets at the MTU and handed to the transport; packets are kept about a
// second for retransmission.
#include "engine/channel.h"
#include "engine/video_errors.h"
#include "fnd/clock.h"
#include "rtp/rtp_packet.h"

namespace vox::video {

void VideoChannel::sendPicture(const Picture& picture) {
  std::vector<std::vector<uint8_t>> packets;
  {
    std::lock_guard encodeLock(encodeMutex_);
    VoxVideo_CodecInst codec;
    bool dirty;
    bool key;
    int mtu;
    int cap;
    {
      std::lock_guard lock(mutex_);
      if (!sending_ || !haveSendCodec_) return;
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
      encoder_ = createEncoder(kind);
      sendFormat_ = createPayloadFormat(kind);
      EncoderConfig config{codec.width, codec.height, codec.frameRate, rateKbps, mtu - 12};
      if (!encoder_ || !encoder_->configure(config)) {
        encoder_.reset();
        std::lock_guard lock(mutex_);
        ++frameStats_.zeroEncodeFrames;
        return;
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
      return;
    }
    std::lock_guard lock(mutex_);
    ++(encoded_.key ? frameStats_.sentKeyFrames : frameStats_.sentDeltaFrames);
    ++framesSentThisSecond_;
    RtpHeader header;
    header.payloadType = codec.plType;
    header.timestamp = picture.captureTimestamp;
    header.ssrc = ssrc_;
    lastRtpTimestamp_ = picture.captureTimestamp;
    const int64_t now = fnd::Clock::monotonicMs();
    sendFormat_->packetize(encoded_, static_cast<size_t>(mtu) - kRtpHeaderBytes,
                           [&](std::span<const uint8_t> payload, bool last) {
                             header.marker = last;
                             header.sequence = sequence_++;
                             std::vector<uint8_t> bytes(kRtpHeaderBytes + payload.size());
                             const int n = buildRtp(header, payload, bytes);
                             if (n <= 0) return;
                             bytes.resize(static_cast<size_t>(n));
                             history_.push_back({header.sequence, now, bytes});
                             packets.push_back(std::move(bytes));
                           });
    while (!history_.empty() && (now - history_.front().sentMs > kHistoryMs || history_.size() > 4096))
      history_.pop_front();
  }
  queuePackets(std::move(packets));
}

void VideoChannel::queuePackets(std::vector<std::vector<uint8_t>> packets) {
  if (packets.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || sendQueue_.size() >= kSendQueueBatches) return;  // the transport cannot keep up
    sendQueue_.push_back(std::move(packets));
    countPendingWork(1);
  }
  sendCv_.notify_one();
}

void VideoChannel::sendLoop() {
  for (;;) {
    std::vector<std::vector<uint8_t>> batch;
    {
      std::unique_lock lock(mutex_);
      sendCv_.wait(lock, [&] { return stopping_ || !sendQueue_.empty(); });
      if (stopping_) {
        countPendingWork(-static_cast<int>(sendQueue_.size()));
        sendQueue_.clear();
        return;
      }
      batch = std::move(sendQueue_.front());
      sendQueue_.pop_front();
    }
    sendPackets(batch);
    countPendingWork(-1);
  }
}

void VideoChannel::sendPackets(std::vector<std::vector<uint8_t>>& packets) {
  GatedCall<Vox_transport> transport;
  {
    std::lock_guard lock(mutex_);
    transport = GatedCall<Vox_transport>(transport_);
  }
  uint32_t sent = 0;
  uint32_t bytes = 0;
  for (const auto& p : packets) {
    transport([&](Vox_transport& t) {
      if (t.SendPacket(id_, p.data(), static_cast<int>(p.size())) > 0) {
        ++sent;
        bytes += static_cast<uint32_t>(p.size());
      }
    });
  }
  std::lock_guard lock(mutex_);
  packetsSent_ += sent;
  bytesSent_ += bytes;
  sentThisSecond_ += bytes;
}

void VideoChannel::resend(const std::vector<uint16_t>& sequences) {
  std::vector<std::vector<uint8_t>> packets;
  {
    std::lock_guard lock(mutex_);
    for (uint16_t s : sequences)
      for (const Sent& sent : history_)
        if (sent.sequence == s) {
          packets.push_back(sent.bytes);
          break;
        }
  }
  queuePackets(std::move(packets));
}

}  // namespace vox::video
