// The relay double: listener, sessions, answers and forwarding.
#include "relay_double/relay_double.h"

#include <arpa/inet.h>

#include <cerrno>
#include <stdexcept>

#include "fnd/clock.h"
#include "relay_wire.h"

namespace relaydouble {

namespace ks = knet::socket;
using wire::Bytes;

namespace {
// Addresses are held in host byte order: setMappedAddress converts with ntohl, and
// wire::putAddress writes the high byte first.
constexpr uint32_t kLoopback = 0x7F000001;
// kUdp and kTcp index Session's opener and joiner arrays, and sideFor finds the other transport as
// 1 - transport, so they must stay 0 and 1.
constexpr int kUdp = 0;
constexpr int kTcp = 1;
// Attempts at finding a free pair of adjacent UDP ports.
constexpr int kPairAttempts = 32;
}

// These names are the keys under which script() files a reply and handleRequest looks it up, so
// each kind needs a name of its own.
const char* requestName(Request r) {
  switch (r) {
    case Request::Allocate:
      return "allocate";
    case Request::OpenSession:
      return "open";
    case Request::Associate:
      return "associate";
    case Request::RemoteAssociate:
      return "remote";
    case Request::ReAssociate:
      return "reassociate";
  }
  return "?";
}

// One side of a session: a UDP sender or a TCP connection.
struct RelayDouble::Side {
  int transport() const { return conn ? kTcp : kUdp; }
  bool present = false;
  Connection* conn = nullptr;
  ks::NetAddr addr;
  // A TCP side is recognised by its connection alone, a UDP side by the sender's address, and then
  // only when the packet did not come over TCP. An empty slot matches nobody.
  bool is(const Connection* c, const ks::NetAddr& a) const {
    return present && (conn ? conn == c : (c == nullptr && addr == a));
  }
};

// One accepted TCP client. It starts out carrying bare request messages and switches for good to
// length-prefixed frames once handleRequest ties it to a session.
struct RelayDouble::Connection : p2p::P2PCESocketImp_NSPR {
  void adopt(ks::FileDescPtr fd) { adoptDescriptor(std::move(fd), p2p::P2PCE_SOCKET_TCP, p2p::PSS_CONNECTED); }
  // Bytes read but not yet consumed; an incomplete message or frame waits here for the next read.
  Bytes buffer;
  bool framed = false;   // the connection carries a session's data
  uint16_t session = 0;  // its session's port
  // Total bytes read from the client, compared with closeAfter_.
  size_t received = 0;
};

// One relay port and the parties on it. sessions_ holds it under `port`; an Allocate makes two,
// one for RTP and one for RTCP, which are opened and joined separately.
struct RelayDouble::Session {
  uint16_t port = 0;
  std::unique_ptr<p2p::P2PCESocketImp_NSPR> udp;  // none for a session opened over TCP only
  // Empty until an open session request is answered; Associate skips sessions whose id is empty.
  std::string id;
  // Per transport (kUdp, kTcp): a client may open or join over both.
  Side opener[2], joiner[2];
  // The outside address named by a remote associate or re-associate. It gets the opener's packets
  // only while no joiner is present.
  std::optional<ks::NetAddr> remote;
};

namespace {
// The side on `transport` when there is one, else the other one.
template <typename S>
const S* sideFor(const S (&sides)[2], int transport) {
  if (sides[transport].present) return &sides[transport];
  if (sides[1 - transport].present) return &sides[1 - transport];
  return nullptr;
}
}  // namespace

// Binds to port 0 so the kernel picks a free one, then reads it back into tcpPort_. The callback
// is set before startProcessing so that no event can arrive without a receiver.
RelayDouble::RelayDouble() {
  manager_ = std::make_unique<p2p::P2PCENetManager>();
  listener_ = std::make_unique<p2p::P2PCESocketImp_NSPR>();
  bool ok = true;
  listener_->initialize(p2p::P2PCE_SOCKET_TCP, true, ok);
  listener_->bind(kHost, 0, ok);
  if (!ok || ks::Listen(listener_->getSocket(), 16) != 0) throw std::runtime_error("relay double: no listener");
  p2p::P2PString ip;
  listener_->getLocalAddress(ip, tcpPort_);
  listener_->setCallback(this);
  manager_->startProcessing(listener_.get());
}

// The manager is shut down before the containers are cleared, because its callbacks and the split
// timers use the sessions and connections held there.
RelayDouble::~RelayDouble() {
  script_.shutDown();
  manager_->shutdown();
  splits_.clear();
  sessions_.clear();
  connections_.clear();
  finished_.clear();
}

void RelayDouble::script(Request kind, Reply reply, int times) { script_.script(requestName(kind), "", reply, times); }

void RelayDouble::setTrailingBytes(Request kind, std::string bytes) {
  std::lock_guard lock(mutex_);
  trailing_[kind] = std::move(bytes);
}

// Replaces whatever count was left from an earlier call. Only frames sent over TCP by forward()
// use it up; packets passed on over UDP do not.
void RelayDouble::setBadFrameLength(uint32_t length, int times) {
  std::lock_guard lock(mutex_);
  badLength_ = length;
  badTimes_ = times;
}

void RelayDouble::setCloseAfterBytes(size_t bytes) {
  std::lock_guard lock(mutex_);
  closeAfter_ = bytes;
}

void RelayDouble::setSessionText(std::string text) {
  std::lock_guard lock(mutex_);
  sessionText_ = std::move(text);
}

// An `ip` that is not a valid dotted address also removes the override, just as an empty one does.
void RelayDouble::setMappedAddress(const std::string& ip, uint16_t port) {
  std::lock_guard lock(mutex_);
  in_addr a{};
  if (ip.empty() || ::inet_pton(AF_INET, ip.c_str(), &a) != 1) {
    mapped_.reset();
    return;
  }
  mapped_ = ks::NetAddr{ntohl(a.s_addr), port};
}

int RelayDouble::count(Request kind) const {
  int n = 0;
  for (const Seen& s : seen()) n += s.kind == kind ? 1 : 0;
  return n;
}

std::vector<int64_t> RelayDouble::times(Request kind) const {
  std::vector<int64_t> out;
  for (const Seen& s : seen()) {
    if (s.kind == kind) out.push_back(s.at);
  }
  return out;
}

int RelayDouble::forwarded() const {
  std::lock_guard lock(mutex_);
  return forwarded_;
}

int RelayDouble::tcpConnections() const {
  std::lock_guard lock(mutex_);
  return tcpConnections_;
}

// Counts ports rather than conversations: one successful Allocate adds two entries. Sessions are
// inserted under mutex_ for the sake of this read from other threads; the network thread reads the
// map without it.
int RelayDouble::sessions() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(sessions_.size());
}

