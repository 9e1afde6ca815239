// The voice engine: channels that encode captured sound into RTP through the
// user's transport, decode received RTP into a jitter buffer and a playout
// mix, play files, send and receive DTMF, and mix conferences. Every
// operation is reached through one of nine counted sub-interfaces:
//
//   VoxVoiceEngine* e = VoxVoiceEngine::Create();
//   VoxVEBase* base = VoxVEBase::GetInterface(e);   // null when unavailable
//   base->Init(); int ch = base->CreateChannel();  ... base->Release();
//   VoxVoiceEngine::Delete(e);                      // memory stays until the last Release
//
// A failed call returns -1 (or non-zero) and sets the calling thread's
// LastError. Calls out (transport, streams, observer, DTMF callback) run on
// the engine's threads, outside its locks. Once StopSend,
// SetExternalTransport(ch, false, ..), a Stop...File... call,
// StopRTPToFileConversion, DeleteChannel, SetDTMFDetection(ch, false) or
// SetObserver(.., true) returns, no such call of that kind is in flight or
// will come. A callback may feed another channel (ReceivedRTPPacket) but must
// not reconfigure or delete its own channel.
//
// Audio runs in 10 ms ticks at 16 kHz on a real-time thread, or, while the
// process's fnd::ManualClock is installed, only when vox::StepEngines is
// called (tests/fakes/media_clock does it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vox/vox_sub_apis.h"
#include "vox/vox_types.h"

class VoxVoiceEngine {
 public:
  static VoxVoiceEngine* Create();
  // Deletes the engine; with sub-interfaces still referenced the memory stays
  // until the last Release (unless ignoreRefCounters). Nulls the pointer.
  static bool Delete(VoxVoiceEngine*& engine, bool ignoreRefCounters = false);

  // Trace lines go to the file (plain text) and/or the callback.
  static int SetTraceFilter(unsigned filter);
  static int SetTraceFile(const char* fileNameUTF8, bool addFileCounter = false);
  static int SetEncryptedTraceFile(const char* fileNameUTF8, bool addFileCounter = false);
  static int SetTraceCallback(VoxTraceCallback* callback);

 protected:
  VoxVoiceEngine() = default;
  virtual ~VoxVoiceEngine() = default;
};

namespace vox {

// One audio device as the device manager lists it. Names: "null",
// "tone:<Hz>", "wav:<path>", "memory:<name>", "sdl" or "sdl:<name>".
struct AudioDevice {
  std::string name;
  bool capture = false;
  bool isDefault = false;
};
// The fixed list, with one default per direction (the preferences'
// "VoxCaptureDevice"/"VoxRenderDevice", else "null").
std::vector<AudioDevice> ListAudioDevices();

// Memory devices: rings that tests write capture sound into and read render
// sound from, 16 kHz mono PCM16, created on first use by name.
void MemoryDeviceWrite(const std::string& name, const int16_t* samples, size_t count);
// The capture samples written and not yet taken by an engine.
size_t MemoryDeviceCaptureQueued(const std::string& name);
// Takes up to max samples rendered so far (oldest first).
std::vector<int16_t> MemoryDeviceRead(const std::string& name, size_t max = SIZE_MAX);
void MemoryDeviceReset(const std::string& name);

// Runs every live engine's 10 ms ticks up to monotonic time nowMs (manual
// clock only; the media clock calls it after moving the clock).
void StepEngines(int64_t nowMs);
// Further work StepEngines runs after the voice engines' ticks (the video
// engine's capture and timers), keyed by owner. RemoveStepListener waits for
// a listener call in flight; it must not be called from a listener.
void AddStepListener(const void* owner, std::function<void(int64_t nowMs)> listener);
void RemoveStepListener(const void* owner);

// Test knobs and counters.
namespace knobs {
// The next calls of the named operation (e.g. "StartSend") after `afterCalls`
// successful ones fail with `error`; count < 0 means every later call.
void FailOperation(const std::string& operation, int afterCalls, int error = kVoxErrInjected,
                   int count = -1);
// GetInterface of the named sub-interface ("VoxVEFile") answers null.
void FailInterface(const std::string& subInterface, bool fail = true);
void ClearFailures();
int LiveEngines();
int LiveChannels();
int InterfaceReferences();  // counted GetInterface minus Release, all engines
int DeviceOpenings();       // capture and render pairs opened (Init, ResetAudioDevice), all engines
}  // namespace knobs

}  // namespace vox
