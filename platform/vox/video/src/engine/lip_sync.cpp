// Lip sync and recording of a channel's received pictures: a decoded
// picture waits until its sender time, read through the video stream's
// sender reports, meets the sender time of the audio now playing on the
// paired voice channel.
#include "engine/channel.h"
#include "engine/video_errors.h"

namespace vox::video {

namespace {

// Past this many waiting pictures the oldest is rendered early, which bounds the queue's memory.
constexpr size_t kMaxWaitingPictures = 60;
// A picture further ahead of the audio than this is shown at once instead of being held.
constexpr int64_t kMaxLipSyncWaitMs = 1000;

// NTP time holds seconds in the high 32 bits and a binary fraction in the low 32, so a low word of
// 0x80000000 gives 0x80000000 * 1000 >> 32 = 500 ms.
int64_t ntpToMs(uint64_t ntp) {
  return static_cast<int64_t>(ntp >> 32) * 1000 + static_cast<int64_t>(((ntp & 0xFFFFFFFFu) * 1000) >> 32);
}

}  // namespace

LipSyncSource::~LipSyncSource() {
  if (rtcp) rtcp->Release();
  if (codec) codec->Release();
}

void VideoChannel::setLipSync(std::shared_ptr<LipSyncSource> source, int audioChannel) {
  std::lock_guard lock(mutex_);
  lipSync_ = std::move(source);
  audioChannel_ = lipSync_ ? audioChannel : -1;
}

void VideoChannel::setRecorder(std::unique_ptr<Recorder> recorder) {
  std::unique_ptr<Recorder> old;
  {
    std::lock_guard lock(recorderMutex_);
    old = std::exchange(recorder_, std::move(recorder));
  }
  // The old file is finished outside the lock.
}

std::optional<int64_t> VideoChannel::aheadOfAudioMs(uint32_t rtpTimestamp) {
  std::shared_ptr<LipSyncSource> source;
  int audioChannel;
  uint64_t srNtp;
  uint32_t srRtp;
  {
    // Everything needed is copied under the lock; the shared pointer then keeps the source alive
    // for the calls made after it, even if setLipSync swaps it meanwhile.
    std::lock_guard lock(mutex_);
    if (!lipSync_ || audioChannel_ < 0 || !haveVideoSr_) return std::nullopt;
    source = lipSync_;
    audioChannel = audioChannel_;
    srNtp = videoSrNtp_;
    srRtp = videoSrRtp_;
  }
  VoxSyncInfo info;
  Vox_CodecInst audioCodec{};
  if (source->rtcp->GetPlayoutSyncInfo(audioChannel, info) != 0 || !info.haveSenderReport ||
      source->codec->GetRecCodec(audioChannel, audioCodec) != 0 || audioCodec.plfreq <= 0)
    return std::nullopt;
  // The unsigned difference cast to signed survives timestamp wrap: playing 0x10 after a report at
  // 0xFFFFFFF0 is 32 ticks, or 4 ms at 8000 Hz.
  const int64_t audioMs = ntpToMs(info.lastSrNtp) +
                          static_cast<int64_t>(static_cast<int32_t>(info.playingRtpTimestamp - info.lastSrRtp)) *
                              1000 / audioCodec.plfreq;
  const int64_t videoMs = ntpToMs(srNtp) + static_cast<int64_t>(static_cast<int32_t>(rtpTimestamp - srRtp)) / 90;
  return videoMs - audioMs;
}

void VideoChannel::releaseWaitingPictures(bool all) {
  while (!waiting_.empty()) {
    const std::optional<int64_t> ahead = aheadOfAudioMs(waiting_.front().captureTimestamp);
    // Without a usable sync time the picture is not held; the order of the queue is kept because
    // only the front is tested.
    const bool due = all || !ahead || *ahead <= 0 || *ahead > kMaxLipSyncWaitMs ||
                     waiting_.size() > kMaxWaitingPictures;
    if (!due) return;
    renderPicture(waiting_.front());
    waiting_.pop_front();
  }
}

void VideoChannel::renderPicture(const Picture& picture) {
  {
    // Recording comes before the renderer check, so pictures are recorded even while rendering is
    // off.
    std::lock_guard lock(recorderMutex_);
    if (recorder_) recorder_->write(picture);
  }
  std::shared_ptr<RenderTarget> renderer;
  std::shared_ptr<core::CallGate> gate;
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    if (!rendering_ || !renderer_) return;
    renderer = renderer_;
    gate = rendererGate_;
    // The ticket is taken with the renderer under one lock, so a gate closed before the pass below
    // turns this picture away.
    ticket = rendererGate_->ticket();
  }
  core::GatePass pass(*gate, ticket);
  if (pass.ok()) deliverPicture(*renderer, picture);
}

}  // namespace vox::video
