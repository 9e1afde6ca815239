// AMR-NB storage files: magic, frame sizes, frame reader.
#include "file/amr_file.h"

#include <array>
#include <cstring>

namespace vox {
namespace {

// Bytes of speech bits for frame types 0-15 (-1: reserved), ToC excluded.
constexpr std::array<int, 16> kAmrSpeechBytes = {12, 13, 15, 17, 19, 20, 26, 31, 5, -1, -1, -1, -1, -1, -1, 0};

}  // namespace

int amrFrameBytes(uint8_t toc) {
  const int speech = kAmrSpeechBytes[(toc >> 3) & 0x0F];
  return speech < 0 ? -1 : speech + 1;
}

AmrFileReader::AmrFileReader(ReadFn read) : read_(std::move(read)) {}

FileError AmrFileReader::open() {
  std::array<uint8_t, kAmrMagic.size()> head{};
  const int got = readFully(read_, head);
  if (got < 0) return error_ = FileError::ReadFailed;
  const std::string_view text(reinterpret_cast<const char*>(head.data()), static_cast<size_t>(got));
  if (text.substr(0, kIlbcMagic.size()) == kIlbcMagic) return error_ = FileError::UnsupportedCodec;
  if (static_cast<size_t>(got) < head.size()) {
    return error_ = (kAmrMagic.substr(0, text.size()) == text) ? FileError::TooShort : FileError::BadMagic;
  }
  if (text != kAmrMagic) return error_ = FileError::BadMagic;
  open_ = true;
  return error_ = FileError::Ok;
}

int AmrFileReader::nextFrame(std::span<uint8_t> out) {
  if (!open_ || error_ != FileError::Ok || out.size() < static_cast<size_t>(kAmrMaxFrameBytes)) return -1;
  const int got = readFully(read_, out.first(1));
  if (got < 0) {
    error_ = FileError::ReadFailed;
    return -1;
  }
  if (got == 0) return 0;
  const int bytes = amrFrameBytes(out[0]);
  if (bytes < 0) {
    error_ = FileError::BadFrame;
    return -1;
  }
  const int rest = readFully(read_, out.subspan(1, static_cast<size_t>(bytes - 1)));
  if (rest < 0) {
    error_ = FileError::ReadFailed;
    return -1;
  }
  if (rest != bytes - 1) {
    error_ = FileError::TooShort;
    return -1;
  }
  return bytes;
}

int countAmrFrames(std::span<const uint8_t> frames) {
  size_t at = 0;
  int count = 0;
  while (at < frames.size()) {
    const int bytes = amrFrameBytes(frames[at]);
    if (bytes < 0 || frames.size() - at < static_cast<size_t>(bytes)) return -1;
    at += static_cast<size_t>(bytes);
    ++count;
  }
  return count;
}

}  // namespace vox
