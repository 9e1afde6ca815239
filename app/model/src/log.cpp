// The model's log lines go to the session log, unless a test installs its own sink.
#include "model/log.h"

#include <mutex>

#include "base/session_logger.h"

namespace model {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

LogSink setLogSink(LogSink newSink) {
  std::lock_guard lock(sinkMutex());
  LogSink previous = std::move(sink());
  sink() = std::move(newSink);
  return previous;
}

void log(int level, std::string_view place, std::string_view text) {
  LogSink copy;
  {
    std::lock_guard lock(sinkMutex());
    copy = sink();
  }
  if (copy) {
    copy(level, place, text);
  } else {
    base::KMSessionLogger::sharedLogger()->logWithLevelWhere(level, place, text);
  }
}

}  // namespace model
