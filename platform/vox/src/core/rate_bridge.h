// A sample stream carried between two rates: input goes in as it comes,
// output comes out in exact block sizes (zeros while the resampler's delay
// or a short input leaves too few samples).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/resampler.h"

namespace vox::core {

class RateBridge {
 public:
  // Keeps the state when the rates are unchanged.
  void setRates(int inRate, int outRate);
  int inRate() const { return inRate_; }
  int outRate() const { return outRate_; }
  void push(std::span<const int16_t> in);
  size_t available() const { return fifo_.size(); }
  // Fills out; false when it had to pad with zeros.
  bool pop(std::span<int16_t> out);
  void reset();

 private:
  int inRate_ = 0;
  int outRate_ = 0;
  std::unique_ptr<vox::Resampler> resampler_;
  std::vector<int16_t> fifo_;
  std::vector<int16_t> scratch_;
};

}  // namespace vox::core
