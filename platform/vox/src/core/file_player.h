// A sound file the engine plays: the header is read on the caller's thread
// (a bad file is refused at start), the rest by a reader thread that keeps
// about 200 ms decoded ahead at 16 kHz, so a slow InStream stalls no tick.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "core/rate_bridge.h"
#include "vox/vox_types.h"

namespace vox::core {

class FilePlayer {
 public:
  // Null with `error` set when the format is unknown or the header is bad.
  static std::shared_ptr<FilePlayer> open(InStream* stream, int format, float scale, int startMs,
                                          int stopMs, int& error);
  ~FilePlayer();
  FilePlayer(const FilePlayer&) = delete;
  FilePlayer& operator=(const FilePlayer&) = delete;

  void start();
  // Ends the reader; no Read is in flight or will come once it returns.
  void stop();

  // Adds (or, with replace, writes) the next n samples times the scale into
  // out. `wait`: on the manual clock the tick waits for the reader rather
  // than play a gap. False once the file has ended and played out.
  bool take(int16_t* out, size_t n, bool replace, bool wait);
  bool finished() const;
  void setScale(float scale);
  bool mixWithMic = false;

 private:
  // Decodes up to out.size() samples at the source rate, mono; 0 at the end, -1 on failure.
  using Source = std::function<int(std::span<int16_t> out)>;
  FilePlayer(Source source, int rate, float scale, int startMs, int stopMs);
  void readLoop();

  Source source_;
  int rate_;
  RateBridge bridge_;
  int64_t skipSamples_;   // at the source rate
  int64_t stopSamples_;   // at 16 kHz, 0 = no stop point
  int64_t produced_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int16_t> ring_;
  bool ended_ = false;
  bool stopping_ = false;
  float scale_;
  std::thread reader_;
};

}  // namespace vox::core
