// The SDK log: threshold gate, line composition, open/close with settings.
#include "kcl/log.h"
#include "kcl/log_config.h"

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

// "void callstat_append(tag_service_handle*)" gives "callstat_append": the blank is searched
// backwards from the parenthesis, so blanks among the parameters do not matter. A context that
// ends in its first '(' is returned whole. The result is a view into the argument and lives no
// longer than it.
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

// Indexed directly by level without a range check, so the order must follow the KCL_LOG_ values
// and a level must lie between 0 and 7.
const char* const kTags[] = {" [A] ", " [Z] ", " [D] ", " [I] ", " [W] ", " [E] ", " [F] ", " [O] "};

struct Logger {
  std::unique_ptr<file_set> files;
  bool thread_mapping = false;
};

// Level 7 (off) while no log is open, so the gate alone makes prints no-ops.
// Kept outside the owner: a trivially destructible atomic can still be read
// by a print that comes after the owner has shut down.
std::atomic<int> gThreshold{KCL_LOG_OFF};

// The one owner of the open log. Constructed on first use; at process exit
// its destructor turns the gate off and closes the files of a log still open.
class LogOwner {
 public:
  static LogOwner& instance() {
    static LogOwner owner;
    return owner;
  }
  // The gate is turned off before the files go, so prints that come later return at the threshold
  // test without reaching this object.
  ~LogOwner() {
    std::lock_guard lock(line_mutex);
    gThreshold.store(KCL_LOG_OFF, std::memory_order_relaxed);
    logger.reset();
  }

  std::mutex line_mutex;            // every line, level change and `logger`
  std::mutex open_mutex;            // open/close and `uses`
  std::unique_ptr<Logger> logger;   // under line_mutex
  int uses = 0;                     // under open_mutex

 private:
  LogOwner() = default;
};

// Under the owner's line mutex.
void writeLocked(int level, const char* category, const char* context, std::string_view message) {
  const auto& logger = LogOwner::instance().logger;
  // With no open log the line is dropped.
  if (!logger || !logger->files) return;
  std::string line;
  line.reserve(64 + message.size());
  line += kcl::logimpl::time_stamp();
  line += kTags[level];
  line += '[';
  line += category ? category : "";
  line += " - ";
  if (logger->thread_mapping) line += kcl::logimpl::thread_column();
  line += " - ";
  line += kcl::logimpl::context_column(context ? context : "");
  line += "] ";
  line += message;
  line += '\n';
  logger->files->write(line);
}

// Formats before taking the line mutex, so building a long message does not hold up other threads.
// The first pass uses a copy of args, because a va_list cannot be read twice and a long message
// needs a second pass.
void vwrite(int level, const char* category, const char* context, const char* format, va_list args) {
  char stack[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  if (n < 0) return;
  std::string heap;
  std::string_view message(stack, static_cast<size_t>(n));
  // vsnprintf returns the full length without the terminator: 511 characters fit the stack buffer,
  // while 512 would lose the last one and go to the heap.
  if (static_cast<size_t>(n) >= sizeof stack) {
    // One extra byte makes room for the terminator that vsnprintf writes; the second resize takes
    // it off again.
    heap.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(heap.data(), heap.size(), format, args);
    heap.resize(static_cast<size_t>(n));
    message = heap;
  }
  std::lock_guard lock(LogOwner::instance().line_mutex);
  // Tested again under the lock, because the level may have been raised or the log closed since
  // the caller passed the gate.
  if (level < gThreshold.load(std::memory_order_relaxed)) return;
  writeLocked(level, category, context, message);
}

// Under the owner's line mutex.
void bannerLocked(const char* text) {
  if (KCL_LOG_FATAL < gThreshold.load(std::memory_order_relaxed)) return;
  std::string message = kcl::logimpl::time_stamp() + ": " + text;
  writeLocked(KCL_LOG_FATAL, "System", "System", message);
}

// Local time to the second, so two calls within one second return the same text.
std::string timeStampForFileName() {
  auto t = static_cast<std::time_t>(fnd::Clock::secondsSince1970());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

}  // namespace

// Expands to the whole body of a print function and relies on its parameters being called
// category, context and format. The early return comes before va_start, so a filtered print costs
// one atomic load and leaves no va_list open.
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
  auto& owner = LogOwner::instance();
  std::lock_guard lock(owner.line_mutex);
  // Ignored while no log is open; otherwise the gate would let prints through with nothing to
  // write to.
  if (owner.logger) gThreshold.store(level, std::memory_order_relaxed);
}

