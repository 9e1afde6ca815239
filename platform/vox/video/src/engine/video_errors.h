// The calling thread's last error, injected failures and counters of the
// video engine.
#pragma once

namespace vox::video {

void setVideoLastError(int error);
int videoLastError();
inline int videoFail(int error) {
  setVideoLastError(error);
  return -1;
}
// True (with the knob's error set) when the test knobs fail this call.
bool videoInjectedFailure(const char* operation);
bool camerasStopped();
// Milliseconds the test knobs add to each picture's encoding (0 normally).
int addedEncodeMs();
void countVideoChannel(int delta);
void countOpenCamera(int delta);
void countDroppedPacket();
// Receive work queued and not yet done (packets and timer passes), all engines.
void countPendingWork(int delta);

}  // namespace vox::video
