// P2PCEProxyConnection: connecting to the proxy, gathering handshake replies,
// the end of a handshake and the pass-through of events.
#include "p2p/proxy_connection.h"

#include <cerrno>

#include "p2p_log.h"

namespace p2p {

namespace ks = knet::socket;

P2PCEProxyConnection::P2PCEProxyConnection(P2PString proxyHost, unsigned short proxyPort, IP2PCEGenericCB* callback,
                                           P2PCENetManager* manager)
    : proxyHost_(std::move(proxyHost)),
      proxyPort_(proxyPort),
      manager_(manager),
      sink_(callback),
      proxyLookup_(std::make_unique<P2PCEHostLookup>(
          manager, [this](const std::optional<ks::NetAddr>& proxy) { onProxyResolved(proxy); })) {}

P2PCEProxyConnection::~P2PCEProxyConnection() = default;

void P2PCEProxyConnection::connect(const ks::NetAddr& target, bool nonBlocking, bool& ok, ks::IntervalTime timeout) {
  if (!ok) return;
  addressToString(target, targetHost_, targetPort_);
  if (!checkProxy()) {
    ok = false;
    return;
  }
  if (!nonBlocking) {
    P2P_LOGE("%s", "blocking proxy connections are not supported");
    ok = false;
    return;
  }
  // Set before the lookup starts: a name's answer may be taken up on the
  // network thread before start returns.
  connectTimeout_ = timeout;
  hsState_ = 1;
  ks::NetAddr proxy;
  const auto started = proxyLookup_->start(proxyHost_, proxyPort_, proxy);
  if (started == P2PCEHostLookup::Start::Pending) {
    // A proxy given by name: the connection follows its lookup, and a name
    // without an address reaches the user as a failed connect.
    return;
  }
  if (!connectToProxy(started == P2PCEHostLookup::Start::Ready ? std::optional<ks::NetAddr>(proxy) : std::nullopt,
                      timeout)) {
    ok = false;
  }
}

bool P2PCEProxyConnection::connectToProxy(const std::optional<ks::NetAddr>& proxy, ks::IntervalTime timeout) {
  bool step = proxy.has_value();
  if (step) initialize(P2PCE_SOCKET_TCP, true, step);
  if (step) P2PCESocketImp_NSPR::connect(*proxy, true, step, timeout);
  if (!step) {
    shutdown();
    P2P_LOGE("%s", "FAILED TO CONNECT TO PROXY");
    return false;
  }
  hsState_ = 1;
  if (manager_) manager_->startProcessing(this);
  return true;
}

void P2PCEProxyConnection::onProxyResolved(const std::optional<ks::NetAddr>& proxy) {
  if (connectToProxy(proxy, connectTimeout_)) return;
  if (sink_) sink_->processEvent(this, PSE_CONNECT_FAILED);
}

void P2PCEProxyConnection::shutdown() {
  proxyLookup_->cancel();
  hsState_ = 0;
  P2PCESocketImp_NSPR::shutdown();
}

void P2PCEProxyConnection::leave() {
  proxyLookup_->cancel();
  leaveManager();
}

void P2PCEProxyConnection::deliverEvent(IP2PCEGenericCB* source, int event) { processEvent(source, event); }

void P2PCEProxyConnection::processEvent(IP2PCEGenericCB* source, int event) {
  if (passThrough()) {
    if (sink_) sink_->processEvent(source, event);
    return;
  }
  switch (event) {
    case PSE_CONNECTED:
    case PSE_DATA_READY:
      onHandshakeEvent(event);
      return;
    case PSE_CONNECT_FAILED:
    case PSE_CONNECTION_LOST:
    case PSE_CLOSED:
      fail("PROXY CONNECTION FAILED");
      return;
    default:
      return;
  }
}

bool P2PCEProxyConnection::sendAll(const char* data, int length) {
  return send(data, length) == length;
}

int P2PCEProxyConnection::gather(char* buffer, int& have, int want) {
  while (have < want) {
    const int n = P2PCESocketImp_NSPR::recv(buffer + have, want - have);
    if (n > 0) {
      have += n;
      continue;
    }
    if (n < 0 && (ks::GetError() == EAGAIN || ks::GetError() == EWOULDBLOCK)) return 0;
    return -1;
  }
  return 1;
}

void P2PCEProxyConnection::fail(const char* line) {
  P2P_LOGE("%s", line);
  // The user learns of the failure as a failed connect; the socket leaves
  // the poll set (its PSE_CLOSED then passes through, state 0).
  IP2PCEGenericCB* sink = sink_;
  hsState_ = 0;
  if (manager_) {
    manager_->stopProcessing(this);
  } else {
    P2PCESocketImp_NSPR::shutdown();
  }
  if (sink) sink->processEvent(this, PSE_CONNECT_FAILED);
}

void P2PCEProxyConnection::succeed(int openState) {
  hsState_ = openState;
  if (sink_) sink_->processEvent(this, PSE_CONNECTED);
}

P2PString P2PCEProxyConnection::localAddressText() const {
  P2PString ip;
  unsigned short port = 0;
  if (!isConnected() || !getLocalAddress(ip, port)) return {};
  return ip + ":" + std::to_string(port);
}

P2PString P2PCEProxyConnection::remoteAddressText() const {
  if (!isConnected()) return {};
  return targetHost_ + ":" + std::to_string(targetPort_);
}

}  // namespace p2p
