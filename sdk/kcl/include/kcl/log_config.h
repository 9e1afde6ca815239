// The SDK log for C++ callers: the defaults of the "Logs_*" settings and a
// cheap check whether a level would be written.
#pragma once

#include <string_view>

#include "kcl/log.h"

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
