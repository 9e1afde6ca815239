// The engine socket: life cycle, connect and bind, reads and writes, and the
// turning of poll conditions into engine events.
#include "p2p/socket_imp.h"

#include <cerrno>
#include <cinttypes>

#include "knet/dns.h"
#include "net_manager_state.h"
#include "p2p_log.h"

namespace p2p {

namespace ks = knet::socket;

P2PCESocketImp_NSPR::P2PCESocketImp_NSPR() = default;

P2PCESocketImp_NSPR::~P2PCESocketImp_NSPR() {
  leaveManager();
  P2PCESocketImp_NSPR::shutdown();
  P2PCESocketImp_NSPR::close();
  state_.store(PSS_CLOSED);
}

void P2PCESocketImp_NSPR::leaveManager() {
  if (auto m = manager_.lock()) m->forget(this);
}

void P2PCESocketImp_NSPR::processEvent(IP2PCEGenericCB*, int) {}

void P2PCESocketImp_NSPR::initialize(int type, bool nonBlocking, bool& ok) {
  if (!ok) return;
  ks::FileDescPtr made;
  if (type == P2PCE_SOCKET_TCP) {
    made = ks::NewTCPSocket();
  } else if (type == P2PCE_SOCKET_UDP) {
    made = ks::NewUDPSocket();
  } else {
    ok = false;
    return;
  }
  if (!made) {
    P2P_LOGE("%s", "Error allocating socket");
    ok = false;
    return;
  }
  desc_ = std::move(made);
  closing_.store(false);  // a fresh descriptor is not on its way out
  if (nonBlocking) {
    setNonBlocking(ok);
    if (!ok) {
      P2P_LOGE("%s", "Error setting socket to non-blocking");
      return;
    }
  }
  type_ = type;
  state_.store(PSS_CREATED);
}

void P2PCESocketImp_NSPR::adoptDescriptor(ks::FileDescPtr desc, int type, int state) {
  if (desc_) close();
  desc_ = std::move(desc);
  type_ = type;
  closing_.store(false);
  state_.store(state);
}

void P2PCESocketImp_NSPR::setNonBlocking(bool& ok) {
  int on = 0;
  if (ks::SetNonBlocking(desc_.get(), true) != 0 || ks::GetNonBlocking(desc_.get(), on) != 0 || !on) {
    int error = ks::GetError();
    P2P_LOGE("%s", "Error setting non-blocking");
    errno = error;
    printP2PErrorForNSPRError();
    int keep = state_.load();
    close();
    state_.store(keep);
    ok = false;
  }
}

void P2PCESocketImp_NSPR::connect(const ks::NetAddr& addr, bool, bool& ok, ks::IntervalTime timeout) {
  if (!ok) return;
  if (!desc_) {
    ok = false;
    return;
  }
  if (ks::Connect(desc_.get(), addr, timeout) == 0) {
    state_.store(PSS_CONNECTED);
    return;
  }
  int error = ks::GetError();
  state_.store(PSS_CONNECTING);
  if (error == EINPROGRESS || error == EAGAIN) return;
  errno = error;
  printP2PErrorForNSPRError();
  P2P_LOGE("%s", "connection failure");
  ok = false;
}

void P2PCESocketImp_NSPR::bind(const P2PString& address, unsigned short port, bool& ok) {
  ks::NetAddr addr;
  if (!stringToAddress(address, port, addr)) {
    // A name that gives no address must not turn into "any interface".
    P2P_LOGD("%s", "bind failure");
    ok = false;
    return;
  }
  // Address reuse only for streams: on a datagram socket it lets a second
  // socket bind a port already in use, and datagrams then reach only one of
  // them (a port taken by another channel must fail the bind instead).
  if (type_ != P2PCE_SOCKET_UDP) setReuseAddr(reuseAddr(), ok);
  if (!ok) return;
  if (desc_ && ks::Bind(desc_.get(), addr) == 0) {
    state_.store(PSS_BOUND);
    return;
  }
  P2P_LOGD("%s", "bind failure");
  ok = false;
}

void P2PCESocketImp_NSPR::close() {
  P2P_LOGD("close called for socket=%" PRIxPTR, reinterpret_cast<uintptr_t>(this));
  if (desc_) {
    // The last owner closes the descriptor (FileDesc's destructor): a network
    // manager that still holds it may be polling it on its own thread, and
    // its number cannot be reused under that poll. Counting the owners here
    // would order nothing against that thread.
    desc_.reset();
    callback_.store(nullptr);
  }
  state_.store(PSS_CLOSED);
}

void P2PCESocketImp_NSPR::shutdown() {
  P2P_LOGD("shutdown called for socket=%" PRIxPTR, reinterpret_cast<uintptr_t>(this));
  if (desc_ && desc_->fd >= 0 && ks::Shutdown(desc_.get(), 2) != 0 && ks::GetError() != ENOTCONN) {
    P2P_LOGE("%s", "Error in knet::socket::Shutdown");
  }
  state_.store(PSS_CLOSED);
  closing_.store(true);
}

int P2PCESocketImp_NSPR::poll(int flags, ks::IntervalTime timeout) {
  if (flags == 0 || !desc_) return 0;
  ks::PollDesc d{desc_.get(), 0, 0};
  if (flags & PPF_READ) d.in_flags |= ks::NET_POLL_READ;
  if (flags & PPF_WRITE) d.in_flags |= ks::NET_POLL_WRITE;
  if (flags & PPF_EXCEPT) d.in_flags |= ks::NET_POLL_EXCEPT;
  if (ks::Poll(&d, 1, timeout) <= 0) return 0;
  int result = 0;
  if (d.out_flags & ks::NET_POLL_READ) result |= PPF_READ;
  if (d.out_flags & ks::NET_POLL_WRITE) result |= PPF_WRITE;
  if (d.out_flags & ks::NET_POLL_EXCEPT) result |= PPF_EXCEPT;
  return result;
}

int P2PCESocketImp_NSPR::recv(char* buffer, int size) { return ks::Recv(desc_.get(), buffer, size, 0); }

int P2PCESocketImp_NSPR::read(char* buffer, int size, unsigned int, int flags) {
  int n = ks::Recv(desc_.get(), buffer, size, flags);
  if (n < 0) {
    int error = ks::GetError();
    // A readiness report that turns out to have nothing to read (would
    // block) is not a dead stream.
    if (error == ETIME || error == EAGAIN || error == EWOULDBLOCK) return 0;
    return n;
  }
  if (n == 0) {
    P2P_LOGD("read returned 0 for socket=%" PRIxPTR, reinterpret_cast<uintptr_t>(this));
    return -1;
  }
  return n;
}

int P2PCESocketImp_NSPR::recvFrom(char* buffer, int size, ks::NetAddr& from) {
  from = ks::NetAddr{};
  return ks::RecvFrom(desc_.get(), buffer, size, 0, from);
}

int P2PCESocketImp_NSPR::send(const char* data, int length) { return ks::Send(desc_.get(), data, length, 0); }

int P2PCESocketImp_NSPR::sendTo(const char* data, int length, const ks::NetAddr& to) {
  return ks::SendTo(desc_.get(), data, length, 0, to);
}

void P2PCESocketImp_NSPR::deliverEvent(IP2PCEGenericCB* source, int event) {
  if (IP2PCEGenericCB* cb = callback_.load()) {
    cb->processEvent(source, event);
  } else {
    processEvent(source, event);
  }
}

// | condition  | state before | state after | event              |
// | PPF_READ   | connecting   | connected   | PSE_CONNECTED      |
// | PPF_READ   | other        | unchanged   | PSE_DATA_READY     |
// | PPF_WRITE  | connecting   | connected   | PSE_CONNECTED      |
// | PPF_WRITE  | other        | unchanged   | none               |
// | PPF_EXCEPT | connected    | unchanged   | PSE_CONNECTION_LOST|
// | PPF_EXCEPT | other        | unchanged   | PSE_CONNECT_FAILED |
// | PPF_REMOVED| any          | unchanged   | PSE_CLOSED         |
void P2PCESocketImp_NSPR::handlePollEvent(int condition) {
  int event = -1;
  const int s = state_.load();
  switch (condition) {
    case PPF_READ:
    case PPF_WRITE:
      if (s == PSS_CONNECTING) {
        state_.store(PSS_CONNECTED);
        event = PSE_CONNECTED;
      } else if (condition == PPF_READ) {
        event = PSE_DATA_READY;
      }
      break;
    case PPF_EXCEPT:
      event = s == PSS_CONNECTED ? PSE_CONNECTION_LOST : PSE_CONNECT_FAILED;
      break;
    case PPF_REMOVED:
      event = PSE_CLOSED;
      break;
    default:
      break;
  }
  if (event >= 0) deliverEvent(this, event);
}

bool P2PCESocketImp_NSPR::getLocalAddress(P2PString& ip, unsigned short& port) const {
  ks::NetAddr a;
  if (!desc_ || ks::GetSockName(desc_.get(), a) != 0) return false;
  addressToString(a, ip, port);
  return true;
}

bool P2PCESocketImp_NSPR::stringToAddress(const P2PString& text, unsigned short port, ks::NetAddr& out) {
  out = ks::NetAddr{};
  bool found = false;
  if (text == "ADDR_ANY") {
    found = true;
  } else if (ks::StringToNetAddr(text.c_str(), out) == 0) {
    found = true;
  } else {
    knet::dns::synch_resolver lookup(text, 5000);
    auto host = lookup.host();
    found = host && !host->addresses.empty() && ks::StringToNetAddr(host->addresses.front().c_str(), out) == 0;
    if (!found) out = ks::NetAddr{};
  }
  out.port = port;
  return found;
}

bool P2PCESocketImp_NSPR::numericToAddress(const P2PString& text, unsigned short port, ks::NetAddr& out) {
  out = ks::NetAddr{};
  const bool found = text == "ADDR_ANY" || ks::StringToNetAddr(text.c_str(), out) == 0;
  if (!found) out = ks::NetAddr{};
  out.port = port;
  return found;
}

void P2PCESocketImp_NSPR::addressToString(const ks::NetAddr& addr, P2PString& ip, unsigned short& port) {
  char buffer[255] = {};
  ks::NetAddrToString(addr, buffer, sizeof buffer);
  ip = buffer;
  port = addr.port;
}

}  // namespace p2p
