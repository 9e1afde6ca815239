// WAV reader and writer.
#include "vox/wav_bytes.h"
#include "file/wav.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/codec.h"

namespace vox {
namespace {

constexpr uint32_t kWavUnknownSize = 0xFFFFFFFFu;
constexpr uint16_t kWavExtensible = 0xFFFE;

uint16_t wavLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t wavLe32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
void putWavLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void putWavLe32(std::vector<uint8_t>& out, uint32_t v) {
  putWavLe16(out, static_cast<uint16_t>(v));
  putWavLe16(out, static_cast<uint16_t>(v >> 16));
}
void putWavTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
bool isWavTag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

bool wavFormatArgsOk(WavFormat format, int sampleRate, int channels) {
  const bool known = format == WavFormat::Pcm16 || format == WavFormat::Alaw || format == WavFormat::Mulaw;
  return known && sampleRate >= 1 && sampleRate <= 192000 && (channels == 1 || channels == 2);
}

}  // namespace

WavReader::WavReader(ReadFn read) : read_(std::move(read)) {}

FileError WavReader::skip(uint32_t bytes) {
  std::array<uint8_t, 4096> sink{};
  while (bytes > 0) {
    const uint32_t step = std::min<uint32_t>(bytes, sink.size());
    const int got = readFully(read_, std::span(sink).first(step));
    if (got < 0) return FileError::ReadFailed;
    if (static_cast<uint32_t>(got) < step) return FileError::TooShort;
    bytes -= step;
  }
  return FileError::Ok;
}

FileError WavReader::parseFormat(std::span<const uint8_t> chunk) {
  uint16_t tag = wavLe16(chunk.data());
  const uint16_t channels = wavLe16(chunk.data() + 2);
  const uint32_t rate = wavLe32(chunk.data() + 4);
  const uint16_t blockAlign = wavLe16(chunk.data() + 12);
  const uint16_t bits = wavLe16(chunk.data() + 14);
  if (tag == kWavExtensible) {
    // WAVE_FORMAT_EXTENSIBLE: the real tag opens the sub-format GUID.
    if (chunk.size() < 40) return FileError::BadFormatChunk;
    tag = wavLe16(chunk.data() + 24);
  }
  int bytesPerSample = 0;
  if (tag == static_cast<uint16_t>(WavFormat::Pcm16) && bits == 16) {
    bytesPerSample = 2;
  } else if ((tag == static_cast<uint16_t>(WavFormat::Alaw) || tag == static_cast<uint16_t>(WavFormat::Mulaw)) && bits == 8) {
    bytesPerSample = 1;
  } else {
    return FileError::UnsupportedFormat;
  }
  if (channels < 1 || channels > 2 || rate < 1 || rate > 192000) return FileError::UnsupportedFormat;
  if (blockAlign != channels * bytesPerSample) return FileError::BadFormatChunk;
  info_.format = static_cast<WavFormat>(tag);
  info_.channels = channels;
  info_.sampleRate = static_cast<int>(rate);
  info_.bytesPerSample = bytesPerSample;
  return FileError::Ok;
}

FileError WavReader::open() {
  if (open_) return FileError::Ok;
  std::array<uint8_t, 12> riff{};
  const int got = readFully(read_, riff);
  if (got < 0) return FileError::ReadFailed;
  if (got < 12) return FileError::TooShort;
  if (!isWavTag(riff.data(), "RIFF") || !isWavTag(riff.data() + 8, "WAVE")) return FileError::NotRiff;
  const uint32_t riffSize = wavLe32(riff.data() + 4);
  const bool riffKnown = riffSize != kWavUnknownSize;
  if (riffKnown && riffSize < 4) return FileError::ChunkPastEnd;
  uint64_t riffLeft = riffKnown ? riffSize - 4 : UINT64_MAX;
  bool haveFormat = false;
  for (;;) {
    std::array<uint8_t, 8> head{};
    const int n = readFully(read_, head);
    if (n < 0) return FileError::ReadFailed;
    if (n == 0) return FileError::NoDataChunk;
    if (n < 8) return FileError::TooShort;
    const uint32_t size = wavLe32(head.data() + 4);
    const bool isData = isWavTag(head.data(), "data");
    const bool sizeToEnd = isData && size == kWavUnknownSize;
    if (riffKnown && (riffLeft < 8 || (!sizeToEnd && size > riffLeft - 8))) return FileError::ChunkPastEnd;
    if (isData) {
      if (!haveFormat) return FileError::NoFormatChunk;
      dataToEnd_ = sizeToEnd;
      remainingBytes_ = sizeToEnd ? kWavUnknownSize : size;
      info_.dataBytes = remainingBytes_;
      open_ = true;
      buffer_.reserve(4096);
      return FileError::Ok;
    }
    // Chunks are padded to an even length.
    const uint64_t padded = uint64_t{size} + (size & 1);
    if (riffKnown) riffLeft -= 8 + std::min<uint64_t>(padded, riffLeft - 8);
    if (isWavTag(head.data(), "fmt ")) {
      if (size < 16 || size > kMaxFormatChunk) return FileError::BadFormatChunk;
      std::array<uint8_t, kMaxFormatChunk> body{};
      const int b = readFully(read_, std::span(body).first(size));
      if (b < 0) return FileError::ReadFailed;
      if (static_cast<uint32_t>(b) < size) return FileError::TooShort;
      const FileError e = parseFormat(std::span(body).first(size));
      if (e != FileError::Ok) return e;
      haveFormat = true;
      if ((size & 1) != 0) {
        const FileError pad = skip(1);
        if (pad != FileError::Ok) return pad;
      }
      continue;
    }
    const FileError e = skip(static_cast<uint32_t>(std::min<uint64_t>(padded, UINT32_MAX)));
    if (e != FileError::Ok) return e;
  }
}

uint32_t WavReader::remainingSamples() const {
  return info_.bytesPerSample == 0 ? 0 : remainingBytes_ / static_cast<uint32_t>(info_.bytesPerSample);
}

int WavReader::read(std::span<int16_t> out) {
  if (!open_) return -1;
  const size_t bps = static_cast<size_t>(info_.bytesPerSample);
  const size_t samples = std::min<size_t>(out.size(), remainingBytes_ / bps);
  if (samples == 0) return 0;
  if (buffer_.size() < samples * bps) buffer_.resize(samples * bps);
  const int got = readFully(read_, std::span(buffer_).first(samples * bps));
  if (got < 0) return -1;
  const size_t whole = static_cast<size_t>(got) / bps;
  if (static_cast<size_t>(got) < samples * bps) {
    remainingBytes_ = 0;   // the data ended before its chunk did
  } else if (!dataToEnd_) {
    remainingBytes_ -= static_cast<uint32_t>(got);
  }
  for (size_t i = 0; i < whole; ++i) {
    switch (info_.format) {
      case WavFormat::Pcm16: out[i] = static_cast<int16_t>(wavLe16(buffer_.data() + 2 * i)); break;
      case WavFormat::Alaw: out[i] = alawToLinear(buffer_[i]); break;
      case WavFormat::Mulaw: out[i] = ulawToLinear(buffer_[i]); break;
    }
  }
  return static_cast<int>(whole);
}

std::vector<uint8_t> pcm16WavBytes(int sampleRate, int channels, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out =
      wavHeader(WavFormat::Pcm16, sampleRate, channels, static_cast<uint32_t>(samples.size() * 2));
  out.reserve(out.size() + samples.size() * 2);
  for (const int16_t sample : samples) {
    const auto bits = static_cast<uint16_t>(sample);
    out.push_back(static_cast<uint8_t>(bits & 0xff));
    out.push_back(static_cast<uint8_t>(bits >> 8));
  }
  return out;
}

std::vector<uint8_t> wavHeader(WavFormat format, int sampleRate, int channels, uint32_t dataBytes) {
  const bool pcm = format == WavFormat::Pcm16;
  const uint16_t bytesPerSample = pcm ? 2 : 1;
  const auto blockAlign = static_cast<uint16_t>(channels * bytesPerSample);
  const uint32_t pad = dataBytes & 1;
  const uint32_t headerAfterRiff = pcm ? 36 : 50;   // from "WAVE" to the data size field, inclusive
  std::vector<uint8_t> out;
  out.reserve(58);
  putWavTag(out, "RIFF");
  putWavLe32(out, dataBytes == kWavUnknownSize ? kWavUnknownSize : headerAfterRiff + dataBytes + pad);
  putWavTag(out, "WAVE");
  putWavTag(out, "fmt ");
  putWavLe32(out, pcm ? 16 : 18);
  putWavLe16(out, static_cast<uint16_t>(format));
  putWavLe16(out, static_cast<uint16_t>(channels));
  putWavLe32(out, static_cast<uint32_t>(sampleRate));
  putWavLe32(out, static_cast<uint32_t>(sampleRate) * blockAlign);
  putWavLe16(out, blockAlign);
  putWavLe16(out, static_cast<uint16_t>(bytesPerSample * 8));
  if (!pcm) {
    putWavLe16(out, 0);   // no extra format bytes
    putWavTag(out, "fact");
    putWavLe32(out, 4);
    putWavLe32(out, dataBytes == kWavUnknownSize ? 0 : dataBytes / static_cast<uint32_t>(channels));
  }
  putWavTag(out, "data");
  putWavLe32(out, dataBytes);
  return out;
}

WavFileWriter::~WavFileWriter() { close(); }

bool WavFileWriter::open(const std::string& path, WavFormat format, int sampleRate, int channels) {
  close();
  if (!wavFormatArgsOk(format, sampleRate, channels)) return false;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  format_ = format;
  sampleRate_ = sampleRate;
  channels_ = channels;
  dataBytes_ = 0;
  const std::vector<uint8_t> header = wavHeader(format, sampleRate, channels, 0);
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

bool WavFileWriter::write(std::span<const int16_t> samples) {
  if (file_ == nullptr) return false;
  const size_t bytes = samples.size() * (format_ == WavFormat::Pcm16 ? 2 : 1);
  if (uint64_t{dataBytes_} + bytes > 0xFFFFFF00u) return false;   // RIFF sizes are 32 bits
  scratch_.resize(bytes);
  for (size_t i = 0; i < samples.size(); ++i) {
    switch (format_) {
      case WavFormat::Pcm16:
        scratch_[2 * i] = static_cast<uint8_t>(samples[i]);
        scratch_[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
        break;
      case WavFormat::Alaw: scratch_[i] = linearToAlaw(samples[i]); break;
      case WavFormat::Mulaw: scratch_[i] = linearToUlaw(samples[i]); break;
    }
  }
  if (std::fwrite(scratch_.data(), 1, bytes, file_) != bytes) return false;
  dataBytes_ += static_cast<uint32_t>(bytes);
  return true;
}

bool WavFileWriter::updateHeader() {
  if (file_ == nullptr) return false;
  // An odd data length is only ever left by the 8-bit formats; their header
  // waits for close(), which pads the data.
  if ((dataBytes_ & 1) != 0) return true;
  const std::vector<uint8_t> header = wavHeader(format_, sampleRate_, channels_, dataBytes_);
  const long end = std::ftell(file_);
  return end >= 0 && std::fseek(file_, 0, SEEK_SET) == 0 &&
         std::fwrite(header.data(), 1, header.size(), file_) == header.size() && std::fseek(file_, end, SEEK_SET) == 0 &&
         std::fflush(file_) == 0;
}

bool WavFileWriter::close() {
  if (file_ == nullptr) return true;
  bool ok = true;
  if ((dataBytes_ & 1) != 0) ok = std::fputc(0, file_) != EOF;
  const std::vector<uint8_t> header = wavHeader(format_, sampleRate_, channels_, dataBytes_);
  ok = ok && std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(header.data(), 1, header.size(), file_) == header.size();
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  return ok;
}

}  // namespace vox
