// TCP connections through a proxy: SOCKS version 4, SOCKS version 5 (with
// user name and password, RFC 1929) and HTTP CONNECT. Each is an engine
// socket: its user creates it with the proxy's host and port, calls connect
// with the real destination and then uses it like a plain TCP socket. The
// object connects to the proxy, runs the handshake from the socket's events
// and only then reports PSE_CONNECTED; a failed handshake reaches the user as
// PSE_CONNECT_FAILED and the socket leaves the poll set. Once the tunnel is
// open every event passes straight through and reads and writes go to the
// tunnel unchanged. Handshake replies may arrive in pieces; they are
// gathered until complete. Log category "p2p", error level.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "p2p/host_lookup.h"
#include "p2p/net_manager.h"
#include "p2p/socket_imp.h"

namespace p2p {

// What both proxy kinds share: the proxy and target, the user's event sink,
// the connect steps and the handshake's end.
class P2PCEProxyConnection : public P2PCESocketImp_NSPR {
 public:
  // `callback` is the user's event sink (not owned); `manager` is where the
  // socket is registered (may be null).
  // Each concrete connection leaves the network manager first in its own
  // destructor: the network thread calls its overrides until then.
  P2PCEProxyConnection(P2PString proxyHost, unsigned short proxyPort, IP2PCEGenericCB* callback,
                       P2PCENetManager* manager);
  ~P2PCEProxyConnection() override;

  // Starts the connection to the proxy (non-blocking only; a blocking
  // connect is refused). Nothing when `ok` is false on entry; clears it on
  // a failure found at once, without any callback. A proxy given by name is
  // first looked up without blocking the network thread; when the name gives
  // no address the user gets PSE_CONNECT_FAILED (`ok` stayed true).
  void connect(const knet::socket::NetAddr& target, bool nonBlocking, bool& ok,
               knet::socket::IntervalTime timeout = knet::socket::kNoTimeout) override;
  // Cancels a pending proxy lookup; state 0, then the socket's shutdown.
  void shutdown() override;
  // Events of the socket go to the handshake, or through to the user.
  void deliverEvent(IP2PCEGenericCB* source, int event) override;
  void processEvent(IP2PCEGenericCB* source, int event) override;
  virtual bool isConnected() const = 0;
  // "ip:port" of the socket's own end, or of the target; empty until connected.
  P2PString localAddressText() const;
  P2PString remoteAddressText() const;

  int handshakeState() const { return hsState_; }
  const P2PString& targetHost() const { return targetHost_; }
  unsigned short targetPort() const { return targetPort_; }

 protected:
  // The handshake's own events (PSE_CONNECTED, PSE_DATA_READY) in a
  // handshake state.
  virtual void onHandshakeEvent(int event) = 0;
  // A pass-through state: 0 (idle) or the open tunnel.
  virtual bool passThrough() const = 0;
  // Checked before anything happens in connect; false refuses.
  virtual bool checkProxy() { return true; }
  // Writes all of `data`; false on a short write.
  bool sendAll(const char* data, int length);
  // Reads into `buffer` until it holds `want` bytes: 1 complete, 0 wait for
  // more, -1 closed or failed.
  int gather(char* buffer, int& have, int want);
  void fail(const char* line);
  void succeed(int openState);
  // What each concrete connection's destructor does first: cancels a
  // pending proxy lookup, then leaves the network manager.
  void leave();

  int hsState_ = 0;
  P2PString proxyHost_;
  unsigned short proxyPort_;
  P2PString targetHost_;
  unsigned short targetPort_ = 0;
  P2PCENetManager* manager_;
  IP2PCEGenericCB* sink_;

 private:
  // Opens the socket and connects it to the proxy's address; without one,
  // or when the connect fails at once, shuts down and logs: false.
  bool connectToProxy(const std::optional<knet::socket::NetAddr>& proxy, knet::socket::IntervalTime timeout);
  // Network thread: the proxy name's lookup answered.
  void onProxyResolved(const std::optional<knet::socket::NetAddr>& proxy);

  knet::socket::IntervalTime connectTimeout_ = knet::socket::kNoTimeout;
  std::unique_ptr<P2PCEHostLookup> proxyLookup_;
};

class P2PCESOCKSConnection : public P2PCEProxyConnection {
 public:
  enum State { Idle = 0, Connecting = 1, HelloSent = 2, AuthSent = 3, Authenticated = 4, ConnectSent = 5, Open = 6 };

  using P2PCEProxyConnection::P2PCEProxyConnection;
  ~P2PCESOCKSConnection() override;
  // 0 SOCKS version 4, 1 SOCKS version 5 (the default).
  void setVersion(int version) { version_ = version; }
  // Texts of more than 255 bytes are refused with an error line and `ok` false.
  void setUsername(const P2PString& user, bool& ok);
  void setPassword(const P2PString& password, bool& ok);
  bool isConnected() const override { return hsState_ == Open; }

 protected:
  void onHandshakeEvent(int event) override;
  bool passThrough() const override { return hsState_ == Idle || hsState_ == Open; }

 private:
  void sendHello();
  void handleHelloResponse();
  void sendAuth();
  void handleAuthResponse();
  void sendConnect();
  void handleConnectResponse();

  int version_ = 1;
  P2PString userName_;
  P2PString password_;
  char reply_[4 + 1 + 255 + 2] = {};
  int replyLength_ = 0;
};

class P2PCEHTTPSConnection : public P2PCEProxyConnection {
 public:
  enum State { Idle = 0, Connecting = 1, ConnectSent = 3, Open = 4 };
  static constexpr int kAnswerCapacity = 2047;

  using P2PCEProxyConnection::P2PCEProxyConnection;
  ~P2PCEHTTPSConnection() override;
  bool isConnected() const override { return hsState_ == Open; }
  // Bytes that followed the proxy's answer come first.
  int recv(char* buffer, int size) override;
  int read(char* buffer, int size, unsigned int timeout, int flags) override;
  // The status code of an HTTP status line ("HTTP/1.x 200 ..."), -1 when the
  // line is not one.
  static int statusCode(const char* line, size_t length);

 protected:
  void onHandshakeEvent(int event) override;
  bool passThrough() const override { return hsState_ == Idle || hsState_ == Open; }
  bool checkProxy() override;

 private:
  void sendConnect();
  void handleConnectResponse();

  char answer_[kAnswerCapacity + 1] = {};
  int answerLength_ = 0;
  int leftoverStart_ = 0;  // tunnel bytes that came with the answer: [start, length)
};

}  // namespace p2p
