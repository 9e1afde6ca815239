// The SDK log: one process-wide set of rolling text files ("voice_0.log",
// "voice_1.log" ...) written through C print functions, one per level.
//
// A line reads "HH:MM:SS.mmm [I] [category - thread - context] message": the
// context column shows a function signature's qualified name (the word before
// its first '(') or a plain log name as it is. Lines below the threshold are
// dropped before anything is formatted; without an open log every print does
// nothing. All functions may be called from any thread; lines never mix.
//
// Compiles as C; the C++ side (the defaults of the settings, enabled()) is in
// kcl/log_config.h.
#pragma once

#include "kcl/c_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

enum kcl_log_level KCL_C_ENUM_BASE(int) {
  KCL_LOG_ALL = 0,
  KCL_LOG_VERBOSE = 1,
  KCL_LOG_DEBUG = 2,
  KCL_LOG_INFO = 3,
  KCL_LOG_WARNING = 4,
  KCL_LOG_ERROR = 5,
  KCL_LOG_FATAL = 6,
  KCL_LOG_OFF = 7,
};
typedef enum kcl_log_level kcl_log_level;

// Filled by kcl_log_open (always 0 on this platform) and given back to kcl_log_close.
typedef uintptr_t kcl_log_handle;

// Reads the "Logs_*" settings of section "CallService"; the first open creates
// the log (chooses and opens the file, writes the start banner); every open
// counts one use.
void kcl_log_open(kcl_log_handle* handle, const char* user_id, int flag, const char* user_name);
// Gives one use back; the last writes the end banner and closes the file.
void kcl_log_close(kcl_log_handle handle);
// Sets the threshold; without an open log it does nothing.
void kcl_log_set_level(int level);
int kcl_log_get_level(void);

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
static inline void kcl_log_trace_api(const char* category, const char* context, int line) {
  (void)category;
  (void)context;
  (void)line;
}

#ifdef __cplusplus
}
#endif
