// The SDK log: one process-wide set of rolling text files ("voice_0.log",
// "voice_1.log" ...) written through C print functions, one per level.
//
// A line reads "HH:MM:SS.mmm [I] [category - thread - context] message": the
// context column shows a function signature's qualified name (the word before
// its first '(') or a plain log name as it is. Lines below the threshold are
// dropped before anything is formatted; without an open log every print does
// nothing. All functions may be called from any thread; lines never mix.
#pragma once

#include <cstdint>
#include <string_view>

enum kcl_log_level : int {
  KCL_LOG_ALL = 0,
  KCL_LOG_VERBOSE = 1,
  KCL_LOG_DEBUG = 2,
  KCL_LOG_INFO = 3,
  KCL_LOG_WARNING = 4,
  KCL_LOG_ERROR = 5,
  KCL_LOG_FATAL = 6,
  KCL_LOG_OFF = 7,
};

// Filled by kcl_log_open (always 0 on this platform) and given back to kcl_log_close.
using kcl_log_handle = uintptr_t;

// Reads the "Logs_*" settings of section "CallService"; the first open creates
// the log (chooses and opens the file, writes the start banner); every open
// counts one use.
void kcl_log_open(kcl_log_handle* handle, const char* user_id, int flag, const char* user_name);
// Gives one use back; the last writes the end banner and closes the file.
void kcl_log_close(kcl_log_handle handle);
// Sets the threshold; without an open log it does nothing.
void kcl_log_set_level(int level);
int kcl_log_get_level();

void kcl_log_verbose(const char* category, const char* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void kcl_log_debug(const char* category, const char* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void kcl_log_info(const char* category, const char* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void kcl_log_warning(const char* category, const char* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void kcl_log_error(const char* category, const char* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Names the calling thread for the thread column (the first name stays).
void kcl_log_set_thread_name(const char* name);
// Does nothing on this platform.
inline void kcl_log_trace_api(const char*, const char*, int) {}

namespace kcl::log {

// The defaults of the "Logs_*" settings, taken where a setting is missing.
struct Config {
  std::string_view base_name = "voice";  // files <base>_<index><extension>
  std::string_view extension = ".log";
  int num_rolling = 2;                      // Logs_NumRolling
  int max_file_length = 3 * 1024 * 1024;    // Logs_MaxFileLength, bytes per file
  int default_level = KCL_LOG_ERROR;        // Logs_DefaultLevel
  int default_level_rmp = KCL_LOG_DEBUG;    // Logs_DefaultLevel with RMP logging on
};
inline constexpr Config kDefaultConfig{};

// Whether a line of `level` would be written now (cheap, no lock): lets a
// caller skip building expensive arguments.
bool enabled(int level);
}  // namespace kcl::log
