// Two connections whose channel lists hold only the relay connect through
// the relay double and exchange 10,000 packets each way: with the media over
// UDP, over TCP, and over TCP through danted (SOCKS 4), microsocks (SOCKS 5
// with a password) and tinyproxy (HTTP CONNECT).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "p2p/channel_factory.h"
#include "p2p/connection.h"
#include "relay_double/relay_double.h"
#include "support/engine_recorder.h"
#include "support/ports.h"
#include "proxy_daemon.h"

using namespace p2p;
using p2ptest::ConnectionRecorder;
using p2ptest::waitUntil;

namespace {

constexpr int kPackets = 10000;
// The sender may be at most this far ahead of what the receiver has counted, so only a few packets
// can queue at once. Nothing resends a datagram that a full UDP buffer drops, and one lost packet
// fails the test.
constexpr int kWindow = 16;
// Bytes 0 to 3 carry the packet number, byte 4 the sender's letter, and the rest is filler.
constexpr int kPacketSize = 200;

// Builds only the relay channels with media over TCP.
class TcpRelayOnly : public P2PCEChannelFactory {
 public:
  std::shared_ptr<P2PCEChannelBase> makeRelay(const P2PCEChannelArgs& args, bool tcpMode) override {
    return tcpMode ? P2PCEChannelFactory::makeRelay(args, true) : nullptr;
  }
};

class RelayEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p2ptest::randomPortCounter();
    // exchange() reads the packets' contents back, not just their count, so both recorders have to
    // keep them from the start.
    for (auto* r : {&userA, &userB}) r->keepPackets = true;
  }
  void TearDown() override {
    // This runs after the test body has ended, also on a failed assertion, so a proxy daemon held
    // by the body is already destroyed when the connections close.
    a.close();
    b.close();
  }

  P2PCEChannel relayEntry(proxy_info proxy = {}) const {
    P2PCEChannel d;
    // The entry has this type in every test, also the one with media over UDP. The factory and the
    // proxy decide which media is used, and connectPair() checks the outcome against its expected
    // type.
    d.type = PCT_RelayTcp;
    d.serverHost = "127.0.0.1";
    d.serverPort = relay.tcpPort();
    d.relayToken = "e2e-token";
    d.relayRequestType = 2;
    d.proxy = proxy;
    d.recvBufferSize = 256 * 1024;
    d.sendBufferSize = 256 * 1024;
    return d;
  }

  // Detects both sides, lets B associate with A's relay session while A uses
  // its own, and waits until both report the connection.
  void connectPair(const P2PCEChannel& entry, std::shared_ptr<P2PCEChannelFactory> factory,
                   P2PCEChannelType expected) {
    bool ok = true;
    for (auto [connection, user] : {std::pair{&a, &userA}, std::pair{&b, &userB}}) {
      // The recorder is attached before detection starts, because the wait below counts the
      // reports it receives.
      connection->setCallback(user);
      connection->setStreamTag(PST_RtpAudio);
      connection->init({entry}, ok, factory);
      connection->startLocalConnectInfo(10, ok);
    }
    ASSERT_TRUE(ok);
    ASSERT_TRUE(waitUntil([&] { return userA.localReports() == 1 && userB.localReports() == 1; }));
    ASSERT_EQ(1, userA.localResult());
    ASSERT_EQ(1, userB.localResult());
    const P2PCEConnectInfoList localA = userA.local();
    P2PCEConnectInfoList forB;
    // Each candidate is copied, so the changes for B leave A's list as it was. Only candidates of
    // the expected type are passed on, and they are relabelled: in the UDP test a PCT_RelayUdp
    // candidate reaches B as PCT_RelayTcp.
    for (P2PCEConnectInfo c : localA) {
      if (c.channelType != expected) continue;
      // The peer's relay session, to associate with.
      c.channelType = PCT_RelayTcp;
      c.relayInfo = 4;
      forB.push_back(c);
    }
    // Without a candidate of the expected type B would have nothing to associate with, so the
    // helper stops here instead of waiting for a connect result.
    ASSERT_FALSE(forB.empty());
    const P2PCEConnectInfoList forA = userB.local();
    a.connect(&forA, 10, false, ok);
    b.connect(&forB, 10, false, ok);
    ASSERT_TRUE(waitUntil([&] { return !userA.connectResults().empty() && !userB.connectResults().empty(); }));
    // The whole list is compared, so a second result already recorded fails as well as a wrong
    // one.
    ASSERT_EQ(std::vector<int>{kConnectSucceeded}, userA.connectResults());
    ASSERT_EQ(std::vector<int>{kConnectSucceeded}, userB.connectResults());
    const auto activeA = a.manager()->channelAt(a.manager()->activeChannelId());
    const auto activeB = b.manager()->channelAt(b.manager()->activeChannelId());
    ASSERT_TRUE(activeA && activeB);
    EXPECT_EQ(expected, activeA->channelType());
    EXPECT_EQ(expected, activeB->channelType());
  }

  // 10,000 numbered packets each way, at most kWindow in flight per direction.
  void exchange() {
    char packet[kPacketSize];
    std::memset(packet, 'p', sizeof packet);
    for (int i = 0; i < kPackets; ++i) {
      // Both directions have to keep up before either sends again. With a window of 16, packet 16
      // goes out only when each side has received at least one packet.
      ASSERT_TRUE(waitUntil([&] { return i - userB.packets() < kWindow && i - userA.packets() < kWindow; }))
          << "stalled at " << i << ": A got " << userA.packets() << ", B got " << userB.packets();
      // The number is copied in the machine's own byte order, which is enough because the same
      // process reads it back.
      std::memcpy(packet, &i, sizeof i);
      packet[4] = 'A';
      ASSERT_EQ(kPacketSize, a.sendData(packet, kPacketSize));
      packet[4] = 'B';
      ASSERT_EQ(kPacketSize, b.sendData(packet, kPacketSize));
    }
    ASSERT_TRUE(waitUntil([&] { return userA.packets() == kPackets && userB.packets() == kPackets; }))
        << "A got " << userA.packets() << ", B got " << userB.packets();
    for (auto [user, from] : {std::pair{&userA, 'B'}, std::pair{&userB, 'A'}}) {
      // The set removes duplicates, so a repeated packet cannot hide a lost one: 10,000 arrivals
      // with one number twice leave 9,999 entries. The order of arrival is not checked.
      std::set<int> numbers;
      for (const std::string& p : user->packetData()) {
        ASSERT_EQ(static_cast<size_t>(kPacketSize), p.size());
        ASSERT_EQ(from, p[4]);
        int n = 0;
        std::memcpy(&n, p.data(), sizeof n);
        numbers.insert(n);
      }
      EXPECT_EQ(static_cast<size_t>(kPackets), numbers.size());
    }
  }

  // Members are destroyed in reverse order, so the connections go before the recorders they call
  // and the relay they talk to.
  relaydouble::RelayDouble relay;
  ConnectionRecorder userA, userB;
  P2PCEConnection a, b;
};

