// The receive side: packets are copied into a bounded queue on the caller's
// thread; the channel's thread parses them, gathers frames, asks for what is
// missing, decodes and renders.
#include <chrono>

#include "engine/channel.h"
#include "engine/video_errors.h"
#include "fnd/clock.h"
#include "rtp/rtp_packet.h"

namespace vox::video {

// Takes RTP packets from a network thread through to rendered pictures on the channel's own
// thread. A packet enters queue_ under mutex_; receiveLoop swaps the whole queue out, puts every
// packet into assembler_, then pops finished frames, decodes them, shows or holds the pictures,
// and sends feedback last. The assembler, formats and decoders are used without a lock because
// that one thread owns them, while counters and settings shared with other threads stay under
// mutex_. needKey_ ties the steps together: a lost or undecodable frame sets it, and a decoded
// picture clears it.
int VideoChannel::receivedRtp(const void* data, int length) {
  if (!data || length < static_cast<int>(kRtpHeaderBytes) || length > static_cast<int>(kMaxRtpPacket)) {
    countDroppedPacket();
    return videoFail(kVoxVideoErrBadPacket);
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return videoFail(kVoxVideoErrInvalidChannel);
    // When the queue is full the arriving packet is refused, so those already waiting keep their
    // places and order.
    if (queue_.size() >= kReceiveQueuePackets) return videoFail(kVoxVideoErrQueueFull);
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> buffer;
    if (!freeBuffers_.empty()) {
      buffer = std::move(freeBuffers_.back());
      freeBuffers_.pop_back();
    } else {
      buffer.reserve(kPacketBufferBytes);
    }
    buffer.assign(bytes, bytes + length);
    queue_.push_back(std::move(buffer));
    // Counted here and taken off by receiveLoop only after the packet has been handled, so a
    // packet being decoded still counts as pending.
    countPendingWork(1);
  }
  queueCv_.notify_one();
  return 0;
}

PayloadFormat* VideoChannel::receiveFormat(uint8_t payloadType, CodecKind& kind) {
  {
    std::lock_guard lock(mutex_);
    auto it = receiveCodecs_.find(payloadType);
    if (it == receiveCodecs_.end()) return nullptr;
    kind = it->second;
  }
  // mutex_ is released by now because only the receive thread touches receiveFormats_. The map
  // keeps ownership, so callers must not delete the pointer they get.
  auto& format = receiveFormats_[payloadType];
  if (!format) format = createPayloadFormat(kind);
  return format.get();
}

void VideoChannel::receiveLoop() {
  std::vector<std::vector<uint8_t>> batch;
  batch.reserve(kReceiveQueuePackets);
  for (;;) {
    int passes;
    {
      std::unique_lock lock(mutex_);
      // The last batch's buffers serve the packets still to come.
      for (auto& packet : batch)
        if (freeBuffers_.size() < kReceiveQueuePackets) freeBuffers_.push_back(std::move(packet));
      batch.clear();
      // The 5 ms limit lets the loop run with no new packet, since frame waits, held pictures and
      // feedback depend on time as well as on arrivals.
      queueCv_.wait_for(lock, std::chrono::milliseconds(5),
                        [&] { return stopping_ || !queue_.empty() || passesWanted_ > 0; });
      if (stopping_) {
        // Work that will not be done must still leave the count: 3 queued packets and 2 wanted
        // passes take off 5.
        countPendingWork(-static_cast<int>(queue_.size()) - passesWanted_);
        queue_.clear();
        passesWanted_ = 0;
        return;
      }
      // The emptied batch goes in as the new queue_, capacity included, and the lock is held only
      // for the swap, not while decoding.
      batch.swap(queue_);
      passes = std::exchange(passesWanted_, 0);
    }
    const int64_t now = fnd::Clock::monotonicMs();
    // One run of the steps below serves all the passes asked for: 3 packets and 2 passes give 5
    // here, but pumpFrames runs once.
    const int done = static_cast<int>(batch.size()) + passes;
    // The whole batch goes in before any frame is popped, so a late packet in the same batch can
    // still complete its frame. Feedback comes last so that it sees what is still missing and any
    // key frame need this run raised.
    for (const auto& packet : batch) handleRtp(packet, now);
    pumpFrames(now);
    releaseWaitingPictures(false);
    sendFeedback(now);
    countPendingWork(-done);
  }
}

void VideoChannel::handleRtp(const std::vector<uint8_t>& bytes, int64_t nowMs) {
  const RtpParse parse = parseRtp(bytes);
  CodecKind kind{};
  PayloadFormat* format = parse ? receiveFormat(parse.packet.header.payloadType, kind) : nullptr;
  // Checked before any state changes, so a packet with an unknown payload type or unreadable
  // payload cannot switch the remote source or touch the statistics.
  if (!format || !format->isReadable(parse.packet.payload)) {
    countDroppedPacket();
    return;
  }
  const RtpHeader& h = parse.packet.header;
  std::vector<std::pair<uint32_t, bool>> csrcChanges;
  GatedCall<VoxVideoChannelCallback> callback;
  {
    std::lock_guard lock(mutex_);
    if (!haveRemote_ || h.ssrc != remoteSsrc_) {
      // A new source: statistics and frame assembly start again.
      stats_.reset(90000);
      remoteSsrc_ = h.ssrc;
      haveRemote_ = true;
      assembler_.clear();
    }
    stats_.onPacket(h.sequence, h.timestamp, nowMs * 1000);
    ++packetsReceived_;
    bytesReceived_ += static_cast<uint32_t>(bytes.size());
    bytesThisSecond_ += static_cast<uint32_t>(bytes.size());
    const std::span<const uint32_t> now(h.csrcs.data(), h.csrcCount);
    // Compares both ways: with 5 and 7 known and a packet listing 7 and 9, the changes are 9 added
    // and 5 removed. The same sources in another order give no change.
    for (uint32_t c : now)
      if (std::find(csrcs_.begin(), csrcs_.end(), c) == csrcs_.end()) csrcChanges.emplace_back(c, true);
    for (uint32_t c : csrcs_)
      if (std::find(now.begin(), now.end(), c) == now.end()) csrcChanges.emplace_back(c, false);
    if (!csrcChanges.empty()) {
      csrcs_.assign(now.begin(), now.end());
      callback = GatedCall<VoxVideoChannelCallback>(callback_);
    }
  }
  // Runs after mutex_ is released, so a callback that calls into the channel does not find it held
  // by this thread.
  for (const auto& change : csrcChanges)
    callback([&](VoxVideoChannelCallback& cb) { cb.IncomingCSRCChanged(id_, change.first, change.second); });
  assembler_.insert(h.sequence, h.timestamp, h.marker, h.payloadType, parse.packet.payload, nowMs);
}

void VideoChannel::pumpFrames(int64_t nowMs) {
  // With retransmission on, a round trip of 20 ms gives 110, raised to 150; one of 100 ms gives
  // 350.
  int64_t waitMs;
  {
    std::lock_guard lock(mutex_);
    // With retransmission a frame waits for its resent packets; without,
    // only for reordering.
    waitMs = rtcpOn_ && nackOn_ ? std::max<int64_t>(150, 3 * rttMs_ + 50) : 60;
  }
  AssembledFrame& frame = assembled_;
  for (;;) {
    const FrameAssembler::Result r = assembler_.pop(nowMs, waitMs, frame);
    if (r == FrameAssembler::Result::None) return;
    if (r == FrameAssembler::Result::Dropped) {
      std::lock_guard lock(mutex_);
      // Later predicted frames may refer to the lost one, so handleFrame skips them until a key
      // frame; the loop goes on because more frames may be ready.
      needKey_ = true;
      continue;
    }
    handleFrame(frame, nowMs);
  }
}

void VideoChannel::handleFrame(AssembledFrame& frame, int64_t /*nowMs*/) {
  CodecKind kind{};
  PayloadFormat* format = receiveFormat(frame.payloadType, kind);
  EncodedFrame& coded = coded_;
  if (!format || !format->depacketize(frame.spans(), coded)) {
    countDroppedPacket();
    std::lock_guard lock(mutex_);
    ++frameStats_.errorDecodeFrames;
    needKey_ = true;
    return;
  }
  coded.timestamp = frame.timestamp;
  // Only for these kinds does needKey_ hold back delta frames; frames of other kinds go to the
  // decoder regardless.
  const bool predicted = kind == CodecKind::Vp8 || kind == CodecKind::H264;
  {
    std::lock_guard lock(mutex_);
    ++(coded.key ? frameStats_.receivedKeyFrames : frameStats_.receivedDeltaFrames);
    if (needKey_ && predicted && !coded.key) {
      ++frameStats_.zeroDecodeFrames;  // useless until a key frame comes
      return;
    }
  }
  auto& decoder = decoders_[frame.payloadType];
  if (!decoder) decoder = createDecoder(kind);
  // A missing decoder takes the same path as a decoding error: it is counted and a key frame is
  // wanted.
  const int got = decoder ? decoder->decode(coded, decoded_) : -1;
  GatedCall<VoxVideoChannelCallback> callback;
  GatedCall<VoxEffectFilter> filter;
  bool codecChanged = false;
  bool paired;
  {
    std::lock_guard lock(mutex_);
    if (got < 0) {
      ++frameStats_.errorDecodeFrames;
      needKey_ = true;
      return;
    }
    if (got == 0) {
      ++frameStats_.zeroDecodeFrames;
      return;
    }
    needKey_ = false;
    ++framesThisSecond_;
    // lastPayloadType_ starts at -1, so the first decoded picture is reported as a codec change
    // too.
    if (frame.payloadType != lastPayloadType_ || decoded_.width != lastWidth_ || decoded_.height != lastHeight_) {
      lastPayloadType_ = frame.payloadType;
      lastWidth_ = decoded_.width;
      lastHeight_ = decoded_.height;
      codecChanged = true;
    }
    callback = GatedCall<VoxVideoChannelCallback>(callback_);
    filter = GatedCall<VoxEffectFilter>(renderFilter_);
    paired = lipSync_ && audioChannel_ >= 0;
  }
  decoded_.captureTimestamp = frame.timestamp;
  if (codecChanged)
    callback([&](VoxVideoChannelCallback& cb) {
      cb.IncomingCodecChanged(id_, frame.payloadType, decoded_.width, decoded_.height);
    });
  filter([&](VoxEffectFilter& f) { f.Transform(static_cast<int>(decoded_.data.size()), decoded_.data.data()); });
  // After pairing ends, older pictures may still be held. The new one then joins the end of the
  // queue and all are released, which keeps them in order.
  if (!paired && waiting_.empty()) {
    renderPicture(decoded_);
    return;
  }
  // A copy is queued, because decoded_ is the target of the next decode.
  waiting_.push_back(decoded_);
  releaseWaitingPictures(!paired);
}

}  // namespace vox::video
