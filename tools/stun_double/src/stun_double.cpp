// The STUN double: sockets, request handling, answers and misbehaviour.
#include "stun_double.h"

#include <stdexcept>

#include "fnd/clock.h"

namespace fakes {

namespace ks = knet::socket;
using p2p::StunEndpoint;

namespace {

// Plays a STUN server on four UDP sockets and a TCP listener, giving correct or deliberately
// faulty answers. Manager events enter through processEvent, which hands datagrams to onDatagram,
// new connections to onAccept and stream events to onStream; both request paths build their reply
// with answerFor. The knobs, counters, pinhole times and held answers are shared between callers
// and the network thread under mutex_. Sockets, ports and connection lists are used without it, so
// sockets and ports must be complete before startProcessing, and the lists belong to the network
// thread until shutdown.
constexpr uint32_t kIp1 = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kIp2 = 0x7F000002;  // 127.0.0.2

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

void putAddress(std::vector<uint8_t>& b, uint16_t type, uint8_t family, const StunEndpoint& e) {
  put16(b, type);
  put16(b, 8);
  b.push_back(0);
  b.push_back(family);
  put16(b, e.port);
  put16(b, static_cast<uint16_t>(e.addr >> 16));
  put16(b, static_cast<uint16_t>(e.addr));
}

// The CHANGE-REQUEST flags of a well-formed binding request, or nothing.
std::optional<uint32_t> bindingRequestFlags(const std::vector<uint8_t>& m) {
  // The length field leaves out the 20-byte header, so a request with one CHANGE-REQUEST is 28
  // bytes long and says 8. The size test comes first because be16 reads without a check.
  if (m.size() < 20 || be16(m.data()) != 0x0001 || be16(m.data() + 2) + 20u != m.size()) return std::nullopt;
  uint32_t flags = 0;
  for (size_t pos = 20; pos + 4 <= m.size();) {
    uint16_t type = be16(m.data() + pos), len = be16(m.data() + pos + 2);
    if (pos + 4 + len > m.size()) return std::nullopt;
    // The flags are a big-endian 32-bit value at pos + 4, so bits 2 and 4 lie in its last byte,
    // pos + 7. Without this attribute the result is 0, which is distinct from the nullopt of a
    // rejected message.
    if (type == 0x0003 && len == 4) flags = m[pos + 7];
    pos += 4 + len;
  }
  return flags;
}

int64_t now() { return fnd::Clock::monotonicMs(); }

std::string key(const char* kind, const ks::NetAddr& a) {
  return std::string(kind) + ks::NetAddrToString(a) + ":" + std::to_string(a.port);
}

}  // namespace

// An accepted pinhole connection.
class StunDouble::Connection : public p2p::P2PCESocketImp_NSPR {
 public:
  void adopt(ks::FileDescPtr fd) { adoptDescriptor(std::move(fd), p2p::P2PCE_SOCKET_TCP, p2p::PSS_CONNECTED); }
  std::vector<uint8_t> buffer;
  ks::NetAddr peer;
  std::string key;
};

StunDouble::StunDouble() {
  // Must exist before openSockets(), which registers every socket with it.
  manager_ = std::make_unique<p2p::P2PCENetManager>();
  openSockets();
}

StunDouble::~StunDouble() {
  // Shut down before the lists are cleared, because processEvent walks connections_ on the network
  // thread.
  manager_->shutdown();
  connections_.clear();
  finished_.clear();
}

void StunDouble::openSockets() {
  auto udp = [](uint32_t ip, uint16_t port) -> std::unique_ptr<p2p::P2PCESocketImp_NSPR> {
    auto s = std::make_unique<p2p::P2PCESocketImp_NSPR>();
    bool ok = true;
    s->initialize(p2p::P2PCE_SOCKET_UDP, true, ok);
    s->bind(ks::NetAddrToString({ip, 0}), port, ok);
    return ok ? std::move(s) : nullptr;
  };
  auto portOf = [](p2p::P2PCESocketImp_NSPR& s) {
    p2p::P2PString ip;
    unsigned short port = 0;
    s.getLocalAddress(ip, port);
    return port;
  };
  // Two ports that are free on both addresses.
  for (int attempt = 0; attempt < 50 && !s22_; ++attempt) {
    s11_ = udp(kIp1, 0);
    s12_ = udp(kIp1, 0);
    if (!s11_ || !s12_) continue;
    port1_ = portOf(*s11_);
    port2_ = portOf(*s12_);
    s21_ = udp(kIp2, port1_);
    if (s21_) s22_ = udp(kIp2, port2_);
  }
  if (!s22_) throw std::runtime_error("stun double: no free ports");

  listener_ = std::make_unique<p2p::P2PCESocketImp_NSPR>();
  bool ok = true;
  listener_->initialize(p2p::P2PCE_SOCKET_TCP, true, ok);
  listener_->bind("127.0.0.1", port1_, ok);
  // The listener prefers the number of the first UDP port but settles for an ephemeral one, so
  // clients must ask tcpPort(). ok is reset because the failed bind left it false.
  if (!ok) {
    ok = true;
    listener_->bind("127.0.0.1", 0, ok);
  }
  if (!ok || ks::Listen(listener_->getSocket(), 8) != 0) throw std::runtime_error("stun double: no listener");
  tcpPort_ = portOf(*listener_);

  // Started only now, since handlers compare against all the sockets and ports without a lock. The
  // callback is set before startProcessing so that the first event already has a receiver.
  for (auto* s : {s11_.get(), s12_.get(), s21_.get(), s22_.get(), listener_.get()}) {
    s->setCallback(this);
    manager_->startProcessing(s);
  }
}

// The ports are fixed once the constructor returns, so these getters need no lock.
StunEndpoint StunDouble::primary() const { return {port1_, kIp1}; }
StunEndpoint StunDouble::alternate() const { return {port2_, kIp2}; }
std::string StunDouble::serverText() const { return "127.0.0.1:" + std::to_string(port1_); }
uint16_t StunDouble::tcpPort() const { return tcpPort_; }

void StunDouble::setBehaviour(StunKind kind, StunBehaviour b) {
  std::lock_guard lock(mutex_);
  behaviour_[kind] = b;
}
void StunDouble::setMappedAddress(std::optional<StunEndpoint> mapped) {
  std::lock_guard lock(mutex_);
  mapped_ = mapped;
}
void StunDouble::setAlternateMappedPortDelta(int delta) {
  std::lock_guard lock(mutex_);
  alternateDelta_ = delta;
}
void StunDouble::setPinholeLifetime(int seconds) {
  std::lock_guard lock(mutex_);
  lifetimeSeconds_ = seconds;
}
void StunDouble::setPinholeCloses(bool closes) {
  std::lock_guard lock(mutex_);
  closes_ = closes;
}

void StunDouble::releaseHeld() {
  // The list is swapped out under the lock and sent after it is released. Each entry goes out from
  // the socket chosen when its request came, and answered_ does not count it.
  std::vector<Held> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
  for (auto& h : held) h.from->sendTo(reinterpret_cast<const char*>(h.bytes.data()), int(h.bytes.size()), h.to);
}

int StunDouble::received(StunKind kind) const {
  std::lock_guard lock(mutex_);
  auto it = received_.find(kind);
  // Includes requests that were then dropped, held or refused for an expired pinhole.
  return it == received_.end() ? 0 : static_cast<int>(it->second.size());
}
int StunDouble::answered(StunKind kind) const {
  std::lock_guard lock(mutex_);
  auto it = answered_.find(kind);
  return it == answered_.end() ? 0 : it->second;
}
std::vector<int64_t> StunDouble::receivedAt(StunKind kind) const {
  std::lock_guard lock(mutex_);
  auto it = received_.find(kind);
  return it == received_.end() ? std::vector<int64_t>{} : it->second;
}
int StunDouble::tcpRequests() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(tcpRequests_.size());
}
int StunDouble::tcpAnswers() const {
  std::lock_guard lock(mutex_);
  return tcpAnswers_;
}
std::vector<int64_t> StunDouble::tcpRequestTimes() const {
  std::lock_guard lock(mutex_);
  return tcpRequests_;
}
int StunDouble::tcpConnections() const {
  std::lock_guard lock(mutex_);
  return tcpConnections_;
}

