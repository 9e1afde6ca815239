// The SDK log: threshold gate, line composition, open/close with settings.
#include "kcl/log.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <ctime>
#include <memory>
#include <mutex>

#include "fnd/clock.h"
#include "fnd/paths.h"
#include "kcl/settings.h"
#include "kcl/text.h"
#include "log_internal.h"

namespace kcl::logimpl {

std::string_view context_column(std::string_view context) {
  size_t paren = context.find('(');
  if (paren == std::string_view::npos || paren + 1 == context.size()) return context;
  size_t blank = context.rfind(' ', paren);
  size_t start = blank == std::string_view::npos ? 0 : blank + 1;
  return context.substr(start, paren - start);
}

std::string time_stamp() {
  // Whole milliseconds first, so that a fraction such as .123 does not come
  // out as .122 through rounding error.
  int64_t ms = std::llround(fnd::Clock::secondsSince1970() * 1000.0);
  auto t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace kcl::logimpl

namespace {

using kcl::logimpl::file_set;

const char* const kTags[] = {" [A] ", " [Z] ", " [D] ", " [I] ", " [W] ", " [E] ", " [F] ", " [O] "};

struct Logger {
  std::unique_ptr<file_set> files;
  bool thread_mapping = false;
};

// Level 7 (off) while no log is open, so the gate alone makes prints no-ops.
std::atomic<int> gThreshold{KCL_LOG_OFF};
std::mutex gLineMutex;     // every line, level change and the logger pointer
std::mutex gOpenMutex;     // open/close and the use count
Logger* gLogger = nullptr;  // under gLineMutex
int gUses = 0;              // under gOpenMutex

// Under gLineMutex.
void writeLocked(int level, const char* category, const char* context, std::string_view message) {
  if (!gLogger || !gLogger->files) return;
  std::string line;
  line.reserve(64 + message.size());
  line += kcl::logimpl::time_stamp();
  line += kTags[level];
  line += '[';
  line += category ? category : "";
  line += " - ";
  if (gLogger->thread_mapping) line += kcl::logimpl::thread_column();
  line += " - ";
  line += kcl::logimpl::context_column(context ? context : "");
  line += "] ";
  line += message;
  line += '\n';
  gLogger->files->write(line);
}

void vwrite(int level, const char* category, const char* context, const char* format, va_list args) {
  char stack[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string heap;
  std::string_view message(stack, static_cast<size_t>(n));
  if (static_cast<size_t>(n) >= sizeof stack) {
    heap.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(heap.data(), heap.size(), format, args);
    heap.resize(static_cast<size_t>(n));
    message = heap;
  }
  std::lock_guard lock(gLineMutex);
  if (level < gThreshold.load(std::memory_order_relaxed)) return;
  writeLocked(level, category, context, message);
}

// Under gLineMutex.
void bannerLocked(const char* text) {
  if (KCL_LOG_FATAL < gThreshold.load(std::memory_order_relaxed)) return;
  std::string message = kcl::logimpl::time_stamp() + ": " + text;
  writeLocked(KCL_LOG_FATAL, "System", "System", message);
}

std::string timeStampForFileName() {
  auto t = static_cast<std::time_t>(fnd::Clock::secondsSince1970());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

}  // namespace

#define KCL_LOG_PRINT(level)                                                      \
  if ((level) < gThreshold.load(std::memory_order_relaxed)) return;               \
  va_list args;                                                                   \
  va_start(args, format);                                                         \
  vwrite((level), category, context, format, args);                              \
  va_end(args)

void kcl_log_verbose(const char* category, const char* context, const char* format, ...) {
  KCL_LOG_PRINT(KCL_LOG_VERBOSE);
}
void kcl_log_debug(const char* category, const char* context, const char* format, ...) {
  KCL_LOG_PRINT(KCL_LOG_DEBUG);
}
void kcl_log_info(const char* category, const char* context, const char* format, ...) {
  KCL_LOG_PRINT(KCL_LOG_INFO);
}
void kcl_log_warning(const char* category, const char* context, const char* format, ...) {
  KCL_LOG_PRINT(KCL_LOG_WARNING);
}
void kcl_log_error(const char* category, const char* context, const char* format, ...) {
  KCL_LOG_PRINT(KCL_LOG_ERROR);
}

bool kcl::log::enabled(int level) { return level >= gThreshold.load(std::memory_order_relaxed); }

void kcl_log_set_level(int level) {
  std::lock_guard lock(gLineMutex);
  if (gLogger) gThreshold.store(level, std::memory_order_relaxed);
}

int kcl_log_get_level() { return gThreshold.load(std::memory_order_relaxed); }

void kcl_log_set_thread_name(const char* name) {
  std::lock_guard lock(gLineMutex);
  kcl::logimpl::set_thread_name(name);
}

void kcl_log_open(kcl_log_handle* handle, const char*, int, const char*) {
  if (handle) *handle = 0;
  kcl::settings::section s;
  kcl::settings::open_section(s, "CallService");
  std::string dir, base = "voice", ext = ".log";
  std::string path;
  if (kcl::settings::read_string(s, "Logs_Path", path, nullptr) && !path.empty()) {
    if (path.find('/') != std::string::npos) {
      dir = kcl::get_directory(path);
      base = kcl::get_file_base(path);
    } else {
      // A bare file name goes to the default log folder.
      dir = fnd::Paths::logs().string() + "/";
      size_t dot = path.rfind('.');
      base = dot == std::string::npos || dot == 0 ? path : path.substr(0, dot);
    }
    ext = kcl::get_file_extension(path);
  } else {
    dir = fnd::Paths::logs().string() + "/";
  }
  int stampName = 0, numRolling = 2, maxLength = 3145728, defaultLevel = 5, mapping = 0;
  kcl::settings::read_int(s, "Logs_TimeStampFileName", stampName, 0);
  if (stampName == 1) base += "_" + timeStampForFileName();
  auto rmp = kcl::preferences::object("EnableRMPLogging");
  bool rmpLogging = rmp && rmp->toBool(false);
  kcl::settings::read_int(s, "Logs_NumRolling", numRolling, 2);
  kcl::settings::read_int(s, "Logs_MaxFileLength", maxLength, 3145728);
  kcl::settings::read_int(s, "Logs_DefaultLevel", defaultLevel, rmpLogging ? 2 : 5);
  kcl::settings::read_int(s, "EnableThreadMapping", mapping, 0);
  kcl::settings::close_section(s);

  std::lock_guard openLock(gOpenMutex);
  if (gUses == 0) {
    auto logger = std::make_unique<Logger>();
    logger->files = std::make_unique<file_set>(dir, base, ext, numRolling, maxLength);
    logger->files->open();
    std::lock_guard lock(gLineMutex);
    gLogger = logger.release();
    gThreshold.store(defaultLevel, std::memory_order_relaxed);
    bannerLocked("***************************Starting logging***************************************");
  }
  ++gUses;
  if (mapping == 1) {
    std::lock_guard lock(gLineMutex);
    gLogger->thread_mapping = true;
  }
}

void kcl_log_close(kcl_log_handle) {
  std::lock_guard openLock(gOpenMutex);
  if (gUses == 0) return;
  if (--gUses > 0) return;
  std::lock_guard lock(gLineMutex);
  bannerLocked("***************************End logging***************************************");
  gThreshold.store(KCL_LOG_OFF, std::memory_order_relaxed);
  std::unique_ptr<Logger> gone(gLogger);
  gLogger = nullptr;
}
