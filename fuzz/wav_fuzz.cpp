// libFuzzer entry: sound files (WAV, AMR storage, raw PCM) read through pulls
// of a size the first byte picks.
#include <cstdint>
#include <span>
#include <vector>

#include "file/amr_file.h"
#include "file/raw_pcm.h"
#include "file/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const std::span<const uint8_t> file(data + 1, size - 1);
  std::vector<int16_t> pcm(1000);

  vox::WavReader wav(vox::readFromMemory(file, chunk));
  if (wav.open() == vox::FileError::Ok) {
    while (wav.read(pcm) > 0) {
    }
  }
  vox::AmrFileReader amr(vox::readFromMemory(file, chunk));
  if (amr.open() == vox::FileError::Ok) {
    std::vector<uint8_t> frame(vox::kAmrMaxFrameBytes);
    while (amr.nextFrame(frame) > 0) {
    }
  }
  vox::RawPcmReader raw(vox::readFromMemory(file, chunk));
  while (raw.read(pcm) > 0) {
  }
  return 0;
}