// ---- network thread ----

void RelayDouble::processEvent(p2p::IP2PCEGenericCB* source, int event) {
  if (source == listener_.get()) {
    if (event == p2p::PSE_DATA_READY) onAccept();
    return;
  }
  for (auto& [port, s] : sessions_) {
    if (s->udp && source == s->udp.get()) {
      if (event == p2p::PSE_DATA_READY) onDatagram(*s);
      return;
    }
  }
  for (auto& c : connections_) {
    if (source == c.get()) {
      onStream(c.get(), event);
      return;
    }
  }
}

void RelayDouble::onAccept() {
  // One ready event can stand for several waiting clients, so accepting goes on until none is
  // left.
  for (;;) {
    ks::NetAddr peer;
    ks::FileDescPtr fd = ks::Accept(listener_->getSocket(), peer);
    if (!fd) return;
    // sendTcp counts on EAGAIN from a full socket to keep its wait bounded; a blocking socket
    // could hold the network thread without limit.
    ks::SetNonBlocking(fd.get(), true);
    auto c = std::make_unique<Connection>();
    c->adopt(std::move(fd));
    c->setCallback(this);
    manager_->startProcessing(c.get());
    {
      std::lock_guard lock(mutex_);
      ++tcpConnections_;
    }
    connections_.push_back(std::move(c));
  }
}

