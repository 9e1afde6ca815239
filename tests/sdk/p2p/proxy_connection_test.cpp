// Proxy connections: the handshake bytes, replies split or shaped the way
// real proxies do not send them (a scripted proxy), and every outcome
// against the packaged proxies danted (SOCKS 4 and 5), microsocks (SOCKS 5
// with a password) and tinyproxy (HTTP CONNECT). The tunnel's far end is an
// echo server on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/proxy_connection.h"
#include "scripted_proxy.h"
#include "support/engine_recorder.h"
#include "proxy_daemon.h"
#include "support/relay_support.h"

using namespace p2p;
using fakes::ScriptedProxy;

namespace {

namespace ks = knet::socket;

// The user of a proxy connection: records its events and reads the tunnel.
class TunnelSink : public IP2PCEGenericCB {
 public:
  // Takes at most 256 bytes per PSE_DATA_READY and appends them, so a reply that arrives in pieces
  // adds up in data_. The inner block releases the mutex before the run loop is woken, because the
  // waiting predicates call has() and data(), which take the same mutex.
  void processEvent(IP2PCEGenericCB*, int event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      // A sink whose connection is still null records the event but leaves the bytes unread; the
      // tests that only wait for an outcome rely on that.
      if (event == PSE_DATA_READY && connection) {
        char buffer[256];
        const int n = connection->recv(buffer, sizeof buffer);
        if (n > 0) data_.append(buffer, static_cast<size_t>(n));
      }
    }
    fnd::RunLoop::main().wakeUp();
  }
  bool has(int event) const {
    std::lock_guard lock(mutex_);
    for (int e : events_) {
      if (e == event) return true;
    }
    return false;
  }
  std::string data() const {
    std::lock_guard lock(mutex_);
    return data_;
  }
  // Not owned. It is written without the mutex, so it has to be set before connect() can bring in
  // events, as socks() and http() do.
  P2PCESocketImp_NSPR* connection = nullptr;

 private:
  mutable std::mutex mutex_;
  // Events are kept for the sink's whole life, so a second connection in one test needs its own
  // sink: an old PSE_CONNECTED would satisfy the next wait at once.
  std::vector<int> events_;
  std::string data_;
};

class ProxyConnectionTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, the sink before the manager, so the manager is shut
  // down here while the sink still exists.
  void TearDown() override { net.shutdown(); }

  // Version 0 makes the connection speak SOCKS 4 and version 1 SOCKS 5, as the expected request
  // bytes show. An empty user name means no password method is offered: the greeting is 5, 1, 0
  // instead of 5, 2, 0, 2. The sink holds a raw pointer to the connection, which the caller owns.
  std::unique_ptr<P2PCESOCKSConnection> socks(uint16_t proxyPort, int version, const std::string& user = "",
                                              const std::string& password = "") {
    auto c = std::make_unique<P2PCESOCKSConnection>("127.0.0.1", proxyPort, &sink, &net);
    bool ok = true;
    c->setVersion(version);
    c->setUsername(user, ok);
    c->setPassword(password, ok);
    sink.connection = c.get();
    return c;
  }
  std::unique_ptr<P2PCEHTTPSConnection> http(uint16_t proxyPort) {
    auto c = std::make_unique<P2PCEHTTPSConnection>("127.0.0.1", proxyPort, &sink, &net);
    sink.connection = c.get();
    return c;
  }
  // Connects to `target` and waits for the handshake's end: true when the tunnel opened.
  bool open(P2PCEProxyConnection& c, ks::NetAddr target) {
    bool ok = true;
    c.connect(target, true, ok);
    // A refusal inside connect() ends here, without waiting for an event.
    if (!ok) return false;
    // A timeout counts as a test failure in itself, so EXPECT_FALSE(open(...)) cannot pass just
    // because nothing happened.
    EXPECT_TRUE(p2ptest::waitUntil([&] { return sink.has(PSE_CONNECTED) || sink.has(PSE_CONNECT_FAILED); }));
    return sink.has(PSE_CONNECTED) && c.isConnected();
  }
  // A line through the tunnel comes back from the echo server.
  bool echoes(P2PCEProxyConnection& c, const std::string& line) {
    // The comparison covers the whole tunnel text, not just the new line: after "HELLO", sending
    // "more" has to give "HELLOmore". A missing, repeated or foreign byte keeps the predicate
    // false until the wait runs out.
    const std::string before = sink.data();
    c.send(line.data(), static_cast<int>(line.size()));
    return p2ptest::waitUntil([&] { return sink.data() == before + line; });
  }
  ks::NetAddr echoTarget() const { return {0x7F000001, echo.port()}; }

  P2PCENetManager net;
  TunnelSink sink;
  ScriptedProxy echo;  // no script: echoes everything
  p2ptest::LogLines log;
};

