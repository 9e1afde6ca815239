// The engine socket on its own: the chained success flag, bind and address
// texts, reads on streams, poll, and the poll-condition-to-event table.
#include "p2p/socket_imp.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/event_log.h"

namespace ks = knet::socket;
using namespace p2p;
using p2ptest::kLoopback;

namespace {

// Exposes the state for the event table.
class TestSocket : public P2PCESocketImp_NSPR {
 public:
  using P2PCESocketImp_NSPR::setState;
  void processEvent(IP2PCEGenericCB* source, int event) override { own.processEvent(source, event); }
  p2ptest::EventLog own;
};

struct StreamPair {
  ks::FileDescPtr listener, peer;
  P2PCESocketImp_NSPR socket;
};

// An engine TCP socket connected (blocking) to a knet peer on loopback.
void connectStream(StreamPair& p) {
  p.listener = ks::NewTCPSocket();
  ks::Bind(p.listener.get(), {kLoopback, 0});
  ks::Listen(p.listener.get(), 1);
  ks::NetAddr at;
  ks::GetSockName(p.listener.get(), at);
  bool ok = true;
  p.socket.initialize(P2PCE_SOCKET_TCP, false, ok);
  p.socket.connect(at, false, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.socket.state(), PSS_CONNECTED);
  ks::NetAddr from;
  p.peer = ks::Accept(p.listener.get(), from);
  ASSERT_TRUE(p.peer);
}

// Answers names from a fixed table, nothing else.
class NameTable {
 public:
  NameTable() {
    previous_ = ks::SetHostResolver([](const std::string& name) -> std::optional<ks::HostEntry> {
      if (name == "stun.test") return ks::HostEntry{name, {kLoopback}, {}};
      return std::nullopt;
    });
  }
  ~NameTable() { ks::SetHostResolver(previous_); }

 private:
  ks::HostResolver previous_;
};

}  // namespace

TEST(P2PSocket, SuccessFlagChainsAndUnknownTypeFailsQuietly) {
  P2PCESocketImp_NSPR s;
  bool ok = true;
  s.initialize(3, true, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.state(), PSS_NONE);
  s.initialize(P2PCE_SOCKET_UDP, true, ok);  // ok already false: nothing happens
  EXPECT_EQ(s.getSocket(), nullptr);
  s.connect({kLoopback, 9}, false, ok);
  EXPECT_EQ(s.state(), PSS_NONE);

  ok = true;
  s.initialize(P2PCE_SOCKET_UDP, true, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.state(), PSS_CREATED);
  EXPECT_EQ(s.socketType(), P2PCE_SOCKET_UDP);
  int nonBlocking = 0;
  ks::GetNonBlocking(s.getSocket(), nonBlocking);
  EXPECT_NE(nonBlocking, 0);
}

