// The tone player: one pair of tones per key into a two-buffer output queue.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calls/keypad_tones.h"

namespace calls {
namespace {

// Two channels of 16-bit samples: 2 times 2 bytes.
constexpr uint32_t kTonePlayerBytesPerFrame = 4;

void sayTonePlayerFailure(const char* what) {
  std::fputs(what, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

VLTonePlayer::VLTonePlayer(const std::string& output) {
  audioFormat_.sampleRate = kKeypadToneSampleRate;
  audioFormat_.formatID = audiosvc::kAudioFormatLinearPCM;
  audioFormat_.formatFlags = audiosvc::kAudioFormatFlagIsSignedInteger;
  audioFormat_.bytesPerPacket = kTonePlayerBytesPerFrame;
  audioFormat_.framesPerPacket = 1;
  audioFormat_.bytesPerFrame = kTonePlayerBytesPerFrame;
  audioFormat_.channelsPerFrame = 2;
  audioFormat_.bitsPerChannel = 16;
  // The callback runs on this thread's run loop, so it never overlaps playForKey or stop.
  if (audiosvc::AudioQueue::newOutput(
          audioFormat_, [this](audiosvc::AudioQueue&, audiosvc::AudioQueueBuffer& b) { fillBuffer(b); }, &queue_,
          output) != audiosvc::kAudioQueueNoError) {
    sayTonePlayerFailure("AudioQueueNewOutput error");
    return;
  }
  // Room for exactly the frames fillBuffer writes; the two sizes must change together.
  const uint32_t bytes = audioFormat_.bytesPerFrame * kKeypadToneBufferFrames;
  if (queue_->allocateBuffer(bytes, &buffer1_) != audiosvc::kAudioQueueNoError) {
    sayTonePlayerFailure("AudioQueueAllocateBuffer 1 error");
  }
  if (queue_->allocateBuffer(bytes, &buffer2_) != audiosvc::kAudioQueueNoError) {
    sayTonePlayerFailure("AudioQueueAllocateBuffer 2 error");
  }
}

VLTonePlayer::~VLTonePlayer() = default;  // the queue is disposed of at once

// A later call for the same key replaces its tones; a null array is ignored and leaves the earlier
// one in place.
void VLTonePlayer::addTones(std::shared_ptr<VLToneArray> tones, const std::string& key) {
  if (tones) tones_[key] = std::move(tones);
}

// NaN needs its own case because std::clamp would pass it through. A volume of 1.5 becomes 1, and
// buffers already filled keep the old volume.
void VLTonePlayer::setVolume(float volume) { volume_ = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f); }

void VLTonePlayer::stopQueue() {
  if (queue_) queue_->stop();
  playing_ = false;
  currentTone_.reset();
}

// Restarts the queue for the new key. currentTone_ must be set before the buffers are filled,
// since fillBuffer mixes from it; an unknown key leaves it null and plays silence.
void VLTonePlayer::playForKey(const std::string& key) {
  if (playing_) stopQueue();
  auto it = tones_.find(key);
  currentTone_ = it == tones_.end() ? nullptr : it->second;
  for (audiosvc::AudioQueueBuffer* b : {buffer1_, buffer2_}) {
    if (b) fillBuffer(*b);
  }
  if (!queue_ || queue_->start() != audiosvc::kAudioQueueNoError) {
    sayTonePlayerFailure("AudioQueueStart error");
    return;
  }
  playing_ = true;
}

void VLTonePlayer::stop(const std::string& key) {
  auto it = tones_.find(key);
  const std::shared_ptr<VLToneArray> keys = it == tones_.end() ? nullptr : it->second;
  // Compares the key's tones with those now playing, so a delayed stop for one key does not cut
  // off another key pressed in the meantime.
  if (keys == currentTone_) stopQueue();
}

// Fills the buffer and puts it back in the queue. As each played buffer returns here, the sound
// goes on until stopQueue; the tones keep their position between calls, so one buffer continues
// where the last ended.
void VLTonePlayer::fillBuffer(audiosvc::AudioQueueBuffer& buffer) {
  fillKeypadToneFrames(currentTone_.get(), volume_, static_cast<int16_t*>(buffer.audioData), kKeypadToneBufferFrames);
  buffer.audioDataByteSize = kKeypadToneBufferFrames * audioFormat_.bytesPerFrame;
  if (queue_) queue_->enqueueBuffer(&buffer);
}

}  // namespace calls