// Builds the string byte by byte, so zeros inside a message are kept; a plain string literal
// converted to std::string would end at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// In the requests below this target appears as 0x0A, 0, 0, 1 for the address and 0x13, 0xC4 for
// the port, since 5060 is 0x13C4.
const ks::NetAddr kFarTarget{0x0A000001, 5060};  // 10.0.0.1:5060, never reached

TEST_F(ProxyConnectionTest, Socks4AndSocks5RequestBytes) {
  {
    ScriptedProxy proxy;
    // The step's number is the length of the request it answers: version, command, two port bytes,
    // four address bytes and the NUL that ends an empty user id make 9. In the reply, 0x5A means
    // granted.
    proxy.setScript({{9, {bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})}}});
    auto c = socks(proxy.port(), 0);
    EXPECT_TRUE(open(*c, kFarTarget));
    EXPECT_EQ(bytes({0x04, 0x01, 0x13, 0xC4, 0x0A, 0x00, 0x00, 0x01, 0x00}), proxy.received());
    EXPECT_EQ("10.0.0.1:5060", c->remoteAddressText());
  }
  // The shared sink already holds PSE_CONNECTED from the SOCKS 4 half, so open() would return
  // before this handshake had run.
  TunnelSink fresh;
  ScriptedProxy proxy;
  proxy.setScript({{3, {bytes({5, 0})}}, {10, {bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x13, 0xC4})}}});
  // setVersion() is not called here, so the bytes below also pin SOCKS 5 as the default.
  auto c = std::make_unique<P2PCESOCKSConnection>("127.0.0.1", proxy.port(), &fresh, &net);
  bool ok = true;
  c->connect(kFarTarget, true, ok);
  ASSERT_TRUE(p2ptest::waitUntil([&] { return fresh.has(PSE_CONNECTED); }));
  EXPECT_EQ(bytes({0x05, 0x01, 0x00}) + bytes({0x05, 0x01, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x13, 0xC4}),
            proxy.received());
}

TEST_F(ProxyConnectionTest, Socks5WithAUserNameTakesNoAuthenticationWhenOffered) {
  ScriptedProxy proxy;
  proxy.setScript({{4, {bytes({5, 0})}}, {10, {bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0})}}});
  auto c = socks(proxy.port(), 1, "alice", "secret");
  EXPECT_TRUE(open(*c, kFarTarget));
  EXPECT_EQ(bytes({5, 2, 0, 2}) + bytes({5, 1, 0, 1, 10, 0, 0, 1, 0x13, 0xC4}), proxy.received());
}

TEST_F(ProxyConnectionTest, RepliesSplitOverSeveralWritesAreGathered) {
  ScriptedProxy proxy;
  // The second step waits for 14 bytes: sub-negotiation version, name length, "alice", password
  // length, "secret". Both two-byte answers are cut in half, and the 10-byte connect reply is cut
  // 3 + 3 + 4, inside the bound address, so the client has to keep partial input between reads.
  proxy.setScript({{4, {bytes({5}), bytes({2})}},
                   {1 + 1 + 5 + 1 + 6, {bytes({1}), bytes({0})}},
                   {10, {bytes({5, 0, 0}), bytes({1, 127, 0}), bytes({0, 1, 0, 80})}}});
  auto c = socks(proxy.port(), 1, "alice", "secret");
  EXPECT_TRUE(open(*c, kFarTarget));
  EXPECT_EQ(bytes({5, 2, 0, 2}) + bytes({1, 5}) + "alice" + bytes({6}) + "secret" +
                bytes({5, 1, 0, 1, 10, 0, 0, 1, 0x13, 0xC4}),
            proxy.received());
}

TEST_F(ProxyConnectionTest, Socks5BoundAddressAsADomainNameIsReadWhole) {
  // The proxy's reply names a domain; the tunnel's first bytes must not be
  // taken for part of it.
  ScriptedProxy proxy;
  const std::string name = "relay.example";
  // This reply is 20 bytes long: 4 fixed ones, the length byte, 13 for the name and 2 for the
  // port. A client that expected the 10 bytes of an IPv4 reply would leave the other 10 to be read
  // as tunnel data.
  proxy.setScript({{3, {bytes({5, 0})}}, {10, {bytes({5, 0, 0, 3, static_cast<int>(name.size())}) + name + bytes({0, 80})}}});
  auto c = socks(proxy.port(), 1);
  ASSERT_TRUE(open(*c, kFarTarget));
  EXPECT_TRUE(echoes(*c, "first tunnel bytes"));
}

