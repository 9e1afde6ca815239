/*
 * Replaces the shared decode function with one that counts each call, may hold it back, and then
 * runs the real decoder. The knobs, the counters and the decodes share one mutex, and one
 * condition variable announces both a release and a change of the counters.
 */
#include "stalling_picture_decoder.h"

#include <algorithm>

namespace fakes {

StallingPictureDecoder::StallingPictureDecoder() {
  toolkit::PictureDecoderSeams seams;
  const auto real = toolkit::PictureDecoderSeams::defaults().decode;
  // The state is shared with the seam: a decode still running after the
  // fixture has gone finds it alive.
  seams.decode = [state = state_, real](std::span<const uint8_t> bytes, const toolkit::PictureFit& fit) {
    {
      std::unique_lock lock(state->mutex);
      ++state->handed;
      state->changed.notify_all();
      // An empty `only`, as stall() sets it, matches any picture.
      if (state->stalled && (state->only.empty() || std::ranges::equal(state->only, bytes))) {
        ++state->waiting;
        state->changed.notify_all();
        // Waiting gives up the mutex, so further decodes can be counted and release() can get in.
        state->changed.wait(lock, [&] { return !state->stalled; });
        --state->waiting;
      }
    }
    // Runs after the lock is gone, so real decodes neither block each other here nor delay the
    // counters.
    return real(bytes, fit);
  };
  toolkit::PictureDecodes::setSharedSeams(std::move(seams));
}

StallingPictureDecoder::~StallingPictureDecoder() {
  release();
  toolkit::PictureDecodes::setSharedSeams(toolkit::PictureDecoderSeams::defaults());
}

void StallingPictureDecoder::stall() { stallOnly({}); }

void StallingPictureDecoder::stallOnly(std::vector<uint8_t> picture) {
  std::lock_guard lock(state_->mutex);
  state_->stalled = true;
  state_->only = std::move(picture);
}

void StallingPictureDecoder::release() {
  std::lock_guard lock(state_->mutex);
  state_->stalled = false;
  state_->changed.notify_all();
}

size_t StallingPictureDecoder::handed() const {
  std::lock_guard lock(state_->mutex);
  return state_->handed;
}

size_t StallingPictureDecoder::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting;
}

bool StallingPictureDecoder::waitUntilWaiting(size_t n, fnd::Ms limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->waiting >= n; });
}

}  // namespace fakes
