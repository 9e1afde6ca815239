// In-memory InStream and OutStream for the engine tests, and WAV and AMR
// file bytes made from tones.
#pragma once

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "codec/codec.h"
#include "file/amr_file.h"
#include "file/wav.h"
#include "vox/voice_engine.h"

namespace voxtest {

// Serves a byte vector from front to back: each Read copies what is left, up to len, and moves
// pos_ on, so reads at the end return 0.
class MemoryInStream : public InStream {
 public:
  explicit MemoryInStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  int Read(void* buf, int len) override {
    // Counted before the lock and even when nothing is left; being atomic, it can be polled while
    // another thread reads.
    ++reads;
    std::lock_guard lock(mutex_);
    // A negative len is raised to 0 before the cast, which would otherwise turn it into a huge
    // size.
    size_t n = std::min(static_cast<size_t>(std::max(len, 0)), data_.size() - pos_);
    if (n > 0) std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  std::atomic<int> reads{0};

 private:
  std::mutex mutex_;
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

// Collects what is written. The mutex is public because data and writes are plain members: hold it
// to look at them while another thread may still write.
class MemoryOutStream : public OutStream {
 public:
  // Write answers false from the failAt-th call on (0: never).
  explicit MemoryOutStream(int failAt = 0) : failAt_(failAt) {}
  bool Write(const void* buf, int len) override {
    std::lock_guard lock(mutex);
    ++writes;
    // The failing call is counted but stores nothing: with failAt 3, data keeps the bytes of the
    // first two calls.
    if (failAt_ != 0 && writes >= failAt_) return false;
    const auto* p = static_cast<const uint8_t*>(buf);
    data.insert(data.end(), p, p + len);
    return true;
  }
  std::mutex mutex;
  std::vector<uint8_t> data;
  int writes = 0;

 private:
  int failAt_;
};

inline std::vector<uint8_t> wavBytes(const std::vector<int16_t>& pcm, int rate) {
  std::vector<uint8_t> out = vox::wavHeader(vox::WavFormat::Pcm16, rate, 1,
                                            static_cast<uint32_t>(pcm.size() * 2));
  for (int16_t s : pcm) {
    // Low byte first, as WAV wants: -2 (0xFFFE) goes out as FE FF.
    out.push_back(static_cast<uint8_t>(s & 0xFF));
    out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return out;
}

inline std::vector<uint8_t> amrBytes(const std::vector<int16_t>& pcm8k) {
  std::vector<uint8_t> out(vox::kAmrMagic.begin(), vox::kAmrMagic.end());
  auto codec = vox::createCodec("amr", 8000);
  // Only whole frames are encoded; samples left over at the end are dropped.
  for (size_t at = 0; at + vox::kAmrFrameSamples <= pcm8k.size(); at += vox::kAmrFrameSamples) {
    uint8_t frame[vox::kAmrMaxFrameBytes];
    int n = codec->encode(std::span<const int16_t>(pcm8k.data() + at, vox::kAmrFrameSamples), frame);
    if (n > 0) out.insert(out.end(), frame, frame + n);
  }
  return out;
}

inline std::vector<int16_t> pcmFromBytes(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // Undoes the byte order of wavBytes: FE FF gives 65534, which the cast turns into -2. An odd
    // last byte is ignored.
    out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}

// A WAV file on disk: interleaved samples when `channels` asks for the
// count, else mono (the left channel of stereo); empty when it is not WAV.
inline std::vector<int16_t> readWavFile(const std::filesystem::path& path, int& rate, int* channels = nullptr) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = 0;
  vox::WavReader reader([&](std::span<uint8_t> out) {
    size_t n = std::min(out.size(), bytes.size() - at);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, out.begin());
    at += n;
    return static_cast<int>(n);
  });
  // On failure rate and channels keep the caller's values.
  if (reader.open() != vox::FileError::Ok) return {};
  rate = reader.info().sampleRate;
  if (channels) *channels = reader.info().channels;
  std::vector<int16_t> pcm(reader.remainingSamples());
  int n = reader.read(pcm);
  // Cuts the buffer to what was really read; a negative result leaves it empty.
  pcm.resize(static_cast<size_t>(std::max(n, 0)));
  // Samples L0 R0 L1 R1 become L0 L1. Files with more than two channels stay interleaved even
  // without `channels`.
  if (reader.info().channels == 2 && !channels) {
    std::vector<int16_t> left;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) left.push_back(pcm[i]);
    pcm = left;
  }
  return pcm;
}

}  // namespace voxtest