void RelayDouble::onStream(Connection* c, int event) {
  if (event == p2p::PSE_CLOSED) {
    // The closed connection is taken out of its sessions first, so forward() no longer picks it as
    // a destination. The other party's side and the same party's UDP side stay.
    for (auto& [port, s] : sessions_) {
      if (s->opener[kTcp].conn == c) s->opener[kTcp] = Side{};
      if (s->joiner[kTcp].conn == c) s->joiner[kTcp] = Side{};
    }
    // Destroyed later, never inside its own delivery.
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->get() == c) {
        // Parking it here until the destructor also keeps its address from being reused, so a
        // split answer still pending cannot mistake a newer connection for this one.
        finished_.push_back(std::move(*it));
        connections_.erase(it);
        break;
      }
    }
    return;
  }
  if (event == p2p::PSE_CONNECTION_LOST || event == p2p::PSE_CONNECT_FAILED) {
    manager_->stopProcessing(c);
    return;
  }
  if (event == p2p::PSE_DATA_READY) onStreamBytes(c);
}

// Reads one chunk, then consumes every complete message or frame in the buffer. The mode is
// checked again on each pass because handleRequest can set `framed`: bytes that came right behind
// an open request are then read as frames.
void RelayDouble::onStreamBytes(Connection* c) {
  char chunk[8192];
  const int n = c->read(chunk, sizeof chunk, 0, 0);
  if (n < 0) {
    manager_->stopProcessing(c);
    return;
  }
  c->buffer.insert(c->buffer.end(), chunk, chunk + n);
  c->received += static_cast<size_t>(n);
  size_t closeAfter = 0;
  {
    std::lock_guard lock(mutex_);
    closeAfter = closeAfter_;
  }
  for (;;) {
    if (!c->framed) {
      const size_t size = wire::completeLength(c->buffer.data(), c->buffer.size());
      if (size == 0) break;
      Bytes message(c->buffer.begin(), c->buffer.begin() + static_cast<long>(size));
      c->buffer.erase(c->buffer.begin(), c->buffer.begin() + static_cast<long>(size));
      // The result is ignored: a message that does not decode or has an unknown type has already
      // left the buffer and is dropped without an answer.
      handleRequest(message, c, nullptr, {});
      continue;
    }
    if (c->buffer.size() < 4) break;
    const uint32_t length = uint32_t{c->buffer[0]} << 24 | uint32_t{c->buffer[1]} << 16 |
                            uint32_t{c->buffer[2]} << 8 | c->buffer[3];
    // Checking the range before adding 4 keeps the sums below small. A zero or oversized length
    // means the frame boundaries are lost, and no later byte could be interpreted, so the
    // connection ends.
    if (length == 0 || length > 65536) {
      manager_->stopProcessing(c);  // a broken stream
      return;
    }
    // With a length of 5 the buffer must hold 9 bytes; at 8 the frame waits for the next read.
    if (c->buffer.size() < 4 + length) break;
    Bytes payload(c->buffer.begin() + 4, c->buffer.begin() + 4 + length);
    c->buffer.erase(c->buffer.begin(), c->buffer.begin() + 4 + length);
    auto parsed = wire::parse(payload.data(), payload.size());
    // Both the type and an id of sixteen 0xFF bytes are required, so that session data is not
    // easily taken for a re-associate. Any other payload is forwarded, even if it parses as a
    // message.
    if (parsed && parsed->type == 0xFFFF && parsed->allOnesId) {
      handleRequest(payload, c, nullptr, {});
      continue;
    }
    auto it = sessions_.find(c->session);
    if (it == sessions_.end()) continue;
    // A temporary side that only identifies the sender; forward() compares it with the session's
    // own slots.
    Side from;
    from.present = true;
    from.conn = c;
    forward(*it->second, from, reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()));
  }
  // Checked after the loop, so requests completed by the last read are still handled and answered.
  // With a limit of 100 and two reads of 60 bytes, the close comes after the second, at 120.
  if (closeAfter != 0 && c->received >= closeAfter) manager_->stopProcessing(c);
}

