// The network manager: registration, timers and the network thread's cycle.
#include "p2p/net_manager.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <exception>

#include "fnd/clock.h"
#include "kcl/exception.h"
#include "kcl/sys/system.h"
#include "kcl/sys/thread.h"
#include "net_manager_state.h"
#include "p2p_log.h"

namespace p2p {

namespace ks = knet::socket;

namespace detail {
// The registry of live managers (net_manager_sync.cpp).
void registerManager(const std::shared_ptr<NetManagerState>& state);
void unregisterManager(const NetManagerState* state);
}  // namespace detail

namespace {

constexpr int kMaxWakeupRecreations = 5;
// Under a manual clock time moves only when a test says so; the thread looks
// at the clock at least this often even when nobody wakes it.
constexpr int kManualClockSliceMs = 20;
constexpr int64_t kPollErrorLogIntervalMs = 1000;

void logNoWakeup() { P2P_LOGE("%s", "FATAL ERRROR******pollable event null********"); }

// Runs one callback; an exception ends neither the cycle nor the thread.
template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    P2P_LOGE("%s raised: %s", what, e.what());
  } catch (...) {
    P2P_LOGE("%s raised an unknown exception", what);
  }
}

}  // namespace

P2PCENetManager::P2PCENetManager(int priority) : state_(std::make_shared<detail::NetManagerState>()) {
  (void)priority;
  state_->wakeup = ks::NewPollableEvent();
  if (!state_->wakeup) {
    int error = ks::GetError();
    P2P_LOGE("Failed to create pollable socket %x, %x", static_cast<unsigned>(error), 0u);
    KCL_RAISE("p2p", "P2PCENetManager", "%s", "Failed to create pollable socket");
  }
  detail::registerManager(state_);
  // `running` is raised before the thread starts, so an early shutdown ends it.
  thread_ = std::make_unique<kcl::sys::thread_functor>([this] { process(); });
}

P2PCENetManager::~P2PCENetManager() {
  shutdown();
  thread_.reset();
  detail::unregisterManager(state_.get());
  std::lock_guard lock(state_->lock);
  if (state_->wakeup) ks::DestroyPollableEvent(std::move(state_->wakeup));
}

void P2PCENetManager::setFailureHandler(std::function<void()> handler) {
  std::lock_guard lock(state_->lock);
  onFailure_ = std::move(handler);
}

bool P2PCENetManager::isNetworkThread() const { return threadId_.load() == std::this_thread::get_id(); }

void P2PCENetManager::startProcessing(P2PCESocketImp_NSPR* socket) {
  std::lock_guard lock(state_->lock);
  if (!state_->wakeup) {
    logNoWakeup();
    return;
  }
  if (!socket || !socket->descriptor()) return;
  auto* key = socket->descriptor().get();
  if (state_->sockets.count(key)) {
    P2P_LOGD("startProcessing called twice for %" PRIxPTR, reinterpret_cast<uintptr_t>(key));
    return;
  }
  state_->sockets[key] = detail::SocketEntry{socket, socket->descriptor()};
  socket->attachManager(state_);
  state_->changed.store(true);
  // A thread asleep in a poll without time-out must see the new socket.
  wakeUnlessOnNetworkThread();
}

bool P2PCENetManager::stopProcessing(P2PCESocketImp_NSPR* socket) {
  std::lock_guard lock(state_->lock);
  if (!state_->wakeup) {
    logNoWakeup();
    return true;
  }
  if (!socket) return true;
  bool registered = false;
  for (auto& [key, entry] : state_->sockets) registered = registered || entry.socket == socket;
  if (!registered) return !socket->descriptor();
  socket->shutdown();
  state_->changed.store(true);
  wakeUnlessOnNetworkThread();
  return true;
}

void P2PCENetManager::startTimer(int ms, P2PCETimer* timer) {
  std::lock_guard lock(state_->lock);
  if (!state_->wakeup) {
    logNoWakeup();
    return;
  }
  if (!timer) return;
  state_->timers[timer] = kcl::sys::get_monotonic_ms() + (ms > 0 ? ms : 0);
  if (!wakeUnlessOnNetworkThread()) P2P_LOGE("%s", "FATAL ERRROR******unable to set event");
}

void P2PCENetManager::stopTimer(P2PCETimer* timer) {
  std::lock_guard lock(state_->lock);
  if (!state_->wakeup) {
    logNoWakeup();
    return;
  }
  state_->timers.erase(timer);
  wakeUnlessOnNetworkThread();
}

bool P2PCENetManager::wakeUnlessOnNetworkThread() {
  // The network thread itself is not asleep: it is between two polls, and
  // its next cycle reads the sockets and the timers afresh before it polls.
  // Waking it would only cost a write, a poll that returns at once and a
  // cycle that does nothing (a connection's set-up makes dozens of these).
  if (isNetworkThread()) return true;
  return state_->wake();
}

