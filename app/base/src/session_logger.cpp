// The session log writer: line composition, the 512 KiB bound and the shared
// instance.
#include "base/session_logger.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <locale>

#include "fnd/clock.h"
#include "fnd/file_handle.h"
#include "fnd/paths.h"
#include "fnd/thread.h"
#include "session_log_buffer.h"

namespace base {

namespace {

std::mutex& loggerClassLock() {
  static std::mutex m;
  return m;
}

std::shared_ptr<KMSessionLogger>& sharedLoggerSlot() {
  static std::shared_ptr<KMSessionLogger> logger;
  return logger;
}

// The threshold of the shared logger, readable without a lock so that a
// filtered-out line costs one atomic load.
std::atomic<long> sharedThreshold{KMSessionLogger::kDefaultLogLevel};

bool levelPasses(long level, long threshold) {
  return static_cast<unsigned long>(level) <= static_cast<unsigned long>(threshold);
}

// The calling thread's kernel id in lower-case hex, made once per thread: a
// thread keeps its id for as long as it runs.
std::string_view currentThreadText() {
  thread_local char text[20];
  thread_local size_t length = 0;
  if (length == 0) length = static_cast<size_t>(std::snprintf(text, sizeof text, "%" PRIx64, fnd::Thread::currentId()));
  return std::string_view(text, length);
}

// A line much longer than usual does not keep its room after it is written.
constexpr size_t kKeptLineRoom = 16384;

}  // namespace

namespace session_log_detail {

bool integersStreamPlain() { return std::locale() == std::locale::classic(); }

}  // namespace session_log_detail

KMSessionLogger::KMSessionLogger(Key) : path_(fnd::Paths::caches() / "session.log") {
  // openForUpdating creates a missing file; earlier runs' lines stay.
  auto handle = fnd::FileHandle::openForUpdating(path_);
  if (handle) handle->seekToEnd();
  open_ = handle != nullptr;
  buffer_ = std::make_unique<SessionLogBuffer>(std::move(handle));
}

KMSessionLogger::~KMSessionLogger() = default;

std::shared_ptr<KMSessionLogger> KMSessionLogger::sharedLogger() {
  std::lock_guard<std::mutex> lock(loggerClassLock());
  auto& slot = sharedLoggerSlot();
  if (!slot) {
    slot = std::make_shared<KMSessionLogger>(Key());
    sharedThreshold.store(slot->logLevel_, std::memory_order_relaxed);
    slot->logWithLevel(kDefaultLogLevel, kBeginMessage);
  }
  return slot;
}

void KMSessionLogger::dispose() {
  std::shared_ptr<KMSessionLogger> released;
  {
    std::lock_guard<std::mutex> lock(loggerClassLock());
    released.swap(sharedLoggerSlot());
    sharedThreshold.store(kDefaultLogLevel, std::memory_order_relaxed);
  }
  // `released` may close the file here, outside the class lock.
}

bool KMSessionLogger::wouldLog(long level) {
  return levelPasses(level, sharedThreshold.load(std::memory_order_relaxed));
}

char KMSessionLogger::charForLogLevel(long level) {
  switch (level) {
    case 0: return 'F';
    case 1: return 'E';
    case 2: return 'W';
    case 3: return 'I';
    case 4: return 'D';
    default: return 'U';
  }
}

long KMSessionLogger::logLevel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logLevel_;
}

void KMSessionLogger::setLogLevel(long level) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    logLevel_ = level;
  }
  std::lock_guard<std::mutex> lock(loggerClassLock());
  if (sharedLoggerSlot().get() == this) sharedThreshold.store(level, std::memory_order_relaxed);
}

// The date as the platform describes it by default: UTC with its offset.
void KMSessionLogger::appendDateLocked(std::string& line) {
  const std::time_t second = static_cast<std::time_t>(std::floor(fnd::Clock::secondsSince1970()));
  if (!dateKnown_ || second != dateSecond_) {
    std::tm tm{};
    gmtime_r(&second, &tm);
    dateLength_ = std::strftime(dateText_, sizeof dateText_, "%Y-%m-%d %H:%M:%S +0000", &tm);
    dateSecond_ = second;
    dateKnown_ = true;
  }
  line.append(dateText_, dateLength_);
}

void KMSessionLogger::writeLine(long level, std::string_view where, bool withPlace, const std::string_view* pieces,
                                size_t count) {
  const std::string_view thread = currentThreadText();
  // One lock around the date, offset, truncation and write: lines reach the
  // file in the order of their dates, two threads never both see room at the
  // same offset, nor truncate under each other's write.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!levelPasses(level, logLevel_) || !open_) return;
  line_.clear();
  appendDateLocked(line_);
  line_ += " [";
  line_ += charForLogLevel(level);
  line_ += ':';
  line_.append(thread);
  line_ += "] ";
  if (withPlace) {
    line_.append(where);
    line_ += ' ';
  }
  for (size_t i = 0; i < count; ++i) line_.append(pieces[i]);
  line_ += '\n';
  writeLocked(line_);
  if (line_.capacity() > kKeptLineRoom) std::string().swap(line_);
}

void KMSessionLogger::logWithLevelWhere(long level, std::string_view where, std::string_view message) {
  writeLine(level, where, true, &message, 1);
}

void KMSessionLogger::logWithLevel(long level, std::string_view message) { writeLine(level, {}, false, &message, 1); }

void KMSessionLogger::writeDataAndTruncate(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeLocked(bytes);
}

void KMSessionLogger::writeLocked(std::string_view bytes) { buffer_->append(bytes, kMaxFileSize); }

const std::filesystem::path& KMSessionLogger::sessionLogFileName() const {
  flush();
  return path_;
}

void KMSessionLogger::flush() const { buffer_->flush(); }

uint64_t KMSessionLogger::offsetInFile() const { return buffer_->offset(); }

}  // namespace base
