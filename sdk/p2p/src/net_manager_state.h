// The state a network manager shares with its registered sockets: the lock,
// the live socket and timer tables and the wake-up event.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "kcl/sys/sync.h"
#include "knet/socket.h"

namespace p2p {

class P2PCESocketImp_NSPR;
class P2PCETimer;

namespace detail {

struct SocketEntry {
  P2PCESocketImp_NSPR* socket = nullptr;
  // Keeps the descriptor object (and its system descriptor) alive while the
  // network thread may still put it into a poll set.
  std::shared_ptr<knet::socket::FileDesc> desc;
};

class NetManagerState {
 public:
  // Recursive: socket and timer callbacks run holding it and may call back
  // into the manager.
  kcl::sys::mutex lock{""};
  std::map<knet::socket::FileDesc*, SocketEntry> sockets;  // keyed by descriptor object
  std::map<P2PCETimer*, int64_t> timers;                    // monotonic expiry, ms
  knet::socket::FileDescPtr wakeup;
  std::atomic<bool> changed{false};
  std::atomic<bool> running{true};

  // Sets the wake-up event; false when there is none or the set failed.
  // Takes the lock.
  bool wake();
  // Removes a socket that is going away without PSE_CLOSED. Takes the lock,
  // so it waits for a delivery to that socket in progress on the network thread.
  void forget(P2PCESocketImp_NSPR* socket);

  // ---- Settle rounds (tests on a manual clock) ----
  // Asks the next cycle to report whether it did anything; false when the
  // network thread has ended.
  bool requestSync(uint64_t& token);
  // Waits for the cycle that answers `token`: nullopt when the deadline
  // passed, else whether that cycle did work.
  std::optional<bool> awaitSync(uint64_t token, std::chrono::steady_clock::time_point deadline);
  // Network thread, after the poll: the token the cycle answers.
  uint64_t pendingToken();
  // Network thread, at the end of a cycle.
  void publishCycle(uint64_t token, bool worked);
  // Network thread, when it ends.
  void threadEnded();

 private:
  std::mutex syncMutex_;
  std::condition_variable syncCond_;
  uint64_t syncRequested_ = 0;
  uint64_t syncAnswered_ = 0;
  bool syncWorked_ = false;
  bool ended_ = false;
};

}  // namespace detail
}  // namespace p2p
