// RateBridge: resampler plus a FIFO.
#include "core/rate_bridge.h"

#include <algorithm>

namespace vox::core {

void RateBridge::setRates(int inRate, int outRate) {
  if (inRate == inRate_ && outRate == outRate_) return;
  inRate_ = inRate;
  outRate_ = outRate;
  // Equal rates need no resampler; push sees the null pointer and copies its input straight into
  // the FIFO.
  resampler_ = inRate == outRate ? nullptr : std::make_unique<vox::Resampler>(inRate, outRate);
  // Samples still queued were made for the old output rate, so they cannot be mixed with new ones.
  fifo_.clear();
}

void RateBridge::push(std::span<const int16_t> in) {
  if (!resampler_) {
    fifo_.insert(fifo_.end(), in.begin(), in.end());
    return;
  }
  scratch_.resize(static_cast<size_t>(resampler_->outputSamples(static_cast<int>(in.size()))) + 16);
  int n = resampler_->process(in, scratch_);
  if (n > 0) fifo_.insert(fifo_.end(), scratch_.begin(), scratch_.begin() + n);
}

bool RateBridge::pop(std::span<int16_t> out) {
  size_t n = std::min(out.size(), fifo_.size());
  std::copy(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
  fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(n));
  // With 100 samples queued and 160 asked for, the 100 are used up, the last 60 become zeros and
  // the answer is false.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), int16_t{0});
  return n == out.size();
}

void RateBridge::reset() {
  fifo_.clear();
  if (resampler_) resampler_->reset();
}

}  // namespace vox::core