int kcl_log_get_level() { return gThreshold.load(std::memory_order_relaxed); }

void kcl_log_set_thread_name(const char* name) {
  std::lock_guard lock(LogOwner::instance().line_mutex);
  kcl::logimpl::set_thread_name(name);
}

// Opens are counted. Only the first one creates the files and sets the level; later ones read the
// settings too, but can at most switch thread mapping on. The handle is set to 0 and takes no part
// in the counting.
void kcl_log_open(kcl_log_handle* handle, const char*, int, const char*) {
  if (handle) *handle = 0;
  kcl::settings::section s;
  kcl::settings::open_section(s, "CallService");
  const kcl::log::Config& defaults = kcl::log::kDefaultConfig;
  std::string dir, base(defaults.base_name), ext(defaults.extension);
  std::string path;
  if (kcl::settings::read_string(s, "Logs_Path", path, nullptr) && !path.empty()) {
    if (path.find('/') != std::string::npos) {
      dir = kcl::get_directory(path);
      base = kcl::get_file_base(path);
    } else {
      // A bare file name goes to the default log folder.
      dir = fnd::Paths::logs().string() + "/";
      size_t dot = path.rfind('.');
      // "app.log" gives the base "app". A name with no dot, or with its only dot in front such as
      // ".log", is kept whole.
      base = dot == std::string::npos || dot == 0 ? path : path.substr(0, dot);
    }
    ext = kcl::get_file_extension(path);
  } else {
    dir = fnd::Paths::logs().string() + "/";
  }
  int stampName = 0, numRolling = defaults.num_rolling, maxLength = defaults.max_file_length, mapping = 0;
  kcl::settings::read_int(s, "Logs_TimeStampFileName", stampName, 0);
  if (stampName == 1) base += "_" + timeStampForFileName();
  auto rmp = kcl::preferences::object("EnableRMPLogging");
  bool rmpLogging = rmp && rmp->toBool(false);
  int defaultLevel = rmpLogging ? defaults.default_level_rmp : defaults.default_level;
  kcl::settings::read_int(s, "Logs_NumRolling", numRolling, defaults.num_rolling);
  kcl::settings::read_int(s, "Logs_MaxFileLength", maxLength, defaults.max_file_length);
  // The level chosen above serves as the fallback too, so a stored Logs_DefaultLevel overrides
  // both defaults.
  kcl::settings::read_int(s, "Logs_DefaultLevel", defaultLevel, defaultLevel);
  kcl::settings::read_int(s, "EnableThreadMapping", mapping, 0);
  kcl::settings::close_section(s);

  auto& owner = LogOwner::instance();
  // open_mutex is taken before line_mutex, here and in kcl_log_close. Keep that order, since the
  // reverse in one place could deadlock.
  std::lock_guard openLock(owner.open_mutex);
  if (owner.uses == 0) {
    auto logger = std::make_unique<Logger>();
    // The files are opened before line_mutex is taken, so this disk work does not block threads
    // that are printing.
    logger->files = std::make_unique<file_set>(dir, base, ext, numRolling, maxLength);
    logger->files->open();
    std::lock_guard lock(owner.line_mutex);
    owner.logger = std::move(logger);
    // Must come before the banner, which tests the threshold itself and would be dropped while it
    // is still off.
    gThreshold.store(defaultLevel, std::memory_order_relaxed);
    bannerLocked("***************************Starting logging***************************************");
  }
  ++owner.uses;
  if (mapping == 1) {
    std::lock_guard lock(owner.line_mutex);
    // uses is at least 1 here and open_mutex is still held, so no close can have removed the
    // logger.
    owner.logger->thread_mapping = true;
  }
}

// Only the close that matches the first open shuts the log; a close with no open log does nothing.
void kcl_log_close(kcl_log_handle) {
  auto& owner = LogOwner::instance();
  std::lock_guard openLock(owner.open_mutex);
  if (owner.uses == 0) return;
  if (--owner.uses > 0) return;
  std::unique_ptr<Logger> gone;  // files closed after the line mutex is released
  // Declared after gone, so it is destroyed first: the mutex is free by the time the files are
  // closed.
  std::lock_guard lock(owner.line_mutex);
  // Written while the gate is still open, as the banner would otherwise be filtered out.
  bannerLocked("***************************End logging***************************************");
  gThreshold.store(KCL_LOG_OFF, std::memory_order_relaxed);
  gone = std::move(owner.logger);
}
