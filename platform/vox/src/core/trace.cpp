// Trace file and callback shared by every engine of the process.
#include "core/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "fnd/clock.h"
#include "vox/voice_engine.h"

namespace vox::core {
namespace {

// The mutex guards the other three fields; the functions below take it before they touch them.
struct TraceSink {
  std::mutex mutex;
  FILE* file = nullptr;
  VoxTraceCallback* callback = nullptr;
  unsigned filter = 0xFFFF;
};
TraceSink& sink() {
  static TraceSink* s = new TraceSink;  // engines may outlive statics
  return *s;
}

int openTraceFile(const char* path) {
  TraceSink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.file) std::fclose(s.file);
  // Cleared before the path is looked at, so an empty path just switches the file off and a failed
  // open leaves no closed handle behind.
  s.file = nullptr;
  if (!path || !*path) return 0;
  s.file = std::fopen(path, "a");
  return s.file ? 0 : -1;
}

}  // namespace

void trace(const char* format, ...) {
  TraceSink& s = sink();
  std::lock_guard lock(s.mutex);
  if ((!s.file && !s.callback) || s.filter == 0) return;
  char line[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf gives the length the whole text would have had: for 600 characters n is 600, while
  // line holds 511 and the closing zero, so n becomes 511.
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  if (s.file) {
    std::fprintf(s.file, "%lld %s\n", static_cast<long long>(fnd::Clock::monotonicMs()), line);
    // Flushed line by line, so the last lines are not lost in the buffer if the process dies.
    std::fflush(s.file);
  }
  // Runs with the mutex held, which is not recursive: the callback must not trace or change the
  // trace settings itself.
  if (s.callback) s.callback->Print(1, line, n);
}

}  // namespace vox::core

int VoxVoiceEngine::SetTraceFilter(unsigned filter) {
  std::lock_guard lock(vox::core::sink().mutex);
  vox::core::sink().filter = filter;
  return 0;
}

int VoxVoiceEngine::SetTraceFile(const char* fileNameUTF8, bool) {
  return vox::core::openTraceFile(fileNameUTF8);
}

int VoxVoiceEngine::SetEncryptedTraceFile(const char* fileNameUTF8, bool addFileCounter) {
  // The trace is written as plain text either way.
  return SetTraceFile(fileNameUTF8, addFileCounter);
}

int VoxVoiceEngine::SetTraceCallback(VoxTraceCallback* callback) {
  std::lock_guard lock(vox::core::sink().mutex);
  vox::core::sink().callback = callback;
  return 0;
}
