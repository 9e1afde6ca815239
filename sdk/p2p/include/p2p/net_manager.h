// The connection engine's reactor: one network thread that polls the sockets
// registered with it and a wake-up event, hands each socket its readiness,
// and runs one-shot millisecond timers on the monotonic clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "p2p/socket_imp.h"

namespace kcl::sys {
class thread_functor;
}

namespace p2p {

namespace detail {
struct SocketEntry;
class NetManagerState;
}  // namespace detail

// A timer's callback. Armed at most once at a time; an object must be
// stopped (stopTimer) before it is destroyed.
class P2PCETimer {
 public:
  virtual ~P2PCETimer() = default;
  // Network thread, holding the manager's lock. The timer is no longer armed
  // when this runs: a periodic timer re-arms itself with startTimer.
  virtual void on_timer_event() = 0;
};

// Each engine object that needs the network owns one manager, and so one
// network thread. Socket events (through each socket's callback) and timer
// callbacks run on that thread, one at a time, holding the manager's
// recursive lock; they may call every operation of the manager.
//
// Within one cycle: sockets marked closing leave the table with PSE_CLOSED,
// then the poll, the wake-up event, socket events in table order, then due
// timers in table order (by object identity, not by expiry).
//
// Timers use the monotonic clock (fnd::Clock::monotonicMs, which a test's
// fnd::ManualClock drives); see wakeAll() and settleAll() for tests.
class P2PCENetManager {
 public:
  // Starts the network thread. The priority has no meaning on this platform.
  // Raises kcl::exception "Failed to create pollable socket" when the wake-up
  // event cannot be made.
  explicit P2PCENetManager(int priority = 1);
  // Shuts down if that was not done; must not run on the network thread.
  virtual ~P2PCENetManager();
  P2PCENetManager(const P2PCENetManager&) = delete;
  P2PCENetManager& operator=(const P2PCENetManager&) = delete;

  // Any thread. Registers a socket (its descriptor as it is now) and wakes
  // the thread, which polls it from its next cycle. A socket without a
  // descriptor is ignored; a second registration only logs.
  void startProcessing(P2PCESocketImp_NSPR* socket);
  // Any thread. Shuts a registered socket down (state closed, closing); at
  // the start of the next cycle it leaves the table and receives PSE_CLOSED,
  // after which its owner may destroy it. False when it was not registered
  // (it stays open); true for a registered one or one without a descriptor.
  bool stopProcessing(P2PCESocketImp_NSPR* socket);
  // Any thread. Arms (or re-arms) `timer` for now + ms and wakes the thread.
  void startTimer(int ms, P2PCETimer* timer);
  // Any thread. Disarms `timer`; a callback not yet started never runs.
  void stopTimer(P2PCETimer* timer);
  // Any thread but the network thread: ends the thread after it has called
  // close() on every socket still registered (no PSE_CLOSED), and joins it.
  void shutdown();

  // Called once, on the network thread as it ends, when the thread gives up
  // because its wake-up event could not be read or made again: nothing can
  // reach the thread any more, so its timers and sockets are dead. Set before
  // the first socket or timer is handed over.
  void setFailureHandler(std::function<void()> handler);
  // The network thread gave up (see setFailureHandler).
  bool failed() const { return failed_.load(); }

  bool isNetworkThread() const;
  bool isTimerArmed(P2PCETimer* timer) const;
  size_t socketCount() const;

  // ---- For tests that drive a manual clock ----
  // Wakes every live manager so it looks at the clock again.
  static void wakeAll();
  // The earliest expiry armed in any live manager.
  static std::optional<int64_t> earliestTimer();
  // Waits (up to `limit`, real time) until every live manager has run a
  // cycle in which nothing happened, with no cycle anywhere doing work
  // meanwhile: every datagram sent has been read and every due timer has
  // fired. False when the limit passed first.
  static bool settleAll(std::chrono::milliseconds limit);

 private:
  void process();
  void runCycle();
  bool refreshSockets();
  bool dispatchSockets(int ready);
  bool fireTimers();
  void recreateWakeup();
  // Wakes the network thread when another thread asks (true when woken or
  // when the caller is that thread, which needs no waking).
  bool wakeUnlessOnNetworkThread();
  int pollTimeoutMs();
  void logPollError(int pending);

  std::shared_ptr<detail::NetManagerState> state_;
  std::unique_ptr<kcl::sys::thread_functor> thread_;
  std::atomic<std::thread::id> threadId_{};
  int wakeupRecreations_ = 0;
  std::atomic<bool> failed_{false};
  std::function<void()> onFailure_;
  int pollErrors_ = 0;
  int64_t pollErrorLoggedAt_ = -1;

  // The network thread's own copies.
  std::vector<detail::SocketEntry> socketCopy_;
  std::vector<knet::socket::PollDesc> pollSet_;
};

}  // namespace p2p