TEST_F(RelayEndToEndTest, MediaOverUdp) {
  connectPair(relayEntry(), P2PCEChannelFactory::standard(), PCT_RelayUdp);
  exchange();
  // Only B associates, since A uses its own session, so a single request is expected.
  EXPECT_EQ(1, relay.count(relaydouble::Request::Associate));
}

TEST_F(RelayEndToEndTest, MediaOverTcp) {
  connectPair(relayEntry(), std::make_shared<TcpRelayOnly>(), PCT_RelayTcp);
  exchange();
}

TEST_F(RelayEndToEndTest, MediaOverTcpThroughDantedSocks4) {
  auto daemon = p2ptest::danted(1);
  // A daemon that does not start skips the test instead of failing it. The start comes first
  // because the entry below needs the daemon's port.
  if (!daemon->start()) GTEST_SKIP() << daemon->why();
  // The first proxy field selects the protocol: 1 here for SOCKS 4, 2 for SOCKS 5 and 3 for HTTP
  // CONNECT in the tests below. The standard factory is used, yet TCP media is expected because of
  // the proxy.
  connectPair(relayEntry({1, "127.0.0.1", daemon->port(), "", ""}), P2PCEChannelFactory::standard(), PCT_RelayTcp);
  exchange();
}

TEST_F(RelayEndToEndTest, MediaOverTcpThroughMicrosocksWithAPassword) {
  auto daemon = p2ptest::microsocks();
  if (!daemon->start()) GTEST_SKIP() << daemon->why();
  connectPair(relayEntry({2, "127.0.0.1", daemon->port(), "alice", "secret"}), P2PCEChannelFactory::standard(),
              PCT_RelayTcp);
  exchange();
}

TEST_F(RelayEndToEndTest, MediaOverTcpThroughTinyproxy) {
  auto daemon = p2ptest::tinyproxy(false);
  if (!daemon->start()) GTEST_SKIP() << daemon->why();
  connectPair(relayEntry({3, "127.0.0.1", daemon->port(), "", ""}), P2PCEChannelFactory::standard(), PCT_RelayTcp);
  exchange();
}

}  // namespace
