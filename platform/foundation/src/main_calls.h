// Private: waits that keep serving MainThread::call while the main thread blocks.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace fnd::detail {

// Waits on `changed` under `lock` until done() holds, like
// condition_variable::wait. On the main thread it also runs the
// MainThread::call requests that arrive meanwhile (with `lock` released), so
// a worker that calls onto the main thread while the main thread waits for
// that worker cannot deadlock. Whoever makes done() true must notify
// `changed` with the lock's mutex held or just after releasing it.
void waitServingMainCalls(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                          const std::function<bool()>& done);

}  // namespace fnd::detail
