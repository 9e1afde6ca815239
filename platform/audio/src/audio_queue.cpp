// The audio output queue, paced by fnd's clock on the creating run loop.
#include "audiosvc/audio_queue.h"

#include <algorithm>
#include <cmath>

#include "audio_sink.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"

namespace audiosvc {
namespace {

// Admits only packed, interleaved 16-bit signed PCM in mono or stereo; a stereo format must state
// 4 bytes per frame and per packet. The rate bounds also keep the division in playNext away from
// zero.
bool isPlayableFormat(const AudioStreamFormat& f) {
  return f.formatID == kAudioFormatLinearPCM && (f.formatFlags & kAudioFormatFlagIsSignedInteger) != 0 &&
         f.bitsPerChannel == 16 && (f.channelsPerFrame == 1 || f.channelsPerFrame == 2) &&
         f.bytesPerFrame == 2 * f.channelsPerFrame && f.framesPerPacket == 1 && f.bytesPerPacket == f.bytesPerFrame &&
         std::isfinite(f.sampleRate) && f.sampleRate >= 1000 && f.sampleRate <= 192000;
}

// Largest buffer the queue allocates: ten seconds of the largest frames at the highest rate.
constexpr uint32_t kMaxAudioQueueBufferBytes = 192000u * 4u * 10u;

}  // namespace

AudioQueueStatus AudioQueue::newOutput(const AudioStreamFormat& format, OutputCallback callback,
                                       std::unique_ptr<AudioQueue>* queue, const std::string& output) {
  if (!queue || !callback) return kAudioQueueInvalidParameter;
  // Emptied before the remaining checks, so an unsupported format or unopened output leaves the
  // caller with null, and a queue held there before is destroyed.
  queue->reset();
  if (!isPlayableFormat(format)) return kAudioQueueUnsupportedFormat;
  const std::string name =
      output.empty() ? fnd::UserDefaults::standard().string("AudioQueueOutputDevice").value_or("null") : output;
  std::unique_ptr<AudioSink> sink = openAudioSink(name, format.sampleRate, format.channelsPerFrame);
  if (!sink) return kAudioQueueInvalidOutput;
  queue->reset(new AudioQueue(format, std::move(callback), std::move(sink), name));
  return kAudioQueueNoError;
}

AudioQueue::AudioQueue(const AudioStreamFormat& format, OutputCallback callback, std::unique_ptr<AudioSink> sink,
                       std::string outputName)
    : format_(format),
      callback_(std::move(callback)),
      sink_(std::move(sink)),
      outputName_(std::move(outputName)),
      loop_(&fnd::RunLoop::current()),
      alive_(std::make_shared<bool>(true)) {}

// The timer's lambda holds a raw this, so the shared flag turns false first and a late firing does
// nothing.
AudioQueue::~AudioQueue() {
  *alive_ = false;
  if (timer_) timer_->invalidate();
}

AudioQueueStatus AudioQueue::allocateBuffer(uint32_t byteCapacity, AudioQueueBuffer** buffer) {
  // The upper bound works out at 7,680,000 bytes.
  if (!buffer || byteCapacity == 0 || byteCapacity > kMaxAudioQueueBufferBytes) return kAudioQueueInvalidParameter;
  auto made = std::make_unique<OwnedBuffer>();
  made->bytes.assign(byteCapacity, 0);
  made->header.audioDataBytesCapacity = byteCapacity;
  made->header.audioData = made->bytes.data();
  *buffer = &made->header;
  // Each buffer is its own heap object, so the header address given to the client stays valid as
  // the list grows.
  buffers_.push_back(std::move(made));
  return kAudioQueueNoError;
}

// Compares addresses without dereferencing the argument, so a null or foreign pointer simply
// yields null.
AudioQueue::OwnedBuffer* AudioQueue::owned(AudioQueueBuffer* buffer) {
  for (const auto& b : buffers_) {
    if (&b->header == buffer) return b.get();
  }
  return nullptr;
}

// playNext takes the playing buffer out of waiting_, so both places must be checked.
bool AudioQueue::isQueued(const OwnedBuffer* buffer) const {
  return buffer == playing_ || std::find(waiting_.begin(), waiting_.end(), buffer) != waiting_.end();
}

AudioQueueStatus AudioQueue::enqueueBuffer(AudioQueueBuffer* buffer) {
  OwnedBuffer* b = owned(buffer);
  // The client may have pointed audioData elsewhere or overstated the size.
  if (!b || b->header.audioData != b->bytes.data() || b->header.audioDataByteSize > b->bytes.size()) {
    return kAudioQueueInvalidBuffer;
  }
  // Less than one whole frame would play for no time: 3 bytes of stereo are refused, 4 are
  // accepted.
  if (b->header.audioDataByteSize < format_.bytesPerFrame) return kAudioQueueBufferEmpty;
  if (isQueued(b)) return kAudioQueueBufferInQueue;
  waiting_.push_back(b);
  if (running_ && !playing_) {
    // The queue ran dry: playing starts again from now.
    epochMs_ = fnd::Clock::monotonicMs();
    framesPlayed_ = 0;
    playNext();
  }
  return kAudioQueueNoError;
}

AudioQueueStatus AudioQueue::start() {
  // A repeated start must not move the epoch under the buffer now playing.
  if (running_) return kAudioQueueNoError;
  running_ = true;
  epochMs_ = fnd::Clock::monotonicMs();
  framesPlayed_ = 0;
  playNext();
  return kAudioQueueNoError;
}

// Drops queued buffers without calling back for them; they stay allocated and can be enqueued
// again.
AudioQueueStatus AudioQueue::stop() {
  running_ = false;
  if (timer_) timer_->invalidate();
  timer_.reset();
  waiting_.clear();
  playing_ = nullptr;
  return kAudioQueueNoError;
}

void AudioQueue::playNext() {
  if (!running_ || playing_ || waiting_.empty()) return;
  playing_ = waiting_.front();
  waiting_.pop_front();
  // Whole frames only: 10 bytes of stereo give 2 frames, and the last 2 bytes are not played.
  const size_t frames = playing_->header.audioDataByteSize / format_.bytesPerFrame;
  // The sink gets the whole buffer at once; the timer below only paces the callback and the next
  // buffer.
  sink_->write(reinterpret_cast<const int16_t*>(playing_->bytes.data()), frames);
  framesPlayed_ += frames;
  // The buffer ends when the sample clock passes its last frame.
  const auto endMs = epochMs_ + static_cast<int64_t>(std::ceil(static_cast<double>(framesPlayed_) * 1000.0 /
                                                                format_.sampleRate));
  // End times count from the epoch, so rounding does not add up: at 44100 Hz, buffers of 1024
  // frames end at 24 ms and 47 ms, not 48. A late timer shortens the next delay, down to zero.
  const int64_t delay = std::max<int64_t>(0, endMs - fnd::Clock::monotonicMs());
  std::weak_ptr<bool> alive = alive_;
  timer_ = fnd::Timer::schedule(*loop_, fnd::Ms(delay), fnd::Ms(0), [this, alive](fnd::Timer&) {
    if (auto a = alive.lock(); a && *a) finishPlaying();
  });
}

void AudioQueue::finishPlaying() {
  OwnedBuffer* done = playing_;
  // Cleared first because playNext returns while a buffer is playing, and so that the callback can
  // enqueue this same buffer again.
  playing_ = nullptr;
  timer_.reset();
  if (!done) return;
  // The next buffer plays while the client fills this one again.
  playNext();
  // Last: the callback may stop the queue or enqueue again.
  callback_(*this, done->header);
}

}  // namespace audiosvc
