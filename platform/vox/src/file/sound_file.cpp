// Shared pieces of the sound-file readers.
#include "file/sound_file.h"

#include <algorithm>
#include <memory>

namespace vox {

const char* toString(FileError error) {
  switch (error) {
    case FileError::Ok: return "ok";
    case FileError::ReadFailed: return "reading the sound data failed";
    case FileError::TooShort: return "the sound data ends inside a header";
    case FileError::NotRiff: return "not a RIFF WAVE file";
    case FileError::ChunkPastEnd: return "a WAV chunk runs past the end of the file";
    case FileError::BadFormatChunk: return "the WAV format chunk is malformed";
    case FileError::UnsupportedFormat: return "the WAV sample format is not supported";
    case FileError::NoFormatChunk: return "the WAV data chunk comes before the format chunk";
    case FileError::NoDataChunk: return "the WAV file has no data chunk";
    case FileError::BadMagic: return "not a known compressed sound file";
    case FileError::UnsupportedCodec: return "the compressed sound file's codec is not supported";
    case FileError::BadFrame: return "a compressed frame has a reserved type";
  }
  return "unknown sound file error";
}

ReadFn readFromMemory(std::span<const uint8_t> data, size_t maxChunk) {
  auto at = std::make_shared<size_t>(0);
  return [data, maxChunk, at](std::span<uint8_t> out) {
    const size_t n = std::min({out.size(), data.size() - *at, maxChunk});
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(*at), n, out.begin());
    *at += n;
    return static_cast<int>(n);
  };
}

int readFully(const ReadFn& read, std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    const int n = read(out.subspan(got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n) > out.size() - got ? out.size() - got : static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

}  // namespace vox