TEST(P2PSocket, BindToAnyInterfaceUsesAnEphemeralPortWithReuseForStreams) {
  P2PCESocketImp_NSPR s;
  bool ok = true;
  s.initialize(P2PCE_SOCKET_TCP, true, ok);
  s.bind("ADDR_ANY", 0, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(s.state(), PSS_BOUND);
  P2PString ip;
  unsigned short port = 0;
  ASSERT_TRUE(s.getLocalAddress(ip, port));
  EXPECT_EQ(ip, "0.0.0.0");
  EXPECT_NE(port, 0);
  int reuse = 0;
  ks::GetReuseAddr(s.getSocket(), reuse);
  EXPECT_NE(reuse, 0);
}

// Two datagram sockets on one port would split the traffic between them
// (and a channel would never move on to its next port): the second fails.
TEST(P2PSocket, DatagramSocketNeverSharesItsPort) {
  P2PCESocketImp_NSPR first, second;
  bool ok = true;
  first.initialize(P2PCE_SOCKET_UDP, true, ok);
  first.bind("127.0.0.1", 0, ok);
  ASSERT_TRUE(ok);
  P2PString ip;
  unsigned short port = 0;
  first.getLocalAddress(ip, port);
  second.initialize(P2PCE_SOCKET_UDP, true, ok);
  second.bind("127.0.0.1", port, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(second.state(), PSS_CREATED);
}

// A name that gives no address must fail the bind instead of binding (or
// later connecting) to 0.0.0.0, which on this platform means the local host.
TEST(P2PSocket, NameThatDoesNotResolveIsAFailureNeverAnyAddress) {
  NameTable names;
  ks::NetAddr out{1, 1};
  EXPECT_FALSE(P2PCESocketImp_NSPR::stringToAddress("gone.test", 3478, out));
  EXPECT_EQ(out.ip, 0u);
  EXPECT_EQ(out.port, 3478);

  EXPECT_TRUE(P2PCESocketImp_NSPR::stringToAddress("stun.test", 3478, out));
  EXPECT_EQ(out, (ks::NetAddr{kLoopback, 3478}));
  EXPECT_TRUE(P2PCESocketImp_NSPR::stringToAddress("ADDR_ANY", 5, out));
  EXPECT_EQ(out, (ks::NetAddr{0, 5}));
  EXPECT_TRUE(P2PCESocketImp_NSPR::stringToAddress("127.0.0.2", 6, out));
  EXPECT_EQ(out, (ks::NetAddr{0x7F000002, 6}));

  P2PCESocketImp_NSPR s;
  bool ok = true;
  s.initialize(P2PCE_SOCKET_UDP, true, ok);
  s.bind("gone.test", 0, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(s.state(), PSS_CREATED);
}

TEST(P2PSocket, AddressToStringGivesDottedTextAndPort) {
  P2PString ip;
  unsigned short port = 0;
  P2PCESocketImp_NSPR::addressToString({0x0A000001, 5000}, ip, port);
  EXPECT_EQ(ip, "10.0.0.1");
  EXPECT_EQ(port, 5000);
}

// read(): 0 = nothing to read now, -1 = the stream is gone. A spurious
// readiness on a non-blocking stream must not look like a dead connection.
TEST(P2PSocket, WouldBlockReadIsNotADeadStream) {
  StreamPair p;
  connectStream(p);
  ks::SetNonBlocking(p.socket.getSocket(), true);
  char buf[16];
  EXPECT_EQ(p.socket.read(buf, sizeof buf, 5000, 0), 0);
  ks::Send(p.peer.get(), "hi", 2, 0);
  EXPECT_EQ(p.socket.poll(PPF_READ, ks::kNoTimeout), PPF_READ);
  EXPECT_EQ(p.socket.read(buf, sizeof buf, 5000, 0), 2);
  ks::Close(p.peer.get());
  EXPECT_EQ(p.socket.poll(PPF_READ, ks::kNoTimeout), PPF_READ);
  EXPECT_EQ(p.socket.read(buf, sizeof buf, 5000, 0), -1);
}

TEST(P2PSocket, PollReportsOnlyTheAskedConditions) {
  StreamPair p;
  connectStream(p);
  EXPECT_EQ(p.socket.poll(0, 0), 0);
  EXPECT_EQ(p.socket.poll(PPF_READ, 0), 0);
  ks::Send(p.peer.get(), "x", 1, 0);
  EXPECT_EQ(p.socket.poll(PPF_READ, ks::kNoTimeout), PPF_READ);
  EXPECT_EQ(p.socket.poll(PPF_READ | PPF_WRITE, 0), PPF_READ | PPF_WRITE);
}

TEST(P2PSocket, OptionsOnAClosedSocketFailQuietly) {
  P2PCESocketImp_NSPR s;
  bool ok = true;
  EXPECT_FALSE(s.keepAlive(ok));
  EXPECT_FALSE(ok);
  ok = true;
  s.setNoDelay(true, ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(s.reuseAddr());
  EXPECT_FALSE(s.markSocketVOIP());

  ok = true;
  s.initialize(P2PCE_SOCKET_TCP, true, ok);
  s.setNoDelay(true, ok);
  EXPECT_TRUE(s.noDelay(ok));
  EXPECT_TRUE(ok);
  s.setSendBufferSize(16384, ok);
  EXPECT_GE(s.sendBufferSize(ok), 16384u);
  EXPECT_TRUE(s.markSocketVOIP());
  s.close();
  EXPECT_EQ(s.state(), PSS_CLOSED);
  EXPECT_FALSE(s.keepAlive(ok));
  EXPECT_FALSE(ok);
}

// Each row: a condition reported in a state gives this event and this state.
TEST(P2PSocket, PollConditionsBecomeEvents) {
  struct Row {
    int stateBefore;
    int condition;
    int event;  // -1: none
    int stateAfter;
  } rows[] = {
      {PSS_CONNECTING, PPF_READ, PSE_CONNECTED, PSS_CONNECTED},
      {PSS_CONNECTED, PPF_READ, PSE_DATA_READY, PSS_CONNECTED},
      {PSS_BOUND, PPF_READ, PSE_DATA_READY, PSS_BOUND},
      {PSS_CONNECTING, PPF_WRITE, PSE_CONNECTED, PSS_CONNECTED},
      {PSS_CONNECTED, PPF_WRITE, -1, PSS_CONNECTED},
      {PSS_CONNECTED, PPF_EXCEPT, PSE_CONNECTION_LOST, PSS_CONNECTED},
      {PSS_CONNECTING, PPF_EXCEPT, PSE_CONNECT_FAILED, PSS_CONNECTING},
      {PSS_CREATED, PPF_EXCEPT, PSE_CONNECT_FAILED, PSS_CREATED},
      {PSS_CLOSED, PPF_REMOVED, PSE_CLOSED, PSS_CLOSED},
      {PSS_CONNECTED, 0x2, -1, PSS_CONNECTED},
  };
  for (const auto& r : rows) {
    TestSocket s;
    s.setState(r.stateBefore);
    s.handlePollEvent(r.condition);
    auto events = s.own.events();
    if (r.event < 0) {
      EXPECT_TRUE(events.empty()) << r.condition;
    } else {
      EXPECT_EQ(events, std::vector<int>{r.event}) << r.condition << " in " << r.stateBefore;
    }
    EXPECT_EQ(s.state(), r.stateAfter);
  }
}

TEST(P2PSocket, CallbackTakesEventsOverTheOwnSink) {
  TestSocket s;
  p2ptest::EventLog cb;
  s.setCallback(&cb);
  s.setState(PSS_BOUND);
  s.handlePollEvent(PPF_READ);
  EXPECT_EQ(cb.events(), std::vector<int>{PSE_DATA_READY});
  ASSERT_EQ(cb.entries().size(), 1u);
  EXPECT_EQ(cb.entries()[0].source, static_cast<IP2PCEGenericCB*>(&s));
  EXPECT_TRUE(s.own.events().empty());
  s.setCallback(nullptr);
  s.handlePollEvent(PPF_READ);
  EXPECT_EQ(s.own.events(), std::vector<int>{PSE_DATA_READY});
}
