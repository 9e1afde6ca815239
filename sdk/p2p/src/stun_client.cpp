// The STUN client's life cycle, its two modes, and the dispatch of its timer
// and socket events.
#include "p2p/stun_client.h"

#include "p2p_log.h"

namespace p2p {

// Runs the STUN client from set-up to shutdown and routes its timer and socket events to NAT-type
// or pinhole detection. One initialize creates a network manager and two sockets of its own, the
// other borrows a caller's socket and manager. The detect methods only store their parameters, set
// startPending_ and arm the timer; the first timer event then starts the work, and later ones
// continue it. A null callback_ marks a client with nobody left to report to, so events arriving
// after that do no further detection.
const char* natTypeLogText(P2PCENatType type) {
  static const char* const texts[] = {"PNT_None=0",          "PNT_FullCone=1",  "PNT_RestrictedCone=2",
                                      "PNT_PortRestrictedCone=3", "PNT_Symmetric=4", "PNT_SymmetricFirewall=5",
                                      "PNT_Blocked=6",       "PNT_Error=7"};
  const int i = static_cast<int>(type);
  return i >= 0 && i <= 7 ? texts[i] : "?";
}

// Doubles the wait with each retry: counts 0 to 4 give 100, 200, 400, 800 and 1600 ms, and higher
// counts stay at 1600. The early return also keeps the shift small for large counts.
int natRetryDelayMs(int retryCount) {
  constexpr int kFirstMs = 100, kCapMs = 1600;
  if (retryCount <= 0) return kFirstMs;
  if (retryCount >= 5) return kCapMs;  // 100 << 5 already passes the cap
  return std::min(kFirstMs << retryCount, kCapMs);
}

P2PCEStunClient::P2PCEStunClient() = default;

P2PCEStunClient::~P2PCEStunClient() {
  // Closing comes first, so that the timer is stopped and an own manager is shut down while the
  // sockets still exist.
  close();
  // The caller's socket must not keep reporting to a client that is gone.
  if (externalConnection_ && primary_ && primary_->callback() == this) primary_->setCallback(nullptr);
  // After an own manager has been shut down closed_ is set and this is skipped. With a borrowed
  // manager, which goes on running, the socket must be taken off before it is destroyed.
  if (pinholeSocket_ && manager_ && !closed_) manager_->stopProcessing(pinholeSocket_.get());
  callback_ = nullptr;
}

void P2PCEStunClient::initialize(P2PString localAddress, const unsigned short& port, IP2PCEStunClientCB* cb,
                                 bool& ok) {
  ok = true;
  P2P_LOGD("localAddress=%s port=%d", localAddress.c_str(), port);
  try {
    ownManager_ = std::make_unique<P2PCENetManager>(1);
  } catch (const std::exception&) {
    // manager_ has not been set at this point, so on a new client later detect and close calls
    // find it null and return early.
    ok = false;
    return;
  }
  manager_ = ownManager_.get();
  // An empty or loopback address is replaced by any local address, since a socket bound to
  // loopback could not reach a server on another machine.
  const P2PString bindTo = localAddress.empty() || localAddress == "127.0.0.1" ? P2PString("ADDR_ANY") : localAddress;
  ownPrimary_ = std::make_unique<P2PCESocketImp_NSPR>();
  ownSecondary_ = std::make_unique<P2PCESocketImp_NSPR>();
  ownPrimary_->initialize(P2PCE_SOCKET_UDP, true, ok);
  ownPrimary_->bind(bindTo, port, ok);
  ownSecondary_->initialize(P2PCE_SOCKET_UDP, true, ok);
  // The second socket takes the next port, for example 5001 after 5000. Port 0 stays 0 so that the
  // system chooses, and 65535 + 1 wraps to 0 with the same effect.
  ownSecondary_->bind(bindTo, port != 0 ? static_cast<unsigned short>(port + 1) : 0, ok);
  primary_ = ownPrimary_.get();
  secondary_ = ownSecondary_.get();
  callback_ = cb;
  localPort_ = port;
  initialized_ = true;
  localAddress_ = localAddress;
  P2P_LOGD("%s", "done");
}

// Uses a socket and manager that stay the caller's property and must outlive their use here. No
// second socket is set up, so the tests that need one are not sent in this mode.
void P2PCEStunClient::initialize(P2PCESocketImp_NSPR* socket, P2PCENetManager* manager, IP2PCEStunClientCB* cb,
                                 bool& ok) {
  P2P_LOGD("%s", "initializing with connection pointer");
  if (!ok) return;
  initialized_ = true;
  externalConnection_ = true;
  primary_ = socket;
  manager_ = manager;
  callback_ = cb;
  P2P_LOGD("%s", " initializing done");
}

void P2PCEStunClient::detectNATType(P2PString server, bool& ok) {
  if (!ok || !manager_) return;
  P2P_LOGD("server=%s", server.c_str());
  server_ = std::move(server);
  // Set before the timer is armed, so that the first event is taken as the start and not as a
  // retry pass.
  startPending_ = true;
  // Everything the first test needs is there (the sockets are bound, the
  // server named): the pending start is left on the network thread's next
  // turn instead of after a fixed wait, which a call's set-up would pay once
  // per side before its candidates are known.
  manager_->startTimer(0, this);
}

void P2PCEStunClient::detectPinholeDuration(const unsigned int& minDuration, const unsigned int& maxDuration,
                                            const unsigned int& step, P2PString server, const unsigned short& port,
                                            bool udp, bool& ok) {
  if (!ok) return;
  // Unlike detectNATType, a missing manager is reported through ok here, and so is a missing
  // callback.
  if (!callback_ || !manager_) {
    P2P_LOGD("%s", "returning; callback=null");
    ok = false;
    return;
  }
  currentDuration_ = minDuration;
  maxDuration_ = maxDuration;
  step_ = step;
  pinholeServer_ = std::move(server);
  pinholePort_ = port;
  udp_ = udp;
  // Nothing in this method's path through the timer clears the mode again, so later timer and
  // socket events go to the pinhole steps as well.
  pinholeMode_ = true;
  startPending_ = true;
  manager_->startTimer(10, this);
}

void P2PCEStunClient::close() {
  // A second close of a client with its own manager ends here. In borrowed mode closed_ stays
  // false, and each call simply stops the timer again.
  if (!manager_ || closed_) return;
  manager_->stopTimer(this);
  if (!externalConnection_) {
    P2P_LOGD("%s", " regular detection");
    ownManager_->shutdown();
    closed_ = true;
  }
}

void P2PCEStunClient::on_timer_event() {
  if (!callback_) {
    P2P_LOGD("%s", " returning; callback=null");
    return;
  }
  if (startPending_) {
    // Cleared before the start, because NAT detection arms the timer again and that next event
    // must run a pass instead of starting over.
    startPending_ = false;
    if (pinholeMode_) {
      startPinholeDetection();
    } else {
      startNatDetection();
    }
    return;
  }
  if (pinholeMode_) {
    P2P_LOGD("%s", " pinhole event recd");
    pinholeTimerStep();
    return;
  }
  P2P_LOGD("%s", " recd timer event");
  run();
}

void P2PCEStunClient::processEvent(IP2PCEGenericCB* source, int event) {
  if (!callback_) {
    P2P_LOGD("%s", "returning; callback=null");
    // Late answers are still read: a datagram left in a socket would make
    // every later poll report it again at once, for ever.
    for (P2PCESocketImp_NSPR* s : {primary_, secondary_}) {
      if (event == PSE_DATA_READY && s && source == s) {
        char discard[2048];
        knet::socket::NetAddr from;
        s->recvFrom(discard, sizeof discard, from);
      }
    }
    return;
  }
  if (pinholeMode_) {
    P2P_LOGD("%s", "pinhole event recd");
    // Events from the NAT test sockets are ignored in this mode.
    if (pinholeSocket_ && source == pinholeSocket_.get()) processPinholeEvent(event);
    return;
  }
  if (event != PSE_DATA_READY) return;
  if (primary_ && source == primary_) {
    handleNatDatagram(primary_);
  } else if (secondary_ && source == secondary_) {
    handleNatDatagram(secondary_);
  }
}

// Tests an address by binding a throwaway UDP socket to it, which normally succeeds only for an
// address of this machine. Port 0 avoids a clash with ports in use. onTestIAnswer takes a failed
// bind as the sign of a NAT.
bool P2PCEStunClient::isLocalAddress(uint32_t ip) {
  P2PCESocketImp_NSPR probe;
  bool ok = true;
  probe.initialize(P2PCE_SOCKET_UDP, true, ok);
  probe.bind(knet::socket::NetAddrToString({ip, 0}), 0, ok);
  probe.shutdown();
  return ok;
}

// The caller owns the returned socket and must check for null, which stands for a failed
// initialization.
std::unique_ptr<P2PCESocketImp_NSPR> P2PCEStunClient::makePinholeSocket(bool udp) {
  auto s = std::make_unique<P2PCESocketImp_NSPR>();
  bool ok = true;
  s->initialize(udp ? P2PCE_SOCKET_UDP : P2PCE_SOCKET_TCP, true, ok);
  if (!ok) return nullptr;
  P2P_LOGD("%s", udp ? "created UDP connection" : "created TCP connection");
  return s;
}

}  // namespace p2p
