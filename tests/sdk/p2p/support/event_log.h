// A socket-event sink that records what the network thread delivered, and
// small helpers shared by the connection-engine tests.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fnd/run_loop.h"
#include "knet/socket.h"
#include "p2p/net_manager.h"
#include "p2p/socket_imp.h"

namespace p2ptest {

class EventLog : public p2p::IP2PCEGenericCB {
 public:
  struct Entry {
    p2p::IP2PCEGenericCB* source;
    int event;
    std::thread::id thread;
  };

  void processEvent(p2p::IP2PCEGenericCB* source, int event) override {
    std::function<void(p2p::IP2PCEGenericCB*, int)> react;
    {
      std::lock_guard lock(mutex_);
      entries_.push_back({source, event, std::this_thread::get_id()});
      react = onEvent;
    }
    if (react) react(source, event);
  }
  int count(int event) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : entries_) n += e.event == event ? 1 : 0;
    return n;
  }
  std::vector<int> events() const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& e : entries_) out.push_back(e.event);
    return out;
  }
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // Runs on the network thread after each recorded event; set before use.
  std::function<void(p2p::IP2PCEGenericCB*, int)> onEvent;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Runs the main loop until pred holds (10 s of real time at most).
inline bool waitFor(const std::function<bool()>& pred) {
  return fnd::RunLoop::main().runUntil(pred, fnd::Ms(10000));
}

// Waits until every live network manager has gone quiet (10 s of real time
// at most, as a loaded machine may keep a manager's thread off a core for
// seconds); false when one keeps working.
inline bool settle() { return p2p::P2PCENetManager::settleAll(std::chrono::seconds(10)); }

inline constexpr uint32_t kLoopback = 0x7F000001;

// A UDP socket of the knet layer bound to 127.0.0.1 with an ephemeral port.
inline knet::socket::FileDescPtr boundUdp(knet::socket::NetAddr& bound) {
  auto s = knet::socket::NewUDPSocket();
  knet::socket::Bind(s.get(), {kLoopback, 0});
  knet::socket::GetSockName(s.get(), bound);
  return s;
}

}  // namespace p2ptest
