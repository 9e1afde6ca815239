// MP3 input for sound-file playback: a decoded-audio stream over MP3 data
// (mono, 16-bit) and a reader that presents such a stream as a WAV file - a
// 44-byte RIFF header followed by mono 16-bit PCM - from a start position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kcl::mp3 {

// Samples are mono, 16-bit.
struct format_record {
  uint32_t sample_rate = 0;  // Hz
  uint64_t length_ms = 0;    // the whole stream
};

class istream {
 public:
  virtual ~istream() = default;
  // Moves to a position given as a fraction (0 to 1) of the whole stream.
  virtual void seek(float position) = 0;
  // Up to `samples` samples scaled by `scale`; the number delivered (0 at the end).
  virtual int read(int16_t* buffer, int samples, double scale) = 0;
  virtual format_record format() const = 0;
};

// Supplies MP3 bytes: fills the buffer with up to `bytes` bytes and returns
// how many it placed, 0 at the end.
using data_source = std::function<size_t(uint8_t* buffer, size_t bytes)>;

// This platform's stream: libmpg123 decoding the whole source (read at
// construction), stereo mixed down to mono. Data that does not decode gives
// an empty stream (rate and length 0).
class mpg123_istream : public istream {
 public:
  explicit mpg123_istream(const data_source& source);
  ~mpg123_istream() override;
  mpg123_istream(const mpg123_istream&) = delete;
  mpg123_istream& operator=(const mpg123_istream&) = delete;

  void seek(float position) override;
  int read(int16_t* buffer, int samples, double scale) override;
  format_record format() const override { return format_; }

  // The decoder's I/O over the bytes read at construction.
  long read_raw(uint8_t* buffer, size_t bytes);
  int64_t seek_raw(int64_t offset, int whence);

  struct decoder;

 private:
  std::vector<uint8_t> data_;
  size_t offset_ = 0;  // read position of the decoder in data_
  std::unique_ptr<decoder> decoder_;
  format_record format_;
  int64_t length_samples_ = 0;
};

class wav_reader {
 public:
  static constexpr size_t header_size = 44;

  // Decodes `source` with this platform's stream. The byte length is not used.
  wav_reader(const data_source& source, int64_t byte_length, int64_t start_ms, double scale);
  // Over any stream.
  wav_reader(std::shared_ptr<istream> stream, int64_t start_ms, double scale);
  ~wav_reader();

  // Writes up to `length` bytes: the rest of the header first, then samples;
  // where the stream runs dry, zero samples up to the data size. Returns the
  // bytes placed (0 once everything is out).
  size_t read(uint8_t* buffer, size_t length);

  const std::array<uint8_t, header_size>& header() const { return header_; }
  // The stream's format: its sampling rate and its whole length in ms.
  format_record format() const { return stream_->format(); }
  // Bytes of PCM after the header (what the header's data chunk says).
  uint64_t data_size() const { return data_size_; }

 private:
  void fill_header(uint32_t rate, uint64_t data_size);

  double scale_;
  std::array<uint8_t, header_size> header_{};
  std::shared_ptr<istream> stream_;
  uint64_t position_ = 0;  // header bytes until the header is out, then samples
  bool header_finished_ = false;
  uint64_t data_size_ = 0;
  std::vector<int16_t> scratch_;  // samples on their way to a byte buffer of any alignment
};

}  // namespace kcl::mp3
