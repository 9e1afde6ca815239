// The fields every codec record of the video path names alike (the wrapper's,
// the kit's and the C interface's): rates, size, frame rate, quality, the
// codec-specific mode and the configuration parameters. The payload type and
// the name are spelt differently in each and are copied by their callers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cv::KCoreVideo {

// Copies the shared fields; exactly configParameterSize parameter bytes, cut
// to what the destination holds, the rest of its parameters zero.
template <class From, class To>
void copy_codec_fields(const From& in, To& out) {
  out.bitRate = in.bitRate;
  out.maxBitRate = in.maxBitRate;
  out.frameRate = in.frameRate;
  out.height = in.height;
  out.width = in.width;
  out.quality = in.quality;
  out.codecSpecific = in.codecSpecific;
  const size_t size = std::min({static_cast<size_t>(in.configParameterSize), sizeof in.configParameters,
                                sizeof out.configParameters});
  out.configParameterSize = static_cast<uint8_t>(size);
  std::memset(out.configParameters, 0, sizeof out.configParameters);
  std::memcpy(out.configParameters, in.configParameters, size);
}

// Copies a name into a fixed field, cut to leave room for the terminating NUL.
template <size_t N, size_t M>
void copy_codec_name(char (&to)[N], const char (&from)[M]) {
  std::memset(to, 0, N);
  std::memcpy(to, from, strnlen(from, std::min(N - 1, M)));
}

}  // namespace cv::KCoreVideo
