// The model's log lines: written to the session log, or to a sink that a test
// installs to read them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace model {

// Levels as the session log counts them: 1 faults, 3 state lines.
inline constexpr int kLogLevelFault = 1;
inline constexpr int kLogLevelState = 3;

// Receives one line: level, the place (the calling operation's name) and the text.
// Called on the thread that logs; the sink must be thread-safe.
using LogSink = std::function<void(int level, std::string_view place, std::string_view text)>;

// Installs a sink in place of the session log (an empty function restores the
// session log). Returns the previous one.
LogSink setLogSink(LogSink sink);

void log(int level, std::string_view place, std::string_view text);

}  // namespace model
