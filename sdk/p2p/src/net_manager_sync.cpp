// The state a manager shares with its sockets, the registry of live managers
// and the settle rounds with which tests on a manual clock wait for quiet.
#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "net_manager_state.h"
#include "p2p/net_manager.h"

namespace p2p {

namespace ks = knet::socket;

namespace detail {

// The lock is recursive, so shutdown() can call this while already holding it.
bool NetManagerState::wake() {
  std::lock_guard guard(lock);
  return wakeup && ks::SetPollableEvent(wakeup.get()) == 0;
}

void NetManagerState::forget(P2PCESocketImp_NSPR* socket) {
  std::lock_guard guard(lock);
  for (auto it = sockets.begin(); it != sockets.end(); ++it) {
    if (it->second.socket == socket) {
      // Erasing drops only the table's reference to the descriptor; the network thread's copy
      // holds its own until refreshSockets() rebuilds it, which `changed` triggers. Until then
      // dispatchSockets() skips the socket because it no longer finds it in the table.
      sockets.erase(it);
      changed.store(true);
      if (wakeup) ks::SetPollableEvent(wakeup.get());
      return;
    }
  }
}

bool NetManagerState::requestSync(uint64_t& token) {
  std::lock_guard guard(syncMutex_);
  if (ended_) return false;
  token = ++syncRequested_;
  return true;
}

std::optional<bool> NetManagerState::awaitSync(uint64_t token, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(syncMutex_);
  // A cycle answers every request made up to its token: if 4 and 5 are both pending, one cycle
  // publishes 5 and releases both waiters.
  if (!syncCond_.wait_until(guard, deadline, [&] { return ended_ || syncAnswered_ >= token; })) return std::nullopt;
  return ended_ ? false : syncWorked_;
}

// Read before sockets and timers are served, so a request arriving during that work waits for the
// next full cycle.
uint64_t NetManagerState::pendingToken() {
  std::lock_guard guard(syncMutex_);
  return syncRequested_;
}

namespace {
std::atomic<uint64_t> gWorkingCycles{0};
}  // namespace

void NetManagerState::publishCycle(uint64_t token, bool worked) {
  // Counted before the answer is published, so a waiter released by this cycle already sees the
  // new count in settleAll().
  if (worked) gWorkingCycles.fetch_add(1);
  std::lock_guard guard(syncMutex_);
  if (token > syncAnswered_) {
    syncAnswered_ = token;
    syncWorked_ = worked;
    syncCond_.notify_all();
  }
}

// A cycle cut short by shutdown publishes no answer; this releases its waiter, which then reads
// "no work".
void NetManagerState::threadEnded() {
  std::lock_guard guard(syncMutex_);
  ended_ = true;
  syncCond_.notify_all();
}

// ---- registry ----

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<NetManagerState>> managers;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Returns owning pointers so that callers take each manager's lock after the registry mutex is
// released, and the state outlives its manager meanwhile.
std::vector<std::shared_ptr<NetManagerState>> liveManagers() {
  std::vector<std::shared_ptr<NetManagerState>> live;
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  for (auto& w : r.managers) {
    if (auto s = w.lock()) live.push_back(std::move(s));
  }
  return live;
}

}  // namespace

void registerManager(const std::shared_ptr<NetManagerState>& state) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  r.managers.push_back(state);
}

void unregisterManager(const NetManagerState* state) {
  auto& r = registry();
  std::lock_guard guard(r.mutex);
  std::erase_if(r.managers, [&](const std::weak_ptr<NetManagerState>& w) {
    auto s = w.lock();
    return !s || s.get() == state;
  });
}

}  // namespace detail

void P2PCENetManager::wakeAll() {
  for (auto& s : detail::liveManagers()) s->wake();
}

std::optional<int64_t> P2PCENetManager::earliestTimer() {
  std::optional<int64_t> earliest;
  for (auto& s : detail::liveManagers()) {
    std::lock_guard guard(s->lock);
    // Timers left in a stopped manager will not fire, so they must not count as the earliest.
    if (!s->running.load()) continue;
    for (auto& [timer, expiry] : s->timers) {
      if (!earliest || expiry < *earliest) earliest = expiry;
    }
  }
  return earliest;
}

bool P2PCENetManager::settleAll(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const uint64_t before = detail::gWorkingCycles.load();
    bool quiet = true;
    for (auto& s : detail::liveManagers()) {
      uint64_t token = 0;
      if (!s->requestSync(token)) continue;
      s->wake();
      auto worked = s->awaitSync(token, deadline);
      if (!worked) return false;
      quiet = quiet && !*worked;
    }
    // Quiet answers alone are not enough: manager A may answer idle, then get work from B before B
    // answers. A's extra cycle raises the count, say from 7 to 8, and forces another round.
    if (quiet && detail::gWorkingCycles.load() == before) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace p2p
