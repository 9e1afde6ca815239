// The pool behind Thread::startReused, and the clean-up that makes a pooled
// thread look new to its next body.
#pragma once

#include <functional>

namespace fnd::detail {

// Runs job on an idle pooled thread, or on a new one that joins the pool
// once job has returned. An idle thread leaves the pool, and ends, after a
// while without work, or at once when the pool already holds enough.
void runPooled(std::function<void()> job);

// Drops the calling thread's run loop, notification queue and name, as the
// thread's end would; the next use makes new ones.
void forgetThreadState();
void forgetThreadRunLoop();
void forgetThreadNotificationQueue();

}  // namespace fnd::detail