TEST_F(ProxyConnectionTest, Socks5AskingForAPasswordNobodyOfferedFailsAndLeavesThePollSet) {
  ScriptedProxy proxy;
  // The greeting offered method 0 alone, yet the proxy picks 2, the user name and password method.
  // With no credentials to send, the client has to give up.
  proxy.setScript({{3, {bytes({5, 2})}}});
  auto c = socks(proxy.port(), 1);
  EXPECT_FALSE(open(*c, kFarTarget));
  EXPECT_TRUE(log.contains("AUTHENTICATION REQUIRED"));
  EXPECT_TRUE(sink.has(PSE_CONNECT_FAILED));
  // The socket leaves the manager; its PSE_CLOSED passes through.
  EXPECT_TRUE(p2ptest::waitUntil([&] { return net.socketCount() == 0 && sink.has(PSE_CLOSED); }));
}

// Both lengths travel in a single byte of the SOCKS 5 password message, which makes 255 the
// largest that fits. The setters are called without connecting, so nothing needs to listen on port
// 1080.
TEST_F(ProxyConnectionTest, UserNamesAndPasswordsUpTo255Bytes) {
  P2PCESOCKSConnection c("127.0.0.1", 1080, &sink, &net);
  bool ok = true;
  c.setUsername(std::string(255, 'u'), ok);
  EXPECT_TRUE(ok);
  c.setUsername(std::string(256, 'u'), ok);
  EXPECT_FALSE(ok);
  // ok is still false from the refused name, so it is reset to let the next check speak for
  // setPassword() alone.
  ok = true;
  c.setPassword(std::string(255, 'p'), ok);
  EXPECT_TRUE(ok);
  c.setPassword(std::string(256, 'p'), ok);
  EXPECT_FALSE(ok);
}

TEST_F(ProxyConnectionTest, HttpStatusIsReadAsAField) {
  // The status has to be the complete second field. "500 Error 2001" contains the digits 200
  // further on and must still give 500, while a four-digit 2001 gives -1 instead of being cut to
  // 200. A carriage return directly after the number ends the field as a space does.
  EXPECT_EQ(200, P2PCEHTTPSConnection::statusCode("HTTP/1.0 200 Connection established\r", 36));
  EXPECT_EQ(200, P2PCEHTTPSConnection::statusCode("HTTP/1.1 200\r", 13));
  EXPECT_EQ(500, P2PCEHTTPSConnection::statusCode("HTTP/1.1 500 Error 2001\r", 24));
  EXPECT_EQ(-1, P2PCEHTTPSConnection::statusCode("XTTP/1.1 200 OK", 15));
  EXPECT_EQ(-1, P2PCEHTTPSConnection::statusCode("HTTP/1.1 2001 OK", 16));

  ScriptedProxy proxy;
  proxy.setScript({{0, {"HTTP/1.1 500 Internal Error 2001\r\n\r\n"}}});
  auto c = http(proxy.port());
  EXPECT_FALSE(open(*c, kFarTarget));
  EXPECT_TRUE(log.contains("FAILED TO PARSE CONNECT RESPONSE"));
  EXPECT_NE(std::string::npos,
            proxy.received().find("CONNECT 10.0.0.1:5060 HTTP/1.0\r\nUser-Agent: Mozilla/4.0\r\nHost: 10.0.0.1\r\n"
                                  "Content-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n"));
}

TEST_F(ProxyConnectionTest, HttpAnswerInPiecesAndTunnelBytesBehindIt) {
  ScriptedProxy proxy;
  // The first cut falls inside the status text and the second inside the blank line that ends the
  // header. HELLO shares its write with that blank line, so the bytes read past the header must be
  // handed on as tunnel data.
  proxy.setScript({{0, {"HTTP/1.0 200 Conn", "ection established\r\n", "\r\nHELLO"}}});
  auto c = http(proxy.port());
  ASSERT_TRUE(open(*c, kFarTarget));
  EXPECT_TRUE(p2ptest::waitUntil([&] { return sink.data() == "HELLO"; }));
  EXPECT_TRUE(echoes(*c, "more"));
}

TEST_F(ProxyConnectionTest, HttpProxyPortZeroIsRefusedInConnect) {
  // connect() is called directly because open() returns false both for a refusal and for a later
  // failure; here ok itself must turn false and no socket may be registered.
  auto c = http(0);
  bool ok = true;
  c->connect(kFarTarget, true, ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.contains("Invalid proxy information for url 10.0.0.1:5060 proxy 127.0.0.1:0"));
  EXPECT_EQ(0u, net.socketCount());
}

// ---- the packaged proxies ----

