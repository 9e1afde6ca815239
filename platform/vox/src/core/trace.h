// The engine's trace: plain-text lines to the trace file and/or the trace
// callback, when either is set.
#pragma once

namespace vox::core {

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vox::core