// Handles one datagram on a relay port, either as a request about that port's session or as data
// to pass on. An RTP packet with a header extension can also begin with byte 0x90, so the exact
// length match in wire::parse is what mostly tells the two apart.
void RelayDouble::onDatagram(Session& s) {
  char buffer[65536];
  ks::NetAddr from;
  const int n = s.udp->recvFrom(buffer, sizeof buffer, from);
  if (n <= 0) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
  auto parsed = wire::parse(bytes, static_cast<size_t>(n));
  if (parsed && (parsed->type == 0x9003 || parsed->type == 0x9006 || parsed->type == 0x9000)) {
    handleRequest(Bytes(bytes, bytes + n), nullptr, &s, from);
    return;
  }
  Side side;
  side.present = true;
  side.addr = from;
  forward(s, side, buffer, n);
}

RelayDouble::Session* RelayDouble::sessionByPort(uint16_t port) {
  auto it = sessions_.find(port);
  return it == sessions_.end() ? nullptr : it->second.get();
}

// Only makes and binds the socket; the caller starts processing and stores the session. Port 0
// lets the kernel choose, and s->port receives the port really bound. Returns null when the port
// cannot be had.
std::unique_ptr<RelayDouble::Session> RelayDouble::udpSession(uint16_t port) {
  auto s = std::make_unique<Session>();
  s->udp = std::make_unique<p2p::P2PCESocketImp_NSPR>();
  bool ok = true;
  s->udp->initialize(p2p::P2PCE_SOCKET_UDP, true, ok);
  s->udp->bind(kHost, port, ok);
  if (!ok) return nullptr;
  p2p::P2PString ip;
  s->udp->getLocalAddress(ip, s->port);
  return s;
}

RelayDouble::Session* RelayDouble::allocatePair() {
  // An ephemeral port P whose neighbour P+1 is free too (the stream's RTCP).
  for (int attempt = 0; attempt < kPairAttempts; ++attempt) {
    std::unique_ptr<Session> rtp = udpSession(0);
    if (!rtp) return nullptr;
    // The highest port has no neighbour above it. Each `continue` destroys the sessions made in
    // that attempt: if 40000 was given but 40001 is taken, 40000 is let go and another pair is
    // tried.
    if (rtp->port == 65535) continue;
    std::unique_ptr<Session> rtcp = udpSession(static_cast<uint16_t>(rtp->port + 1));
    if (!rtcp) continue;
    // Stays valid after the unique_ptr moves into the map, since the session itself does not move.
    Session* raw = rtp.get();
    for (Session* s : {rtp.get(), rtcp.get()}) {
      s->udp->setCallback(this);
      manager_->startProcessing(s->udp.get());
    }
    std::lock_guard lock(mutex_);
    sessions_[rtcp->port] = std::move(rtcp);
    sessions_[raw->port] = std::move(rtp);
    return raw;
  }
  return nullptr;
}

