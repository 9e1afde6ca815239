// A classic (RFC 3489) STUN server on loopback that misbehaves on request:
// four UDP sockets on 127.0.0.1 and 127.0.0.2 with two ephemeral ports, and a
// TCP listener for pinhole probes. It answers binding requests, honours
// CHANGE-REQUEST, and per kind of request drops, holds back, corrupts or
// misroutes its answers; it can pretend to be behind a symmetric NAT and let
// pinholes expire after an idle time. It counts what it saw, stamped with
// the monotonic clock (the manual clock when one is installed).
//
// It runs on a network manager of its own, so fakes::NetClock waits for it
// like for any other engine object. Its answers are written byte by byte,
// independently of the engine's STUN codec.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "p2p/net_manager.h"
#include "p2p/socket_imp.h"
#include "p2p/stun_message.h"

namespace fakes {

// Which request: at the primary address (127.0.0.1, first port) by its
// CHANGE-REQUEST flags, or at any other of the server's addresses.
enum class StunKind { Primary, ChangeIp, ChangePort, ChangeBoth, Alternate };

enum class StunBehaviour {
  Answer,              // a correct answer from the right address
  Drop,                // no answer
  Hold,                // answered only when releaseHeld() is called
  WrongTransactionId,  // the right tag (id byte 0), other id bytes changed
  ShortAnswer,         // the first 24 bytes of the answer
  MalformedAnswer,     // MAPPED-ADDRESS with an unknown address family
  WrongSource,         // sent from the server's other address and other port
};

class StunDouble : public p2p::IP2PCEGenericCB {
 public:
  // Throws std::runtime_error when its sockets cannot be made.
  StunDouble();
  ~StunDouble() override;
  StunDouble(const StunDouble&) = delete;
  StunDouble& operator=(const StunDouble&) = delete;

  p2p::StunEndpoint primary() const;    // 127.0.0.1, first port
  p2p::StunEndpoint alternate() const;  // 127.0.0.2, second port: the CHANGED-ADDRESS
  std::string serverText() const;       // "127.0.0.1:<first port>"
  uint16_t tcpPort() const;             // pinhole listener on 127.0.0.1

  // ---- knobs (any thread) ----
  void setBehaviour(StunKind kind, StunBehaviour behaviour);
  // Reported as MAPPED-ADDRESS instead of the sender's address.
  void setMappedAddress(std::optional<p2p::StunEndpoint> mapped);
  // Answers to Alternate requests report the mapped port plus this (a
  // symmetric NAT maps each destination to a new port).
  void setAlternateMappedPortDelta(int delta);
  // A pinhole idle for more than this many seconds is gone: later requests
  // over that TCP connection or from that UDP sender are silently dropped
  // (0: pinholes never expire).
  void setPinholeLifetime(int seconds);
  // When a TCP pinhole expires, close the connection instead of going silent.
  void setPinholeCloses(bool closes);
  // Sends every held answer now.
  void releaseHeld();

  // ---- what it saw ----
  int received(StunKind kind) const;
  int answered(StunKind kind) const;
  std::vector<int64_t> receivedAt(StunKind kind) const;
  int tcpRequests() const;
  int tcpAnswers() const;
  std::vector<int64_t> tcpRequestTimes() const;
  int tcpConnections() const;

  void processEvent(p2p::IP2PCEGenericCB* source, int event) override;

 private:
  class Connection;
  struct Held {
    p2p::P2PCESocketImp_NSPR* from;
    std::vector<uint8_t> bytes;
    knet::socket::NetAddr to;
  };

  void openSockets();
  void onDatagram(p2p::P2PCESocketImp_NSPR* socket);
  void onAccept();
  void onStream(Connection* c, int event);
  // The answer to a request from `sender`, or empty when it is not a binding request.
  std::vector<uint8_t> answerFor(const std::vector<uint8_t>& request, const knet::socket::NetAddr& sender,
                                 const p2p::StunEndpoint& source, const p2p::StunEndpoint& mapped) const;
  p2p::P2PCESocketImp_NSPR* socketAt(uint32_t ip, uint16_t port) const;
  bool pinholeExpired(const std::string& key, int64_t now);

  mutable std::mutex mutex_;
  std::map<StunKind, StunBehaviour> behaviour_;
  std::optional<p2p::StunEndpoint> mapped_;
  int alternateDelta_ = 0;
  int lifetimeSeconds_ = 0;
  bool closes_ = false;
  std::map<StunKind, std::vector<int64_t>> received_;
  std::map<StunKind, int> answered_;
  std::vector<int64_t> tcpRequests_;
  int tcpAnswers_ = 0;
  int tcpConnections_ = 0;
  std::map<std::string, int64_t> lastActivity_;
  std::map<std::string, bool> expired_;
  std::vector<Held> held_;

  uint16_t port1_ = 0, port2_ = 0, tcpPort_ = 0;
  std::unique_ptr<p2p::P2PCENetManager> manager_;
  std::unique_ptr<p2p::P2PCESocketImp_NSPR> s11_, s12_, s21_, s22_, listener_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> finished_;
};

}  // namespace fakes
