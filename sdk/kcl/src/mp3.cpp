// The libmpg123 stream and the WAV reader over it.
#include "kcl/mp3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mpg123.h>
#include <mutex>

namespace kcl::mp3 {

// ---- mpg123_istream ----

struct mpg123_istream::decoder {
  mpg123_handle* handle = nullptr;
  // Runs on each way out, including a constructor that gave up early, so the handle may be null.
  ~decoder() {
    if (handle) {
      mpg123_close(handle);
      mpg123_delete(handle);
    }
  }
};

namespace {

// libmpg123 reads through these from the bytes held by the stream; the I/O
// handle it passes back is the stream itself.
ssize_t read_bytes(void* io, void* buffer, size_t bytes);
off_t seek_bytes(void* io, off_t offset, int whence);

}  // namespace

// Reads the whole source into memory, then sets up the decoder over those bytes. Any step that
// fails returns early without throwing and leaves format_ as it was initialised; read() returns 0
// while the sample rate is 0.
mpg123_istream::mpg123_istream(const data_source& source) : decoder_(std::make_unique<decoder>()) {
  uint8_t chunk[16384];
  if (source) {
    // The min keeps the insert inside the chunk even if the source reports more bytes than it was
    // asked for.
    for (size_t n; (n = source(chunk, sizeof chunk)) > 0;) data_.insert(data_.end(), chunk, chunk + std::min(n, sizeof chunk));
  }
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  int err = MPG123_OK;
  decoder_->handle = mpg123_new(nullptr, &err);
  mpg123_handle* mh = decoder_->handle;
  if (!mh) return;
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_MONO_MIX | MPG123_QUIET, 0);
  // Clears the accepted formats so that only mono signed 16-bit is left, at each supported rate.
  // read() depends on this when it counts two bytes to a sample.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(mh, rates[i], MPG123_MONO, MPG123_ENC_SIGNED_16);
  // The callbacks must be in place before the handle is opened, because opening already reads
  // through them.
  if (mpg123_replace_reader_handle(mh, &read_bytes, &seek_bytes, nullptr) != MPG123_OK) return;
  // The decoder keeps this pointer as its I/O handle, so the stream must stay at the same address
  // while it is open.
  if (mpg123_open_handle(mh, this) != MPG123_OK) return;
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0) return;
  // Goes through all frames so that the length below is exact and not an estimate from the first
  // ones.
  mpg123_scan(mh);
  off_t samples = mpg123_length(mh);
  if (samples < 0) return;
  length_samples_ = samples;
  format_.sample_rate = static_cast<uint32_t>(rate);
  // 441000 samples at 44100 Hz give 10000 ms; multiplying first keeps the fraction of a second.
  format_.length_ms = static_cast<uint64_t>(samples) * 1000 / static_cast<uint64_t>(rate);
}

mpg123_istream::~mpg123_istream() = default;

// The position is a fraction of the length, clamped to 0 to 1, so 0.5 goes to the middle sample.
// With no known length nothing happens.
void mpg123_istream::seek(float position) {
  if (length_samples_ <= 0) return;
  double p = std::clamp(static_cast<double>(position), 0.0, 1.0);
  mpg123_seek(decoder_->handle, static_cast<off_t>(p * static_cast<double>(length_samples_)), SEEK_SET);
}

