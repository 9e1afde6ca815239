/*
 * Holds the last error of each thread, together with process-wide test knobs and counters. The
 * knobs are set through the video_knobs functions and read by the engine through the vox::video
 * ones; the counters go the other way. Both sides share one VideoKnobs object, where the failure
 * map needs the mutex and the rest are independent atomics.
 */
#include "engine/video_errors.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "vox/video_engine.h"

namespace vox::video {

namespace {

// One value per thread, so a failure on one thread does not overwrite the error another is about
// to read.
thread_local int tVideoLastError = 0;

struct VideoKnobs {
  std::mutex mutex;
  std::map<std::string, std::pair<int, int>> failures;  // operation -> (count, error)
  std::atomic<bool> camerasStopped{false};
  std::atomic<int> addedEncodeMs{0};
  std::atomic<int> channels{0};
  std::atomic<int> cameras{0};
  std::atomic<int> dropped{0};
  std::atomic<int> pending{0};
};
VideoKnobs& videoKnobs() {
  // Built on first use, and the language makes that initialization thread-safe, so no start-up
  // order matters.
  static VideoKnobs knobs;
  return knobs;
}

}  // namespace

void setVideoLastError(int error) { tVideoLastError = error; }
int videoLastError() { return tVideoLastError; }

// Each hit sets the entry's error and uses up one count: with a count of 2, two calls fail and the
// entry is then erased. A count of -1 moves away from zero, so it keeps failing until cleared.
// Without an entry the last error is left as it was.
bool videoInjectedFailure(const char* operation) {
  VideoKnobs& k = videoKnobs();
  std::lock_guard lock(k.mutex);
  auto it = k.failures.find(operation);
  if (it == k.failures.end()) return false;
  setVideoLastError(it->second.second);
  if (--it->second.first == 0) k.failures.erase(it);
  return true;
}

bool camerasStopped() { return videoKnobs().camerasStopped; }
int addedEncodeMs() { return videoKnobs().addedEncodeMs; }
void countVideoChannel(int delta) { videoKnobs().channels += delta; }
void countOpenCamera(int delta) { videoKnobs().cameras += delta; }
void countDroppedPacket() { ++videoKnobs().dropped; }
void countPendingWork(int delta) { videoKnobs().pending += delta; }

}  // namespace vox::video

namespace vox::video_knobs {

void FailOperation(const char* operation, int count, int error) {
  auto& k = vox::video::videoKnobs();
  std::lock_guard lock(k.mutex);
  // Replaces an earlier entry for the same operation; counts are not added up.
  k.failures[operation] = {count, error};
}
void ClearFailures() {
  auto& k = vox::video::videoKnobs();
  std::lock_guard lock(k.mutex);
  k.failures.clear();
}
void StopCameras(bool stopped) { vox::video::videoKnobs().camerasStopped = stopped; }
void SlowEncoding(int ms) { vox::video::videoKnobs().addedEncodeMs = ms; }
int LiveChannels() { return vox::video::videoKnobs().channels; }
int OpenCameras() { return vox::video::videoKnobs().cameras; }
int PacketsDropped() { return vox::video::videoKnobs().dropped; }
int PendingReceiveWork() { return vox::video::videoKnobs().pending; }

}  // namespace vox::video_knobs