// ---- network thread ----

void StunDouble::processEvent(p2p::IP2PCEGenericCB* source, int event) {
  for (auto* s : {s11_.get(), s12_.get(), s21_.get(), s22_.get()}) {
    if (source == s) {
      if (event == p2p::PSE_DATA_READY) onDatagram(s);
      return;
    }
  }
  if (source == listener_.get()) {
    if (event == p2p::PSE_DATA_READY) onAccept();
    return;
  }
  for (auto& c : connections_) {
    if (source == c.get()) {
      // onStream may erase the entry from connections_, which invalidates this loop's iterator, so
      // the return must follow at once.
      onStream(c.get(), event);
      return;
    }
  }
}

p2p::P2PCESocketImp_NSPR* StunDouble::socketAt(uint32_t ip, uint16_t port) const {
  if (ip == kIp1) return port == port1_ ? s11_.get() : s12_.get();
  return port == port1_ ? s21_.get() : s22_.get();
}

// The caller holds mutex_. Expiry is permanent for a key, and only a request that is still in time
// renews it. With a lifetime of 30, a gap of 30000 ms passes and 30001 ms expires. While the
// lifetime is 0 no times are stored, so the first request after it is set starts the count.
bool StunDouble::pinholeExpired(const std::string& k, int64_t t) {
  if (lifetimeSeconds_ <= 0) return false;
  if (expired_[k]) return true;
  auto last = lastActivity_.find(k);
  if (last != lastActivity_.end() && t - last->second > int64_t(lifetimeSeconds_) * 1000) {
    expired_[k] = true;
    return true;
  }
  lastActivity_[k] = t;
  return false;
}