// Counts in samples, not bytes, and returns 0 both at the end and on an error.
int mpg123_istream::read(int16_t* buffer, int samples, double scale) {
  if (format_.sample_rate == 0 || samples <= 0) return 0;
  size_t done = 0;
  int rc = mpg123_read(decoder_->handle, buffer, static_cast<size_t>(samples) * 2, &done);
  if (rc != MPG123_OK && rc != MPG123_DONE && rc != MPG123_NEW_FORMAT) return 0;
  int got = static_cast<int>(done / 2);
  if (scale != 1.0) {
    for (int i = 0; i < got; ++i) {
      double v = std::round(buffer[i] * scale);
      // A sample of 30000 scaled by 1.5 is 45000 and is held at 32767; casting it unclamped would
      // not give a loud sample but an arbitrary one.
      buffer[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
  }
  return got;
}

namespace {

ssize_t read_bytes(void* io, void* buffer, size_t bytes) {
  return static_cast<mpg123_istream*>(io)->read_raw(static_cast<uint8_t*>(buffer), bytes);
}

off_t seek_bytes(void* io, off_t offset, int whence) {
  return static_cast<off_t>(static_cast<mpg123_istream*>(io)->seek_raw(offset, whence));
}

}  // namespace

long mpg123_istream::read_raw(uint8_t* buffer, size_t bytes) {
  // At the end of the data this is 0, which the decoder takes as end of file.
  size_t n = std::min(bytes, data_.size() - offset_);
  if (n == 0) return 0;  // an empty source has no buffer to copy from
  std::memcpy(buffer, data_.data() + offset_, n);
  offset_ += n;
  return static_cast<long>(n);
}

// A target from 0 up to and including the size is accepted, the size itself meaning end of data.
// Anything else returns -1 and leaves the read position where it was.
int64_t mpg123_istream::seek_raw(int64_t offset, int whence) {
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(offset_) : static_cast<int64_t>(data_.size());
  int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(data_.size())) return -1;
  offset_ = static_cast<size_t>(target);
  return target;
}

// ---- wav_reader ----

namespace {

// Writes the low byte first whatever the host's byte order, as RIFF requires: 44100 (0xAC44)
// becomes 44 AC.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The largest data chunk a RIFF header can state (its size field is 32 bits
// and includes 36 more bytes), kept even.
constexpr uint64_t kMaxDataSize = (0xffffffffULL - 36) & ~1ULL;

}  // namespace

wav_reader::wav_reader(const data_source& source, int64_t, int64_t start_ms, double scale)
    : wav_reader(std::make_shared<mpg123_istream>(source), start_ms, scale) {}

wav_reader::wav_reader(std::shared_ptr<istream> stream, int64_t start_ms, double scale)
    : scale_(scale), stream_(std::move(stream)) {
  format_record f = stream_->format();
  // 64-bit arithmetic: an hour at 44.1 kHz already overflows 32 bits.
  uint64_t rate = f.sample_rate % (1u << 28);
  uint64_t byte_rate = rate * 2;
  uint64_t length = f.length_ms;
  // States the size of the whole stream for now; the two size fields are written again below once
  // the start offset is known.
  fill_header(static_cast<uint32_t>(rate), std::min<uint64_t>(length * byte_rate / 1000 & ~1ULL, kMaxDataSize));
  uint64_t start = start_ms < 0 ? 0 : static_cast<uint64_t>(start_ms);
  // A start beyond the end is pulled back to the end, which leaves a header with no data and keeps
  // the subtraction below from wrapping.
  if (length < start) start = length;
  if (length > 0) stream_->seek(static_cast<float>(static_cast<double>(start) / static_cast<double>(length)));
  // For 10000 ms at 44100 Hz and a start of 4000 the byte rate is 88200 and the size 88200 * 6000
  // / 1000 = 529200. Clearing the lowest bit keeps whole 16-bit samples.
  data_size_ = std::min<uint64_t>(byte_rate * (length - start) / 1000 & ~1ULL, kMaxDataSize);
  put32(&header_[4], static_cast<uint32_t>(data_size_ + 36));
  put32(&header_[40], static_cast<uint32_t>(data_size_));
}

wav_reader::~wav_reader() = default;

void wav_reader::fill_header(uint32_t rate, uint64_t data_size) {
  uint8_t* h = header_.data();
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, static_cast<uint32_t>(data_size + 36));
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, 1);  // mono
  put32(h + 24, rate);
  put32(h + 28, rate * 2);
  put16(h + 32, 2);   // block align
  put16(h + 34, 16);  // bits per sample
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, static_cast<uint32_t>(data_size));
}

// Serves the header first, in pieces if the buffer is small, then the samples. position_ counts
// header bytes until the header is done and samples after that, hence its reset to 0 in between.
size_t wav_reader::read(uint8_t* buffer, size_t length) {
  size_t header_bytes = 0;
  if (!header_finished_) {
    header_bytes = std::min<uint64_t>(length, header_size - position_);
    std::memcpy(buffer, header_.data() + position_, header_bytes);
    position_ += header_bytes;
    if (position_ == header_size) {
      position_ = 0;
      header_finished_ = true;
    } else {
      return header_bytes;
    }
  }
  uint64_t wanted = (length - header_bytes) / 2;
  // Reading stops at the size stated in the header, even if the stream could deliver more.
  uint64_t left = data_size_ / 2 - position_;
  uint64_t want = std::min(wanted, left);
  uint8_t* out = buffer + header_bytes;
  uint64_t got = 0;
  while (got < want) {
    // Asking for at most 8192 samples at a time bounds the scratch buffer and keeps the count
    // within an int.
    size_t ask = static_cast<size_t>(std::min<uint64_t>(want - got, 8192));
    scratch_.resize(ask);
    int n = stream_->read(scratch_.data(), static_cast<int>(ask), scale_);
    if (n <= 0) {
      // The stream ran dry before its nominal length: silence fills the rest.
      std::memset(out + got * 2, 0, (want - got) * 2);
      got = want;
      break;
    }
    std::memcpy(out + got * 2, scratch_.data(), static_cast<size_t>(n) * 2);  // little-endian, like the file
    got += static_cast<uint64_t>(n);
  }
  position_ += got;
  return header_bytes + got * 2;
}

}  // namespace kcl::mp3
