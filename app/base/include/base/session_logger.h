// The session log: one human-readable diagnostic file, "session.log" in the
// caches folder, bounded to 512 KiB, shared by every subsystem.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace fnd {
class FileHandle;
}

namespace base {

// Lines look like
//   "2023-11-14 22:13:20 +0000 [I:1a2b] <place> <message>\n"
// (UTC date, level letter, kernel thread id in lower-case hex, then the place
// when one is given). The caller's message is written as it is: it is never
// used as a format, so "%" in a message or place is printed, not interpreted.
//
// Thread-safe: any thread may log; one lock covers the offset check, the
// truncation and the write, so lines never interleave and the size bound holds.
class KMSessionLogger {
 public:
  // A write that would take the file past this many bytes first empties it.
  static constexpr uint64_t kMaxFileSize = 524288;
  // The threshold every logger starts with.
  static constexpr long kDefaultLogLevel = 3;
  static constexpr const char* kBeginMessage = "====================Begin====================";

  // The shared logger, made on first use (any thread): it opens or creates
  // <caches>/session.log, keeps what earlier runs wrote, and writes the Begin
  // line. Callers may keep the pointer; it stays usable after dispose().
  static std::shared_ptr<KMSessionLogger> sharedLogger();
  // Releases the shared logger; the next sharedLogger() makes a new one,
  // which writes a new Begin line. The file closes when the last holder lets go.
  static void dispose();

  // Writes one line with a place when the level is not above logLevel()
  // (compared as unsigned numbers, so a negative level is never written).
  void logWithLevelWhere(long level, std::string_view where, std::string_view message);
  // The same without a place.
  void logWithLevel(long level, std::string_view message);
  // Writes preformatted bytes as they are, with the same size rule.
  void writeDataAndTruncate(std::string_view bytes);

  // Full path of the log file (the report-problem form attaches it).
  const std::filesystem::path& sessionLogFileName() const { return path_; }
  // The file offset at which the next line goes (0 when the file is not open).
  uint64_t offsetInFile() const;
  long logLevel() const;
  void setLogLevel(long level);
  // 'F', 'E', 'W', 'I', 'D' for 0-4, 'U' for anything else.
  static char charForLogLevel(long level);

  // Whether a line of this level would be written by the shared logger (or by
  // the one the next sharedLogger() makes). Cheap: no lock, no allocation.
  static bool wouldLog(long level);

  // Streams the arguments into one message and logs it with the place; does
  // nothing, and formats nothing, when the level would not be written.
  template <class... Args>
  static void log(long level, std::string_view where, const Args&... args) {
    if (!wouldLog(level)) return;
    std::ostringstream message;
    (message << ... << args);
    sharedLogger()->logWithLevelWhere(level, where, message.str());
  }

  ~KMSessionLogger();
  KMSessionLogger(const KMSessionLogger&) = delete;
  KMSessionLogger& operator=(const KMSessionLogger&) = delete;

  // Only sharedLogger() makes the key, so only it constructs loggers.
  class Key {
    friend class KMSessionLogger;
    Key() = default;
  };
  explicit KMSessionLogger(Key);

 private:
  std::string lineFor(long level, std::string_view where, bool withPlace, std::string_view message) const;
  bool passes(long level) const;

  mutable std::mutex mutex_;  // guards handle_ and logLevel_
  std::unique_ptr<fnd::FileHandle> handle_;
  std::filesystem::path path_;
  long logLevel_ = kDefaultLogLevel;
};

}  // namespace base

// Logs the streamed arguments with the calling function's signature as the
// place. The arguments are not even evaluated when the level is filtered out:
//   KM_SESSION_LOG(3, "launched with options ", options.description());
#define KM_SESSION_LOG(level, ...)                                                     \
  do {                                                                                 \
    if (::base::KMSessionLogger::wouldLog(level)) {                                   \
      ::base::KMSessionLogger::log((level), __PRETTY_FUNCTION__, __VA_ARGS__);         \
    }                                                                                  \
  } while (0)