void P2PCENetManager::shutdown() {
  {
    std::lock_guard lock(state_->lock);
    state_->running.store(false);
    if (state_->wakeup) state_->wake();
  }
  // The thread cannot join itself; it ends after its current cycle.
  if (!isNetworkThread()) thread_.reset();
}

bool P2PCENetManager::isTimerArmed(P2PCETimer* timer) const {
  std::lock_guard lock(state_->lock);
  return state_->timers.count(timer) > 0;
}

size_t P2PCENetManager::socketCount() const {
  std::lock_guard lock(state_->lock);
  return state_->sockets.size();
}

// ---- the network thread ----

void P2PCENetManager::process() {
  threadId_.store(std::this_thread::get_id());
  kcl_log_set_thread_name("p2p-net");
  pollSet_.assign(16, ks::PollDesc{});
  while (state_->running.load()) runCycle();
  {
    std::lock_guard lock(state_->lock);
    for (auto& kv : state_->sockets) {
      P2PCESocketImp_NSPR* socket = kv.second.socket;
      guarded("close", [&] { socket->close(); });
    }
    state_->sockets.clear();
  }
  socketCopy_.clear();
  if (failed_.load()) {
    std::function<void()> handler;
    {
      std::lock_guard lock(state_->lock);
      handler = onFailure_;
    }
    if (handler) guarded("failure handler", handler);
  }
  // The thread may go on to serve other work (threads are pooled): it is no
  // longer this manager's.
  threadId_.store(std::thread::id());
  state_->threadEnded();
}

void P2PCENetManager::runCycle() {
  bool worked = false;
  int count = 1;
  {
    // One locked stretch from the refresh to the finished poll set: a socket
    // destroyed meanwhile (which takes the lock to leave the table) cannot
    // leave a dangling pointer in the copy that is being read here.
    std::lock_guard lock(state_->lock);
    worked = refreshSockets();
    pollSet_[0] = ks::PollDesc{state_->wakeup.get(), ks::NET_POLL_READ, 0};
    for (size_t i = 0; i < socketCopy_.size(); ++i) {
      P2PCESocketImp_NSPR* s = socketCopy_[i].socket;
      int16_t flags = ks::NET_POLL_READ;
      if (s->socketType() == P2PCE_SOCKET_TCP && (s->state() == PSS_CREATED || s->state() == PSS_CONNECTING)) {
        flags |= ks::NET_POLL_WRITE;
      }
      pollSet_[i + 1] = ks::PollDesc{socketCopy_[i].desc.get(), flags, 0};
    }
    count = static_cast<int>(socketCopy_.size()) + 1;
  }
  int timeout = pollTimeoutMs();
  int ready = ks::Poll(pollSet_.data(), count, timeout < 0 ? ks::kNoTimeout : static_cast<ks::IntervalTime>(timeout));
  if (!state_->running.load()) return;
  uint64_t token = state_->pendingToken();
  if (ready > 0 && (pollSet_[0].out_flags & (ks::NET_POLL_READ | ks::NET_POLL_ERR)) != 0) {
    --ready;
    if (ks::WaitForPollableEvent(pollSet_[0].fd) != 0) {
      P2P_LOGE("%s", "FATAL ERRROR******WaitForPollableEvent failed");
      recreateWakeup();
    }
  }
  if (ready > 0) worked = dispatchSockets(ready) || worked;
  worked = fireTimers() || worked;
  state_->publishCycle(token, worked);
}

// Holding the lock: drops sockets marked closing (each gets PSE_CLOSED) and
// rebuilds the copy.
bool P2PCENetManager::refreshSockets() {
  if (!state_->changed.load()) return false;
  bool worked = false;
  // A PSE_CLOSED callback may stop or register further sockets.
  while (state_->changed.exchange(false)) {
    std::vector<std::pair<ks::FileDesc*, P2PCESocketImp_NSPR*>> closing;
    for (auto& [key, entry] : state_->sockets) {
      if (entry.socket->closing()) closing.emplace_back(key, entry.socket);
    }
    for (auto& [key, closingSocket] : closing) {
      P2PCESocketImp_NSPR* socket = closingSocket;
      auto it = state_->sockets.find(key);
      // An earlier callback of this loop may have destroyed it already.
      if (it == state_->sockets.end() || it->second.socket != socket) continue;
      auto keep = it->second.desc;
      state_->sockets.erase(it);
      guarded("PSE_CLOSED", [&] { socket->handlePollEvent(PPF_REMOVED); });
      worked = true;
    }
  }
  socketCopy_.clear();
  for (auto& [key, entry] : state_->sockets) socketCopy_.push_back(entry);
  pollSet_.resize(socketCopy_.size() + 1);
  return worked;
}