#define START_OR_SKIP(daemon)                                 \
  do {                                                        \
    if (!(daemon)->start()) GTEST_SKIP() << (daemon)->why();  \
  } while (0)

TEST_F(ProxyConnectionTest, DantedGrantsAndRejectsSocks4) {
  // This port really has a listener, so the failure further down cannot come from a closed port:
  // zero connections here mean that the daemon turned the request away itself.
  ScriptedProxy blocked;
  auto daemon = p2ptest::danted(blocked.port());
  // GTEST_SKIP returns from the function it stands in, so the macro has to be used in the test
  // body and not in a helper.
  START_OR_SKIP(daemon);
  auto granted = socks(daemon->port(), 0);
  ASSERT_TRUE(open(*granted, echoTarget()));
  EXPECT_TRUE(echoes(*granted, "through danted"));

  TunnelSink other;
  P2PCESOCKSConnection rejected("127.0.0.1", daemon->port(), &other, &net);
  rejected.setVersion(0);
  bool ok = true;
  rejected.connect({0x7F000001, blocked.port()}, true, ok);
  ASSERT_TRUE(p2ptest::waitUntil([&] { return other.has(PSE_CONNECT_FAILED); }));
  EXPECT_TRUE(log.contains("CONNECT  FAILED"));
  EXPECT_EQ(0, blocked.connections());
}

TEST_F(ProxyConnectionTest, DantedSocks5WithoutAuthentication) {
  // The argument is the port the daemon is to block; nothing in this test connects to port 1.
  auto daemon = p2ptest::danted(1);
  START_OR_SKIP(daemon);
  auto c = socks(daemon->port(), 1);
  ASSERT_TRUE(open(*c, echoTarget()));
  EXPECT_TRUE(echoes(*c, "socks5 through danted"));
}

TEST_F(ProxyConnectionTest, MicrosocksPasswordAcceptedOrRefused) {
  auto daemon = p2ptest::microsocks();
  START_OR_SKIP(daemon);
  auto good = socks(daemon->port(), 1, "alice", "secret");
  ASSERT_TRUE(open(*good, echoTarget()));
  EXPECT_TRUE(echoes(*good, "through microsocks"));
  // Read after the echo came back, so the accepted tunnel is already counted and a higher number
  // later could only come from the refused login.
  const int connectionsBefore = echo.connections();

  TunnelSink wrong;
  P2PCESOCKSConnection refused("127.0.0.1", daemon->port(), &wrong, &net);
  bool ok = true;
  refused.setUsername("alice", ok);
  refused.setPassword("wrong", ok);
  refused.connect(echoTarget(), true, ok);
  ASSERT_TRUE(p2ptest::waitUntil([&] { return wrong.has(PSE_CONNECT_FAILED); }));
  EXPECT_TRUE(log.contains("AUTH FAILED"));
  // No connect request went out: the target saw no new connection.
  EXPECT_EQ(connectionsBefore, echo.connections());

  // Without a user name the greeting offers method 0 alone, which a proxy that insists on a
  // password does not take. The sink sees the same event as for the wrong password; the log line
  // tells the two apart.
  TunnelSink anonymous;
  P2PCESOCKSConnection noMethod("127.0.0.1", daemon->port(), &anonymous, &net);
  ok = true;
  noMethod.connect(echoTarget(), true, ok);
  ASSERT_TRUE(p2ptest::waitUntil([&] { return anonymous.has(PSE_CONNECT_FAILED); }));
  EXPECT_TRUE(log.contains("FAILED TO PARSE PROXY RESPONSE"));
}

TEST_F(ProxyConnectionTest, TinyproxyConnectOpensOrAsksForCredentials) {
  {
    auto daemon = p2ptest::tinyproxy(false);
    START_OR_SKIP(daemon);
    auto c = http(daemon->port());
    ASSERT_TRUE(open(*c, echoTarget()));
    EXPECT_TRUE(echoes(*c, "through tinyproxy"));
  }
  // The first daemon and its connection ended with the block above. This one wants credentials,
  // and its answer ends in the same log line as the 500 reply in the scripted test.
  auto daemon = p2ptest::tinyproxy(true);
  START_OR_SKIP(daemon);
  TunnelSink denied;
  P2PCEHTTPSConnection c("127.0.0.1", daemon->port(), &denied, &net);
  bool ok = true;
  c.connect(echoTarget(), true, ok);
  ASSERT_TRUE(p2ptest::waitUntil([&] { return denied.has(PSE_CONNECT_FAILED); }));
  EXPECT_TRUE(log.contains("FAILED TO PARSE CONNECT RESPONSE"));
}

}  // namespace
