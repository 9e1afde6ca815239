// WAV (RIFF WAVE) sound files: a reader that pulls through a ReadFn and a
// writer to a file on disk. Formats: PCM16 (1), A-law (6) and mu-law (7),
// mono or stereo. Every chunk size is checked against the RIFF size and the
// data actually there; a file that does not add up is refused with a
// FileError, never half-read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "file/sound_file.h"

namespace vox {

enum class WavFormat : uint16_t { Pcm16 = 1, Alaw = 6, Mulaw = 7 };

struct WavInfo {
  WavFormat format = WavFormat::Pcm16;
  int sampleRate = 0;
  int channels = 0;
  int bytesPerSample = 0;     // 2 for PCM16, 1 for G.711
  uint32_t dataBytes = 0;     // as the data chunk declares (clamped to the RIFF size)
};

class WavReader {
 public:
  // Largest "fmt " chunk accepted. Other chunks before "data" are skipped
  // whatever their size (read through, so the cost stays linear).
  static constexpr uint32_t kMaxFormatChunk = 1024;

  explicit WavReader(ReadFn read);

  // Reads the headers up to the first sample. Call once, before read().
  // A RIFF or data size of 0xFFFFFFFF (written by a streaming writer that
  // could not go back) means "up to the end of the data".
  FileError open();
  const WavInfo& info() const { return info_; }

  // Reads up to out.size() samples (interleaved when stereo), decoded to
  // PCM16. Returns the samples read, 0 at the end of the data chunk or of
  // the data, or -1 when the pull failed or open() did not succeed. A sample
  // cut off by the end of the data is dropped.
  int read(std::span<int16_t> out);
  // Samples left in the data chunk.
  uint32_t remainingSamples() const;

 private:
  FileError parseFormat(std::span<const uint8_t> chunk);

  FileError skip(uint32_t bytes);

  ReadFn read_;
  WavInfo info_;
  bool open_ = false;
  bool dataToEnd_ = false;
  uint32_t remainingBytes_ = 0;
  std::vector<uint8_t> buffer_;
};

// The 44-byte (PCM16) or 58-byte (G.711: 18-byte "fmt " plus "fact") header
// of a file with dataBytes of samples.
std::vector<uint8_t> wavHeader(WavFormat format, int sampleRate, int channels, uint32_t dataBytes);

// Writes a WAV file on disk; the sizes in the header are set by close() (and
// by the destructor, which closes).
class WavFileWriter {
 public:
  WavFileWriter() = default;
  ~WavFileWriter();
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;

  // Creates (or truncates) path. False when it cannot be created or the
  // arguments are not a supported format (rate 1..192000, 1 or 2 channels).
  bool open(const std::string& path, WavFormat format, int sampleRate, int channels = 1);
  // Appends PCM16 samples (interleaved when stereo), encoded to the format.
  bool write(std::span<const int16_t> samples);
  // Finishes the header. Safe to call twice.
  bool close();
  // Writes the header for what has been written so far and flushes, so the
  // file reads as a whole WAV even if close() never runs.
  bool updateHeader();
  bool isOpen() const { return file_ != nullptr; }
  uint32_t dataBytes() const { return dataBytes_; }

 private:
  std::FILE* file_ = nullptr;
  WavFormat format_ = WavFormat::Pcm16;
  int sampleRate_ = 0;
  int channels_ = 0;
  uint32_t dataBytes_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace vox
