// The calling thread's last error, and the test knobs that make a named
// operation fail.
#pragma once

namespace vox::core {

void setLastError(int error);
int lastError();
// Sets the error and answers -1, the usual failure result.
inline int fail(int error) {
  setLastError(error);
  return -1;
}

// True when the test knobs say this call of `operation` fails; sets the
// knob's error as this thread's last error.
bool injectedFailure(const char* operation);
bool interfaceRefused(const char* subInterface);

// Counters kept for the tests.
void countEngine(int delta);
void countChannel(int delta);
void countReference(int delta);
void countDeviceOpening();

}  // namespace vox::core