// Decodes a request, updates the session, then builds and sends the answer. Exactly one of `c`
// (TCP) and `udpSession` (UDP) is set by the callers. Returns false only for a message that does
// not decode or has an unknown type; a known request that finds no session returns true
// unanswered.
bool RelayDouble::handleRequest(const Bytes& message, Connection* c, Session* udpSession, const ks::NetAddr& from) {
  auto parsed = wire::parse(message.data(), message.size());
  if (!parsed) return false;
  Request kind;
  switch (parsed->type) {
    case 0x0003:
      kind = Request::Allocate;
      break;
    case 0x9003:
      kind = Request::OpenSession;
      break;
    case 0x9006:
      kind = Request::Associate;
      break;
    case 0x9000:
      kind = Request::RemoteAssociate;
      break;
    case 0xFFFF:
      kind = Request::ReAssociate;
      break;
    default:
      return false;
  }
  const std::optional<Reply> scripted =
      script_.arrive(Seen{kind, c != nullptr, message, fnd::Clock::monotonicMs()}, requestName(kind), "");
  const Reply reply = scripted.value_or(Reply::Normal);
  // Leaves before any state changes, so a silenced open creates no session and does not switch the
  // connection to frames. The other scripted replies still take full effect: an Allocate answered
  // with an error has opened its port pair.
  if (reply == Reply::Silence) return true;

  Side side;
  side.present = true;
  side.conn = c;
  side.addr = from;
  Bytes body;
  // The answer's type is the request's with bit 0x0100 set, so 0x9003 is answered with 0x9103.
  uint16_t answerType = static_cast<uint16_t>(parsed->type | 0x0100);
  // Over UDP the receiving socket already names the session; over TCP it must come from the port
  // attribute.
  Session* s = udpSession;
  if (!s && parsed->sessionPort) s = sessionByPort(*parsed->sessionPort);
  const int transport = side.transport();
  switch (kind) {
    case Request::Allocate: {
      Session* made = allocatePair();
      if (!made) return true;
      std::optional<ks::NetAddr> mapped;
      {
        std::lock_guard lock(mutex_);
        mapped = mapped_;
      }
      // The override changes only the address reported; the pair has been opened on loopback
      // either way.
      wire::putAddress(body, 0x0001, mapped.value_or(ks::NetAddr{kLoopback, made->port}));
      break;
    }
    case Request::OpenSession: {
      if (!s && parsed->sessionPort) {
        // A session opened straight at the server (no Allocate before).
        auto made = std::make_unique<Session>();
        const uint16_t port = *parsed->sessionPort;
        made->port = port;
        s = made.get();
        // This lock ends with the enclosing block. It must be released before the id is set below,
        // because std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(mutex_);
        sessions_[port] = std::move(made);
      }
      if (!s) return true;
      {
        std::lock_guard lock(mutex_);
        s->id = sessionText_.empty() ? "sid" + std::to_string(s->port) + "." : sessionText_;
      }
      // Fills just this transport's slot, so opening over the second transport adds a side instead
      // of replacing the first.
      s->opener[transport] = side;
      wire::putText(body, 0x1004, s->id);
      break;
    }
    case Request::Associate:
      if (!s) {
        for (auto& [port, candidate] : sessions_) {
          // The session's id has to be a prefix of the text sent. The final dot of the default
          // keeps ports apart: "sid4000." is not a prefix of "sid40000.", though "sid4000" would
          // be. If several sessions match, the one with the highest port wins.
          if (!candidate->id.empty() && parsed->sessionId.rfind(candidate->id, 0) == 0) s = candidate.get();
        }
      }
      if (!s) return true;
      s->joiner[transport] = side;
      break;
    case Request::RemoteAssociate:
    case Request::ReAssociate:
      if (!s) return true;
      // An opener already present is kept, so a repeated request changes only the remote address,
      // and that only when it carries one.
      if (!s->opener[transport].present) s->opener[transport] = side;
      if (parsed->peer) s->remote = parsed->peer;
      if (kind == Request::ReAssociate) return true;  // taken silently
      break;
  }
  // The answer below still goes out bare; what the client sends after this request is read as
  // frames. An Allocate leaves the connection as it was, so more requests can follow on it.
  if (c && kind != Request::Allocate) {
    c->framed = true;
    c->session = s->port;
  }
  if (reply == Reply::ErrorOnly) {
    body.clear();
    wire::putErrorCode(body, 4, 0, "Bad Request");
  } else if (reply == Reply::Garbage) {
    // Complete, but an attribute the engine never accepts in an answer.
    body.clear();
    wire::putAddress(body, 0x0011, ks::NetAddr{kLoopback, 1});
    answerType = 0x0113;
  }
  Bytes out = wire::message(answerType, body);
  {
    std::lock_guard lock(mutex_);
    auto t = trailing_.find(kind);
    // Added after the message is built, so its length field does not count these bytes.
    if (t != trailing_.end()) out.insert(out.end(), t->second.begin(), t->second.end());
  }
  if (reply == Reply::Split) {
    // The first 10 bytes now, the rest 20 ms later.
    Bytes rest(out.begin() + 10, out.end());
    out.resize(10);
    auto later = std::make_unique<p2p::P2PCETimerSlot>(manager_.get(), [this, c, s, from, rest] {
      if (c) {
        // The client may disconnect within the 20 ms, so the pointer is only used if the
        // connection is still listed.
        for (auto& live : connections_) {
          if (live.get() == c) sendTcp(c, rest.data(), rest.size());
        }
      } else if (s && s->udp) {
        s->udp->sendTo(reinterpret_cast<const char*>(rest.data()), static_cast<int>(rest.size()), from);
      }
    });
    later->start(20);
    splits_.push_back(std::move(later));
  }
  if (c) {
    sendTcp(c, out.data(), out.size());
  } else if (s && s->udp) {
    s->udp->sendTo(reinterpret_cast<const char*>(out.data()), static_cast<int>(out.size()), from);
  }
  return true;
}