void StunDouble::onDatagram(p2p::P2PCESocketImp_NSPR* socket) {
  // Reads until the socket has nothing more, as one event may stand for several datagrams.
  for (;;) {
    std::vector<uint8_t> request(2048);
    ks::NetAddr sender;
    int n = socket->recvFrom(reinterpret_cast<char*>(request.data()), int(request.size()), sender);
    if (n <= 0) return;
    request.resize(static_cast<size_t>(n));
    auto flags = bindingRequestFlags(request);
    if (!flags) continue;
    StunKind kind = StunKind::Alternate;
    if (socket == s11_.get()) {
      // Both bits are tested first, since flags of 6 would also satisfy either single test.
      // Requests on the other three sockets stay Alternate whatever their flags, although the
      // flags still steer the answer below.
      kind = (*flags & 6) == 6 ? StunKind::ChangeBoth
             : (*flags & 4)    ? StunKind::ChangeIp
             : (*flags & 2)    ? StunKind::ChangePort
                               : StunKind::Primary;
    }
    std::lock_guard lock(mutex_);
    const int64_t t = now();
    received_[kind].push_back(t);
    // Only Primary requests test and renew a UDP pinhole; other kinds from the same sender leave
    // its idle time alone.
    if (kind == StunKind::Primary && pinholeExpired(key("udp:", sender), t)) continue;
    StunBehaviour b = behaviour_.count(kind) ? behaviour_[kind] : StunBehaviour::Answer;
    if (b == StunBehaviour::Drop) continue;

    StunEndpoint mapped = mapped_ ? *mapped_ : StunEndpoint{sender.port, sender.ip};
    // The delta also applies to an address set by setMappedAddress, and the cast wraps at 65536:
    // 40000 with delta 1 gives 40001, 65535 gives 0.
    if (kind == StunKind::Alternate) mapped.port = static_cast<uint16_t>(mapped.port + alternateDelta_);
    p2p::P2PString ip;
    unsigned short port = 0;
    socket->getLocalAddress(ip, port);
    ks::NetAddr at;
    ks::StringToNetAddr(ip.c_str(), at);
    uint32_t answerIp = (*flags & 4) ? (at.ip == kIp1 ? kIp2 : kIp1) : at.ip;
    uint16_t answerPort = (*flags & 2) ? (port == port1_ ? port2_ : port1_) : port;
    p2p::P2PCESocketImp_NSPR* from = socketAt(answerIp, answerPort);
    // Another address and another port than the answer should come from.
    if (b == StunBehaviour::WrongSource) {
      from = socketAt(answerIp == kIp1 ? kIp2 : kIp1, answerPort == port1_ ? port2_ : port1_);
    }
    // Derived from the socket finally chosen, so SOURCE-ADDRESS names the true sender even under
    // WrongSource.
    const StunEndpoint source = from == s11_.get() ? StunEndpoint{port1_, kIp1}
                                : from == s12_.get() ? StunEndpoint{port2_, kIp1}
                                : from == s21_.get() ? StunEndpoint{port1_, kIp2}
                                                     : StunEndpoint{port2_, kIp2};

    std::vector<uint8_t> answer = answerFor(request, sender, source, mapped);
    switch (b) {
      case StunBehaviour::WrongTransactionId:
        // The id occupies bytes 4 to 19; XOR with a nonzero value changes each byte from 5 on.
        for (int i = 5; i < 20; ++i) answer[static_cast<size_t>(i)] ^= 0x5A;  // id byte 0 (the tag) stays
        break;
      case StunBehaviour::ShortAnswer:
        // Leaves the header and the first attribute's type and length, while the header still
        // announces 36 body bytes.
        answer.resize(24);
        break;
      case StunBehaviour::MalformedAnswer:
        // 20 header bytes, 4 attribute header bytes and one zero byte precede the family.
        answer[25] = 3;  // MAPPED-ADDRESS family
        break;
      case StunBehaviour::Hold:
        held_.push_back({from, answer, sender});
        // Continues the receive loop, skipping both the send and the answered_ count.
        continue;
      default:
        break;
    }
    from->sendTo(reinterpret_cast<const char*>(answer.data()), int(answer.size()), sender);
    answered_[kind]++;
  }
}

