// File players: WAV, raw PCM16 and AMR storage files, read ahead on a thread.
#include "core/file_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "codec/codec.h"
#include "core/audio_device.h"
#include "file/amr_file.h"
#include "file/raw_pcm.h"
#include "file/wav.h"

namespace vox::core {
namespace {

// The reader tests this mark before it reads, not while it appends, so the ring can pass it by one
// chunk: with 3199 samples queued, another 20 ms is still added whole.
constexpr size_t kReadAheadSamples = kEngineRate / 5;  // 200 ms
constexpr int kFileChunkMs = 20;

// The returned function keeps the bare stream pointer, so the stream must stay valid until stop()
// has returned.
vox::ReadFn streamReader(InStream* stream) {
  return [stream](std::span<uint8_t> out) {
    return stream->Read(out.data(), static_cast<int>(out.size()));
  };
}


}  // namespace

std::shared_ptr<FilePlayer> FilePlayer::open(InStream* stream, int format, float scale, int startMs,
                                             int stopMs, int& error) {
  error = kVoxErrNone;
  // A stop of 0 means play to the end; any other stop must lie after the start, so 500 to 500 is
  // refused.
  if (!stream || scale < 0 || startMs < 0 || stopMs < 0 || (stopMs != 0 && stopMs <= startMs)) {
    error = kVoxErrInvalidArgument;
    return nullptr;
  }
  Source source;
  int rate = 0;
  switch (format) {
    case kVoxFileFormatWav: {
      auto reader = std::make_shared<vox::WavReader>(streamReader(stream));
      vox::FileError e = reader->open();
      if (e != vox::FileError::Ok) {
        error = e == vox::FileError::ReadFailed ? kVoxErrFileRead : kVoxErrFileFormat;
        return nullptr;
      }
      rate = reader->info().sampleRate;
      int channels = reader->info().channels;
      // The reader counts samples across both channels, so a stereo read asks for twice the size,
      // averages each pair and reports n / 2. A negative result passes through unhalved.
      source = [reader, channels, stereo = std::vector<int16_t>()](std::span<int16_t> out) mutable {
        if (channels == 1) return reader->read(out);
        stereo.resize(out.size() * 2);
        int n = reader->read(stereo);
        for (int i = 0; i < n / 2; ++i) out[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
        return n < 0 ? n : n / 2;
      };
      break;
    }
    case kVoxFileFormatPcm16kHz: {
      auto reader = std::make_shared<vox::RawPcmReader>(streamReader(stream));
      rate = vox::kRawPcmSampleRate;
      source = [reader](std::span<int16_t> out) { return reader->read(out); };
      break;
    }
    case kVoxFileFormatCompressed: {
      auto reader = std::make_shared<vox::AmrFileReader>(streamReader(stream));
      vox::FileError e = reader->open();
      if (e != vox::FileError::Ok) {
        error = e == vox::FileError::UnsupportedCodec ? kVoxErrCodecNotSupported
                : e == vox::FileError::ReadFailed    ? kVoxErrFileRead
                                                     : kVoxErrFileFormat;
        return nullptr;
      }
      std::shared_ptr<vox::Codec> decoder = vox::createCodec("amr", 8000);
      if (!decoder) {
        error = kVoxErrCodecNotSupported;
        return nullptr;
      }
      rate = 8000;
      // Frames are decoded whole; what out cannot take waits in `held`.
      source = [reader, decoder, held = std::vector<int16_t>()](std::span<int16_t> out) mutable {
        // Decodes frames until the request is covered. When no frame comes, the loop breaks and
        // the remainder goes out; the call after that returns 0, which ends playback.
        while (held.size() < out.size()) {
          uint8_t frame[vox::kAmrMaxFrameBytes];
          int bytes = reader->nextFrame(frame);
          if (bytes <= 0) break;
          int16_t pcm[vox::kAmrFrameSamples];
          int n = decoder->decode(std::span<const uint8_t>(frame, static_cast<size_t>(bytes)), pcm);
          // A frame the decoder rejects is replaced by concealment, so one bad frame does not end
          // the file.
          if (n < 0) n = decoder->conceal(pcm);
          if (n > 0) held.insert(held.end(), pcm, pcm + n);
        }
        size_t n = std::min(out.size(), held.size());
        std::copy(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<int>(n);
      };
      break;
    }
    default:
      error = kVoxErrFileFormat;
      return nullptr;
  }
  // The rate later sizes the read chunk: 20 samples at 1000 Hz, 3840 at 192000 Hz. A rate under 50
  // Hz would give an empty chunk.
  if (rate < 1000 || rate > 192000) {
    error = kVoxErrFileFormat;
    return nullptr;
  }
  return std::shared_ptr<FilePlayer>(new FilePlayer(std::move(source), rate, scale, startMs, stopMs));
}

// The skip is counted before resampling and the stop after it, relative to the start. For an 8000
// Hz file played from 1000 to 3000 ms, 8000 source samples are dropped and 32000 samples at 16 kHz
// are kept. The 64-bit casts keep long offsets from overflowing.
FilePlayer::FilePlayer(Source source, int rate, float scale, int startMs, int stopMs)
    : source_(std::move(source)),
      rate_(rate),
      skipSamples_(static_cast<int64_t>(startMs) * rate / 1000),
      stopSamples_(stopMs == 0 ? 0 : static_cast<int64_t>(stopMs - startMs) * kEngineRate / 1000),
      scale_(scale) {
  bridge_.setRates(rate, kEngineRate);
}

// The reader thread uses this object's members, so it must be joined before they are destroyed.
FilePlayer::~FilePlayer() { stop(); }

// Call once per player: assigning over a thread that is still joinable terminates the program.
void FilePlayer::start() { reader_ = std::thread([this] { readLoop(); }); }

// Waits for a Read already in progress, so it can block as long as the stream does. It must not be
// called from inside that Read, since the reader would then join itself. Repeated calls are
// harmless.
void FilePlayer::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the reader cannot miss the wake-up between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

// Once started, only this thread touches the source, the bridge, the skip and the produced count,
// so they need no lock. The ring and the flags are shared with take() and stop().
void FilePlayer::readLoop() {
  std::vector<int16_t> chunk(static_cast<size_t>(rate_ * kFileChunkMs / 1000));
  std::vector<int16_t> out;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || ring_.size() < kReadAheadSamples; });
      if (stopping_) return;
    }
    int n = source_(chunk);  // the owner's Read, outside our lock
    // The start offset is reached by decoding and discarding. With 200 samples to skip and chunks
    // of 160, the first chunk goes entirely and the second loses 40 and keeps 120.
    if (n > 0 && skipSamples_ > 0) {
      int skip = static_cast<int>(std::min<int64_t>(skipSamples_, n));
      skipSamples_ -= skip;
      std::copy(chunk.begin() + skip, chunk.begin() + n, chunk.begin());
      n -= skip;
      // Without this, a fully skipped chunk would look like the end of the file below.
      if (n == 0) continue;
    }
    bool end = n <= 0;
    if (n > 0) bridge_.push(std::span<const int16_t>(chunk.data(), static_cast<size_t>(n)));
    out.resize(bridge_.available());
    bridge_.pop(out);
    std::lock_guard lock(mutex_);
    for (int16_t s : out) {
      // Checked per sample, so the stop point is exact even in the middle of a chunk.
      if (stopSamples_ != 0 && produced_ >= stopSamples_) {
        end = true;
        break;
      }
      ring_.push_back(s);
      ++produced_;
    }
    if (end) {
      // Set under the same lock as the last samples, so take() never sees the end while samples
      // are still to come.
      ended_ = true;
      changed_.notify_all();
      return;
    }
    changed_.notify_all();
  }
}

bool FilePlayer::take(int16_t* out, size_t n, bool replace, bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) {
    // The wait is capped so that a stalled stream cannot hold the tick for good; after 500 ms it
    // plays what is there.
    changed_.wait_for(lock, std::chrono::milliseconds(500),
                      [&] { return ended_ || stopping_ || ring_.size() >= n; });
  }
  if (ended_ && ring_.empty()) return false;
  size_t have = std::min(n, ring_.size());
  // With 100 of 160 samples ready, the last 60 are silence when replacing, and leave out as it was
  // when mixing.
  for (size_t i = 0; i < n; ++i) {
    float v = i < have ? ring_[i] * scale_ : 0.0f;
    out[i] = replace ? toSample(v) : toSample(out[i] + v);
  }
  ring_.erase(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(have));
  lock.unlock();
  // Room has been made, so a reader waiting at the read-ahead mark can go on.
  changed_.notify_all();
  return true;
}

bool FilePlayer::finished() const {
  std::lock_guard lock(mutex_);
  // The reader finishes ahead of playback, so the end flag alone would cut off what is still
  // queued.
  return ended_ && ring_.empty();
}

void FilePlayer::setScale(float scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

}  // namespace vox::core
