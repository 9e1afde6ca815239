// A media relay server on loopback that misbehaves on request. One ephemeral
// TCP port on 127.0.0.1 takes Allocate requests and the TCP media; each
// Allocate opens a pair of UDP relay ports P, P+1 on 127.0.0.1 (the stream's
// RTP and RTCP) and answers P in MAPPED-ADDRESS. Open session answers a
// session id, associate joins a second side to the session and forwards
// packets between the two, remote associate
// forwards to and from the address it names, re-associate (framed, type
// 0xFFFF) is taken silently. Over TCP, once a session carries data, packets
// travel with a 4-byte big-endian length. A client may open (or join) one
// session over UDP and over TCP at once: each transport is a side of its own,
// and packets go to the other party's side on the same transport when it has
// one, else to its other side.
//
// It runs on a network manager of its own, so fakes::NetClock waits for it
// like for any other engine object. Its messages are written and read byte by
// byte, independently of the engine's relay codec.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doubles/request_script.h"
#include "p2p/net_manager.h"
#include "p2p/timer_slot.h"
#include "p2p/socket_imp.h"

namespace relaydouble {

enum class Request { Allocate, OpenSession, Associate, RemoteAssociate, ReAssociate };
const char* requestName(Request r);

// How the next matching request is answered.
enum class Reply {
  Normal,
  ErrorOnly,  // a message carrying only an ERROR-CODE
  Split,      // the answer in two pieces, the second 20 ms later
  Garbage,    // a complete message that does not decode
  Silence,    // no answer (the request is dropped)
};

struct Seen {
  Request kind;
  bool tcp;
  std::vector<uint8_t> bytes;
  int64_t at;  // monotonic ms (the manual clock when one is installed)
};

class RelayDouble : public p2p::IP2PCEGenericCB {
 public:
  // Throws std::runtime_error when its listener cannot be made.
  RelayDouble();
  ~RelayDouble() override;
  RelayDouble(const RelayDouble&) = delete;
  RelayDouble& operator=(const RelayDouble&) = delete;

  uint16_t tcpPort() const { return tcpPort_; }
  static constexpr const char* kHost = "127.0.0.1";

  // ---- knobs (any thread) ----
  // The next `times` requests of `kind` get `reply`.
  void script(Request kind, Reply reply, int times = 1);
  // The next `n` requests of `kind` get no answer.
  void dropRequests(Request kind, int n) { script(kind, Reply::Silence, n); }
  // Bytes sent right behind every answer to `kind` (in the same write).
  void setTrailingBytes(Request kind, std::string bytes);
  // The length field written on the next forwarded TCP frames (instead of the
  // real one), `times` frames.
  void setBadFrameLength(uint32_t length, int times = 1);
  // A TCP connection is closed once it has sent this many bytes (0: never).
  void setCloseAfterBytes(size_t bytes);
  // The session text answered to open session ("sid<port>." by default).
  void setSessionText(std::string text);
  // The address answered in MAPPED-ADDRESS to Allocate instead of the relay
  // port really opened (an address in dotted form); an empty `ip` undoes it.
  void setMappedAddress(const std::string& ip, uint16_t port);

  // ---- what it saw ----
  std::vector<Seen> seen() const { return script_.requests(); }
  int count(Request kind) const;
  std::vector<int64_t> times(Request kind) const;
  int forwarded() const;      // packets passed on
  int tcpConnections() const;
  int sessions() const;
  bool waitForRequests(size_t n, int ms) const {
    return script_.waitForRequests(n, std::chrono::milliseconds(ms));
  }

  void processEvent(p2p::IP2PCEGenericCB* source, int event) override;

 private:
  struct Connection;
  struct Session;
  struct Side;

  void onAccept();
  void onStream(Connection* c, int event);
  void onStreamBytes(Connection* c);
  void onDatagram(Session& s);
  bool handleRequest(const std::vector<uint8_t>& message, Connection* c, Session* udpSession,
                     const knet::socket::NetAddr& from);
  void answer(Request kind, std::vector<uint8_t> message, Connection* c, Session* s,
              const knet::socket::NetAddr& to);
  void forward(Session& s, const Side& from, const char* data, int length);
  void sendTcp(Connection* c, const uint8_t* data, size_t length);
  Session* sessionByPort(uint16_t port);
  Session* allocatePair();
  std::unique_ptr<Session> udpSession(uint16_t port);

  doubles::RequestScript<Seen, Reply> script_;
  mutable std::mutex mutex_;
  std::map<Request, std::string> trailing_;
  uint32_t badLength_ = 0;
  int badTimes_ = 0;
  size_t closeAfter_ = 0;
  std::string sessionText_;
  std::optional<knet::socket::NetAddr> mapped_;
  int forwarded_ = 0;
  int tcpConnections_ = 0;

  uint16_t tcpPort_ = 0;
  std::unique_ptr<p2p::P2PCENetManager> manager_;
  std::unique_ptr<p2p::P2PCESocketImp_NSPR> listener_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> finished_;
  std::map<uint16_t, std::unique_ptr<Session>> sessions_;
  std::vector<std::unique_ptr<p2p::P2PCETimerSlot>> splits_;
};

}  // namespace relaydouble
