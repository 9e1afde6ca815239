// The session log writer: line composition, the 512 KiB bound and the shared
// instance.
#include "base/session_logger.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "fnd/clock.h"
#include "fnd/file_handle.h"
#include "fnd/paths.h"
#include "fnd/thread.h"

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

// The date as the platform describes it by default: UTC with its offset.
std::string dateText() {
  double now = fnd::Clock::secondsSince1970();
  std::time_t seconds = static_cast<std::time_t>(std::floor(now));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

KMSessionLogger::KMSessionLogger(Key) : path_(fnd::Paths::caches() / "session.log") {
  // openForUpdating creates a missing file; earlier runs' lines stay.
  handle_ = fnd::FileHandle::openForUpdating(path_);
  if (handle_) handle_->seekToEnd();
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

bool KMSessionLogger::passes(long level) const { return levelPasses(level, logLevel()); }

std::string KMSessionLogger::lineFor(long level, std::string_view where, bool withPlace,
                                     std::string_view message) const {
  char thread[32];
  std::snprintf(thread, sizeof thread, "%" PRIx64, fnd::Thread::currentId());
  std::string line = dateText();
  line.reserve(line.size() + where.size() + message.size() + 32);
  line += " [";
  line += charForLogLevel(level);
  line += ':';
  line += thread;
  line += "] ";
  if (withPlace) {
    line.append(where);
    line += ' ';
  }
  line.append(message);
  line += '\n';
  return line;
}

void KMSessionLogger::logWithLevelWhere(long level, std::string_view where, std::string_view message) {
  if (!passes(level)) return;
  writeDataAndTruncate(lineFor(level, where, true, message));
}

void KMSessionLogger::logWithLevel(long level, std::string_view message) {
  if (!passes(level)) return;
  writeDataAndTruncate(lineFor(level, {}, false, message));
}

void KMSessionLogger::writeDataAndTruncate(std::string_view bytes) {
  // One lock around offset, truncation and write: two threads must not both
  // see room at the same offset, or truncate under each other's write.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!handle_) return;
  if (handle_->offset() + bytes.size() > kMaxFileSize) handle_->truncate(0);
  handle_->write(bytes);
}

uint64_t KMSessionLogger::offsetInFile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle_ ? handle_->offset() : 0;
}

}  // namespace base
