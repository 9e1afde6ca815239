// A process that may start no other: once this is called, fork, vfork,
// clone (but for a thread of its own), clone3 and exec fail in every thread
// of the calling process, and in no way can it lift that again.
#pragma once

namespace ui::decoder {

// False when the system refused the filter (the process can still start
// others). Calls nothing but the system, so that a forked child may call it.
bool forbidNewProcesses();

}  // namespace ui::decoder