// Finds out which party sent the packet and picks the other's side, preferring the same transport.
// If the opener is on UDP and TCP and the joiner on UDP only, a packet from the opener's TCP side
// goes to the joiner over UDP, and the joiner's reply goes to the opener over UDP. Packets from
// unknown senders are dropped uncounted.
void RelayDouble::forward(Session& s, const Side& from, const char* data, int length) {
  const int transport = from.transport();
  const Side* to = nullptr;
  std::optional<ks::NetAddr> toRemote;
  if (s.opener[transport].is(from.conn, from.addr)) {
    to = sideFor(s.joiner, transport);
    if (!to && s.remote) toRemote = s.remote;
  } else if (s.joiner[transport].is(from.conn, from.addr)) {
    to = sideFor(s.opener, transport);
  } else if (!from.conn && s.remote && *s.remote == from.addr) {
    to = sideFor(s.opener, transport);
  }
  if (!to && !toRemote) return;
  {
    std::lock_guard lock(mutex_);
    // Counted once a destination is known, before the send, whether or not the send succeeds.
    ++forwarded_;
  }
  if (toRemote) {
    if (s.udp) s.udp->sendTo(data, length, *toRemote);
    return;
  }
  if (!to->present) return;
  if (!to->conn) {
    if (s.udp) s.udp->sendTo(data, length, to->addr);
    return;
  }
  // Only the written length can be false; the payload is sent whole. With a bad length of 5, a
  // 100-byte packet goes out as a field of 5 followed by all 100 bytes.
  uint32_t field = static_cast<uint32_t>(length);
  {
    std::lock_guard lock(mutex_);
    if (badTimes_ > 0) {
      --badTimes_;
      field = badLength_;
    }
  }
  Bytes frame;
  wire::put32(frame, field);
  frame.insert(frame.end(), data, data + length);
  sendTcp(to->conn, frame.data(), frame.size());
}

void RelayDouble::sendTcp(Connection* c, const uint8_t* data, size_t length) {
  // The client may be slow to read: wait (bounded) for room instead of losing bytes.
  size_t done = 0;
  while (done < length) {
    const int n = c->send(reinterpret_cast<const char*>(data + done), static_cast<int>(length - done));
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ks::PollDesc p{c->getSocket(), ks::NET_POLL_WRITE, 0};
      // The 2 seconds apply to each wait, not to the whole send. On a timeout or another error the
      // remaining bytes are given up. The network thread is held meanwhile, so other sessions wait
      // too.
      if (ks::Poll(&p, 1, 2000) > 0) continue;
    }
    return;
  }
}

}  // namespace relaydouble
