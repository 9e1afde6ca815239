// The concrete codecs behind createCodec(), one file each.
#pragma once

#include <memory>

#include "codec/codec.h"

namespace vox {

std::unique_ptr<Codec> makeG711Codec(bool ulaw);
std::unique_ptr<Codec> makeG729Codec();
// clockRate 8000 (narrow band) or 16000 (wide band); bitRate > 0.
std::unique_ptr<Codec> makeSpeexCodec(int clockRate, int bitRate);
std::unique_ptr<Codec> makeComfortNoiseCodec(int clockRate);
// bitRate picks the highest AMR-NB mode not above it (4750 at the least).
std::unique_ptr<Codec> makeAmrCodec(int bitRate);

// Whole native frames in samples, or -1 when samples is zero or not a multiple.
inline int wholeFrames(const Codec& codec, size_t samples) {
  const size_t frame = static_cast<size_t>(codec.frameSamples());
  if (samples == 0 || samples % frame != 0) return -1;
  return static_cast<int>(samples / frame);
}

}  // namespace vox
