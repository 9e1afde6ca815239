// Per-thread last error, error names and the test knobs.
#include "core/last_error.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "vox/voice_engine.h"

namespace vox::core {
namespace {

// Each thread sees only its own errors, so the code must be read on the thread whose call failed.
// Nothing here resets it on success.
thread_local int tlsLastError = 0;

// One armed failure: the first afterCalls calls pass, then count calls fail; a negative count
// fails without limit.
struct OperationFailure {
  int afterCalls = 0;
  int error = kVoxErrInjected;
  int count = -1;
  int calls = 0;
};

struct Knobs {
  std::mutex mutex;
  std::map<std::string, OperationFailure> failures;
  std::set<std::string> refusedInterfaces;
  // Lets the checks return without taking the mutex while nothing has been armed.
  std::atomic<bool> any{false};
};

Knobs& knobTable() {
  static Knobs* k = new Knobs;  // never destroyed: engines may outlive statics
  return *k;
}

std::atomic<int> liveEngineCount{0};
std::atomic<int> liveChannelCount{0};
std::atomic<int> referenceCount{0};
std::atomic<int> deviceOpeningCount{0};

}  // namespace

void setLastError(int error) { tlsLastError = error; }
int lastError() { return tlsLastError; }

// Counts the call and decides whether it fails, leaving the error for the caller's thread. With
// afterCalls 2 and count 1, calls one and two pass, the third fails and later ones pass again.
bool injectedFailure(const char* operation) {
  Knobs& k = knobTable();
  if (!k.any.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(k.mutex);
  auto it = k.failures.find(operation);
  if (it == k.failures.end()) return false;
  OperationFailure& f = it->second;
  // The count goes up even on calls that pass; that is how the threshold is reached.
  if (f.calls++ < f.afterCalls) return false;
  // A used-up entry stays in the table and lets calls through until it is replaced or cleared.
  if (f.count == 0) return false;
  if (f.count > 0) --f.count;
  setLastError(f.error);
  return true;
}

// Unlike injectedFailure, this sets no last error.
bool interfaceRefused(const char* subInterface) {
  Knobs& k = knobTable();
  if (!k.any.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(k.mutex);
  return k.refusedInterfaces.count(subInterface) != 0;
}

void countEngine(int delta) { liveEngineCount += delta; }
void countChannel(int delta) { liveChannelCount += delta; }
void countReference(int delta) { referenceCount += delta; }
void countDeviceOpening() { ++deviceOpeningCount; }

}  // namespace vox::core

namespace vox::knobs {

void FailOperation(const std::string& operation, int afterCalls, int error, int count) {
  auto& k = core::knobTable();
  std::lock_guard lock(k.mutex);
  // Arming an operation again replaces its entry and restarts its call count from 0.
  k.failures[operation] = core::OperationFailure{afterCalls, error, count, 0};
  // Set after the entry is stored and with the lock held, so a thread that sees the flag also
  // finds the entry once it gets the lock.
  k.any = true;
}

void FailInterface(const std::string& subInterface, bool fail) {
  auto& k = core::knobTable();
  std::lock_guard lock(k.mutex);
  if (fail) {
    k.refusedInterfaces.insert(subInterface);
    k.any = true;
  } else {
    // The flag stays up because other failures may still be armed; a leftover flag costs only a
    // lookup.
    k.refusedInterfaces.erase(subInterface);
  }
}

// Disarms operations and interfaces together; the live counts are not reset.
void ClearFailures() {
  auto& k = core::knobTable();
  std::lock_guard lock(k.mutex);
  k.failures.clear();
  k.refusedInterfaces.clear();
  k.any = false;
}

int LiveEngines() { return core::liveEngineCount.load(); }
int LiveChannels() { return core::liveChannelCount.load(); }
int InterfaceReferences() { return core::referenceCount.load(); }
int DeviceOpenings() { return core::deviceOpeningCount.load(); }

}  // namespace vox::knobs

// The names are string literals, so callers must not free them, and an unlisted code still gets
// text rather than null.
const char* VoxErrorName(int error) {
  switch (error) {
    case kVoxErrNone: return "no error";
    case kVoxErrNotInitialized: return "engine not initialised";
    case kVoxErrInvalidChannel: return "invalid channel";
    case kVoxErrInvalidArgument: return "invalid argument";
    case kVoxErrCodecNotSupported: return "codec not supported";
    case kVoxErrNoTransport: return "no external transport";
    case kVoxErrFileFormat: return "file format not supported";
    case kVoxErrFileRead: return "file read failed";
    case kVoxErrFileWrite: return "file write failed";
    case kVoxErrDevice: return "audio device failed";
    case kVoxErrAlreadyPlaying: return "already playing";
    case kVoxErrNotPlaying: return "not playing";
    case kVoxErrConversionNotReady: return "conversion not initialised";
    case kVoxErrAlreadyInitialized: return "already initialised";
    case kVoxErrNoCodec: return "no codec set";
    case kVoxErrInjected: return "injected failure";
    case kVoxErrPacketTimeout: return "packet time-out";
    default: return "unknown error";
  }
}