std::vector<uint8_t> StunDouble::answerFor(const std::vector<uint8_t>& request, const ks::NetAddr&,
                                           const StunEndpoint& source, const StunEndpoint& mapped) const {
  std::vector<uint8_t> a;
  put16(a, 0x0101);
  put16(a, 36);  // three address attributes
  // Copies the 16-byte transaction id, so the request must hold at least 20 bytes; both callers
  // make sure of that.
  a.insert(a.end(), request.begin() + 4, request.begin() + 20);
  putAddress(a, 0x0001, 1, mapped);
  putAddress(a, 0x0004, 1, source);
  putAddress(a, 0x0005, 1, StunEndpoint{port2_, kIp2});
  return a;
}

void StunDouble::onAccept() {
  for (;;) {
    ks::NetAddr peer;
    ks::FileDescPtr fd = ks::Accept(listener_->getSocket(), peer);
    if (!fd) return;
    ks::SetNonBlocking(fd.get(), true);
    auto c = std::make_unique<Connection>();
    c->adopt(std::move(fd));
    c->peer = peer;
    c->key = key("tcp:", peer);
    c->setCallback(this);
    manager_->startProcessing(c.get());
    {
      std::lock_guard lock(mutex_);
      ++tcpConnections_;
    }
    connections_.push_back(std::move(c));
  }
}

void StunDouble::onStream(Connection* c, int event) {
  // The object moves to finished_ and lives there until the destructor, because this call came
  // from the connection itself.
  if (event == p2p::PSE_CLOSED) {
    // Destroyed later, never inside its own delivery.
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->get() == c) {
        finished_.push_back(std::move(*it));
        connections_.erase(it);
        break;
      }
    }
    return;
  }
  if (event == p2p::PSE_CONNECTION_LOST) {
    manager_->stopProcessing(c);
    return;
  }
  if (event != p2p::PSE_DATA_READY) return;
  char chunk[2048];
  for (;;) {
    int n = c->read(chunk, sizeof chunk, 0, 0);
    if (n < 0) {
      manager_->stopProcessing(c);
      return;
    }
    if (n == 0) break;
    c->buffer.insert(c->buffer.end(), chunk, chunk + n);
  }
  while (c->buffer.size() >= 20) {
    // A read may end inside a message or span several, so whole messages are cut off the front and
    // the rest waits for the next event. Two 28-byte requests in one read are answered in turn.
    const size_t size = 20u + be16(c->buffer.data() + 2);
    if (c->buffer.size() < size) break;
    std::vector<uint8_t> request(c->buffer.begin(), c->buffer.begin() + static_cast<long>(size));
    c->buffer.erase(c->buffer.begin(), c->buffer.begin() + static_cast<long>(size));
    std::unique_lock lock(mutex_);
    const int64_t t = now();
    tcpRequests_.push_back(t);
    if (pinholeExpired(c->key, t)) {
      if (closes_) {
        // Unlocked first, so that the manager is not called with mutex_ held.
        lock.unlock();
        manager_->stopProcessing(c);
        return;
      }
      continue;  // silently gone
    }
    // TCP answers report the peer's real address; the behaviour, mapped address and port delta
    // knobs apply to UDP alone.
    auto answer = answerFor(request, c->peer, {tcpPort_, kIp1}, {c->peer.port, c->peer.ip});
    if (c->send(reinterpret_cast<const char*>(answer.data()), int(answer.size())) == int(answer.size())) {
      ++tcpAnswers_;
    }
  }
}

}  // namespace fakes