bool P2PCENetManager::dispatchSockets(int ready) {
  bool worked = false;
  const int16_t any = ks::NET_POLL_READ | ks::NET_POLL_WRITE | ks::NET_POLL_ERR | ks::NET_POLL_NVAL | ks::NET_POLL_EXCEPT;
  for (size_t i = 1; i < pollSet_.size() && i <= socketCopy_.size() && ready > 0; ++i) {
    const int16_t out = pollSet_[i].out_flags;
    if ((out & any) == 0) continue;
    --ready;
    bool error = (out & ks::NET_POLL_ERR) != 0;
    const detail::SocketEntry& entry = socketCopy_[i - 1];
    // The socket may have been stopped or destroyed since the poll began:
    // only a socket still registered and not closing is looked at. Holding
    // the lock.
    auto live = [&] {
      auto it = state_->sockets.find(entry.desc.get());
      return it != state_->sockets.end() && it->second.socket == entry.socket && !entry.socket->closing();
    };
    int datagramError = 0;
    if (error) {
      std::lock_guard lock(state_->lock);
      int pending = 0;
      if (live() && entry.socket->socketType() == P2PCE_SOCKET_UDP && (out & ks::NET_POLL_NVAL) == 0 &&
          ks::TakePendingError(entry.desc.get(), pending) == 0) {
        // A datagram socket's error is a pending receive error (an ICMP
        // answer to an earlier send). Reading it clears it; the socket stays
        // usable and the data queued behind it is still delivered. Left in
        // place it would make every poll return at once.
        error = false;
        worked = true;
        datagramError = pending;
      }
      logPollError(pending);
    }
    auto deliver = [&](int condition) {
      std::lock_guard lock(state_->lock);
      if (!live()) return;
      guarded("socket event", [&] { entry.socket->handlePollEvent(condition); });
      worked = true;
    };
    if (error) {
      deliver(PPF_EXCEPT);
      continue;
    }
    if (datagramError != 0) {
      // Once, for owners that act on the error by its number: it is the
      // calling thread's error number (knet::socket::GetError) during the event.
      errno = datagramError;
      deliver(PPF_EXCEPT);
    }
    if (out & ks::NET_POLL_READ) deliver(PPF_READ);
    if (out & ks::NET_POLL_WRITE) deliver(PPF_WRITE);
  }
  return worked;
}

bool P2PCENetManager::fireTimers() {
  const int64_t now = kcl::sys::get_monotonic_ms();
  std::vector<P2PCETimer*> due;
  {
    std::lock_guard lock(state_->lock);
    for (auto& [timer, expiry] : state_->timers) {
      if (expiry <= now) due.push_back(timer);
    }
  }
  for (P2PCETimer* timer : due) {
    std::lock_guard lock(state_->lock);
    // Stopped or re-armed for later since the list was made: not now.
    auto it = state_->timers.find(timer);
    if (it == state_->timers.end() || it->second > now) continue;
    state_->timers.erase(it);
    guarded("on_timer_event", [&] { timer->on_timer_event(); });
  }
  return !due.empty();
}

// Socket errors can come once per cycle (a refused connection until its
// owner stops it): one line per second at most, with the count left out.
void P2PCENetManager::logPollError(int pending) {
  const int64_t now = kcl::sys::get_monotonic_ms();
  ++pollErrors_;
  if (pollErrorLoggedAt_ >= 0 && now - pollErrorLoggedAt_ < kPollErrorLogIntervalMs) return;
  if (pending != 0) {
    P2P_LOGD("datagram socket error %d cleared (%d socket errors since the last line)", pending, pollErrors_);
  } else {
    P2P_LOGE("knet::socket::NET_POLL_ERR detected (%d socket errors since the last line)", pollErrors_);
  }
  pollErrors_ = 0;
  pollErrorLoggedAt_ = now;
}

int P2PCENetManager::pollTimeoutMs() {
  std::lock_guard lock(state_->lock);
  const bool manual = fnd::Clock::isManual();
  if (state_->timers.empty()) return manual ? kManualClockSliceMs : -1;
  int64_t earliest = INT64_MAX;
  for (auto& [timer, expiry] : state_->timers) earliest = std::min(earliest, expiry);
  int64_t wait = earliest - kcl::sys::get_monotonic_ms();
  if (wait <= 0) return 0;
  if (manual) return kManualClockSliceMs;
  return static_cast<int>(std::min<int64_t>(wait, INT_MAX));
}

void P2PCENetManager::recreateWakeup() {
  std::lock_guard lock(state_->lock);
  if (wakeupRecreations_ >= kMaxWakeupRecreations) {
    // Nothing could wake this thread any more: end it cleanly; every later
    // call logs the missing event.
    P2P_LOGE("%s", "P2PCENetManager::process pollable event error");
    if (state_->wakeup) ks::DestroyPollableEvent(std::move(state_->wakeup));
    failed_.store(true);
    state_->running.store(false);
    return;
  }
  P2P_LOGD("Recreating pollable event %d", wakeupRecreations_);
  if (state_->wakeup) ks::DestroyPollableEvent(std::move(state_->wakeup));
  state_->wakeup = ks::NewPollableEvent();
  ++wakeupRecreations_;
  if (!state_->wakeup) {
    P2P_LOGE("%s", "P2PCENetManager::process pollable event error");
    failed_.store(true);
    state_->running.store(false);
  }
}

}  // namespace p2p
