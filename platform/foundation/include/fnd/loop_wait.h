// Waiting on a run loop from outside it: for a thread that sleeps in some
// other wait (a window system's event wait) and serves the loop between its
// events. The waiter sleeps at most until the loop's next timer and asks to
// be woken when work arrives, so an idle loop costs nothing.
#pragma once

#include <functional>
#include <optional>

#include "fnd/clock.h"
#include "fnd/run_loop.h"

namespace fnd {

// How long the loop has nothing to do: 0 when blocks, signalled sources or a
// due timer wait now, the real time until the next timer, or nullopt when
// nothing is scheduled. Under a manual clock timers bound no real wait
// (advance() wakes the loop instead), so only due work counts.
std::optional<Ms> timeUntilWork(const RunLoop& loop);

// Any thread: called, on whichever thread adds it, each time work is added
// to the loop (a block, a signalled source, a timer scheduled from outside
// its own callbacks) or the loop is woken, stopped or its manual clock
// advanced. No lock is held while it runs; it must be quick and may be
// called on any thread. An empty function removes it.
void setWakeObserver(RunLoop& loop, std::function<void()> observer);

}  // namespace fnd
