// The session log: one human-readable diagnostic file, "session.log" in the
// caches folder, bounded to 512 KiB, shared by every subsystem.
#pragma once

#include <charconv>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace base {

class SessionLogBuffer;

namespace session_log_detail {

// Argument kinds that KMSessionLogger::log turns into text itself, byte for
// byte as a fresh std::ostringstream would: text (character arrays and
// pointers up to their first NUL, strings and string views whole), single
// characters, and integers other than bool and the wide character types.
template <class T>
constexpr bool isText = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                        std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                        (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>);
template <class T>
constexpr bool isCharacter =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>;
template <class T>
constexpr bool isInteger =
    std::is_integral_v<T> && !isCharacter<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, wchar_t> &&
    !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;
template <class T>
constexpr bool isPlain = isText<T> || isCharacter<T> || isInteger<T>;

// Room for any integer's decimal text, sign included.
constexpr size_t kIntegerRoom = 24;

// The text `value` streams as, kept in `room` when it must be made; false
// for a null character pointer, which puts a stream in a failed state so
// that it and everything after it writes nothing.
template <class T>
bool pieceOf(const T& value, char (&room)[kIntegerRoom], std::string_view& piece) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    piece = value;
  } else if constexpr (std::is_array_v<T>) {
    piece = std::string_view(value);
  } else if constexpr (isText<T>) {
    if (!value) return false;
    piece = std::string_view(value);
  } else if constexpr (isCharacter<T>) {
    room[0] = static_cast<char>(value);
    piece = std::string_view(room, 1);
  } else {
    piece = std::string_view(room, std::to_chars(room, room + kIntegerRoom, value).ptr - room);
  }
  return true;
}

// Whether integers stream as plain decimal digits: the global locale, which
// a new stream takes, is the classic one (no digit grouping).
bool integersStreamPlain();

}  // namespace session_log_detail

// Lines look like
//   "2023-11-14 22:13:20 +0000 [I:1a2b] <place> <message>\n"
// (UTC date, level letter, kernel thread id in lower-case hex, then the place
// when one is given). The caller's message is written as it is: it is never
// used as a format, so "%" in a message or place is printed, not interpreted.
//
// Thread-safe: any thread may log; one lock covers the offset check, the
// truncation and the write, so lines never interleave and the size bound holds.
//
// Lines reach the file in batches, written by a thread of the logger's own
// within a tenth of a second (sooner when many come), so that logging a line
// makes no system call on the caller's thread. Every line is kept, in order:
// what is pending is written when the logger goes away (at exit for the
// shared one) and when the process gets a crash signal (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT), before the signal takes its course.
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

  // Full path of the log file (the report-problem form attaches it), which
  // holds every line logged before the call: the pending ones are written first.
  const std::filesystem::path& sessionLogFileName() const;
  // Writes the pending lines now.
  void flush() const;
  // The file offset at which the next line goes, the pending lines counted
  // as written (0 when the file is not open).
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
  // Text, characters and integers are copied into the line without a stream
  // (the same bytes, far cheaper); any other argument streams them all.
  template <class... Args>
  static void log(long level, std::string_view where, const Args&... args) {
    namespace detail = session_log_detail;
    if (!wouldLog(level)) return;
    constexpr size_t kCount = sizeof...(Args);
    constexpr bool kAnyInteger = (detail::isInteger<Args> || ...);
    if constexpr (kCount > 0 && (detail::isPlain<Args> && ...)) {
      if (!kAnyInteger || detail::integersStreamPlain()) {
        char rooms[kCount][detail::kIntegerRoom];
        std::string_view pieces[kCount];
        size_t count = 0;
        bool streaming = true;
        auto add = [&](const auto& arg) {
          if (streaming && (streaming = detail::pieceOf(arg, rooms[count], pieces[count]))) ++count;
        };
        (add(args), ...);
        sharedLogger()->writeLine(level, where, true, pieces, count);
        return;
      }
    }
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
  // Writes one line whose message is `pieces` in order, when the level passes.
  void writeLine(long level, std::string_view where, bool withPlace, const std::string_view* pieces, size_t count);
  // Appends the date of the current second; it is formatted once a second.
  void appendDateLocked(std::string& line);
  void writeLocked(std::string_view bytes);

  mutable std::mutex mutex_;  // guards logLevel_, line_ and the date, and orders the appends
  std::unique_ptr<SessionLogBuffer> buffer_;
  bool open_ = false;
  std::filesystem::path path_;
  long logLevel_ = kDefaultLogLevel;
  // The line being written, kept so that its room is reused.
  std::string line_;
  // The second whose date text dateText_ holds.
  std::time_t dateSecond_ = -1;
  bool dateKnown_ = false;
  char dateText_[40] = {};
  size_t dateLength_ = 0;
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
