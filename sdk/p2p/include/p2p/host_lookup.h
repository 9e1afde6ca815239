// P2PCEHostLookup: turns the host text of a server or proxy into an address
// without blocking the network thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "knet/dns.h"
#include "p2p/net_manager.h"
#include "p2p/socket_imp.h"
#include "p2p/timer_slot.h"

namespace p2p {

// One lookup at a time for one engine object. "ADDR_ANY" and dotted text are
// answered at once by start; a host name is looked up on the lookup service's
// own threads and the answer is taken up on the network thread, where `done`
// runs with the address, or without one when the name gave none within
// kLimitMs.
//
// The answer reaches the network thread through a wake-up event registered
// with the manager, so the lookup's thread never waits for the manager's
// lock: cancelling (which waits for a callback of the lookup in progress) is
// safe from inside a socket event or timer. After cancel or the destructor
// returns, `done` is not called for the lookup that was pending.
//
// Threads: start and cancel on the owner's thread or the network thread,
// never both at once; `done` on the network thread.
class P2PCEHostLookup : public IP2PCEGenericCB {
 public:
  static constexpr int kLimitMs = 5000;
  enum class Start { Ready, Pending, Failed };
  using Done = std::function<void(const std::optional<knet::socket::NetAddr>& address)>;

  // `manager` (not owned) must outlive the object; without one, names fail.
  P2PCEHostLookup(P2PCENetManager* manager, Done done);
  // Cancels a pending lookup.
  ~P2PCEHostLookup() override;
  P2PCEHostLookup(const P2PCEHostLookup&) = delete;
  P2PCEHostLookup& operator=(const P2PCEHostLookup&) = delete;

  // Cancels any lookup in progress, then: Ready with `out` set (port
  // included) for "ADDR_ANY" and dotted text; Pending when a name is being
  // looked up (`done` follows); Failed when no lookup could be started (no
  // manager, no wake-up event or no lookup service).
  Start start(const P2PString& host, unsigned short port, knet::socket::NetAddr& out);
  void cancel();
  bool pending() const;

  // The wake-up event's readiness (network thread).
  void processEvent(IP2PCEGenericCB* source, int event) override;

 private:
  class WakeSocket;

  // The lookup's machine thread: keeps the answer for `generation` and sets
  // the wake-up event.
  void onAnswer(uint64_t generation, knet_dns_event_code code, const void* record);
  // Network thread: the answer is in (`timedOut` false) or the time is up.
  void finish(bool timedOut);
  bool openWake();

  P2PCENetManager* manager_;
  Done done_;
  std::unique_ptr<WakeSocket> wake_;
  std::unique_ptr<P2PCETimerSlot> limit_;  // none without a manager

  mutable std::mutex mutex_;  // guards what follows
  std::shared_ptr<knet::socket::FileDesc> wakeEvent_;
  std::unique_ptr<knet::dns::resolver> resolver_;
  uint64_t generation_ = 0;
  bool active_ = false;
  P2PString host_;
  unsigned short port_ = 0;
  std::optional<std::optional<knet::socket::NetAddr>> answer_;
};

}  // namespace p2p
