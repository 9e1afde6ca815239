// P2PCEConnection end to end: two connections on loopback exchange their
// candidates, connect with and without checks, report connect and channel
// status, choose the active channel, carry 10,000 packets both ways and keep
// alive; and the facade's answers before it is initialised or connected.
#include "p2p/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "stun_double.h"
#include "support/engine_recorder.h"
#include "support/ports.h"

using namespace p2p;
using p2ptest::ConnectionRecorder;
using p2ptest::waitUntil;

namespace {

P2PCEChannel udpChannel(const char* host, const char* iceUser) {
  P2PCEChannel c;
  c.type = PCT_LocalUdp;
  c.localHost = host;
  c.iceUser = iceUser;
  c.recvBufferSize = 1 << 17;  // a window of packets in flight fits
  c.sendBufferSize = 1 << 17;
  return c;
}

// A STUN channel bound to any address: the server reports 127.0.0.1.
P2PCEChannel stunChannel(const p2p::StunEndpoint& server, const char* iceUser) {
  P2PCEChannel c = udpChannel("0.0.0.0", iceUser);
  c.type = PCT_Stun;
  c.serverHost = knet::socket::NetAddrToString({server.addr, server.port});
  c.serverPort = server.port;
  return c;
}

// A 200-byte media packet (first byte 0x80, as RTP) carrying a number.
std::string packet(uint32_t seq) {
  std::string p(200, '\0');
  p[0] = '\x80';
  std::memcpy(&p[4], &seq, sizeof seq);
  for (size_t i = 8; i < p.size(); ++i) p[i] = static_cast<char>(seq + i);
  return p;
}

// One end: its user record and its connection. Packets are checked as they
// arrive, in order.
struct End {
  ConnectionRecorder user;
  P2PCEConnection connection;
  std::atomic<uint32_t> nextSeq{0};
  std::atomic<int> badPackets{0};
  std::atomic<int> keepAlives{0};

  End() {
    user.onPacket = [this](const char* data, int length) {
      if (length == 2 && std::memcmp(data, "ka", 2) == 0) {
        ++keepAlives;
        return;
      }
      uint32_t seq = 0;
      if (length == 200) std::memcpy(&seq, data + 4, sizeof seq);
      if (length != 200 || std::string(data, 200) != packet(seq) || seq != nextSeq.load()) ++badPackets;
      nextSeq.store(seq + 1);
    };
  }
  void start(const P2PCEChannelList& list) {
    connection.setCallback(&user);
    bool ok = true;
    connection.init(list, ok);
    connection.setStreamTag(PST_RtpAudio);
    connection.startLocalConnectInfo(5, ok);
    ASSERT_TRUE(ok);
  }
};

struct ConnectionFixture : ::testing::Test {
  ConnectionFixture() { p2ptest::randomPortCounter(); }
  ~ConnectionFixture() override { P2PCEConfig::releaseInstance(); }
  End a, b;

  void detectBoth(const P2PCEChannelList& listA, const P2PCEChannelList& listB) {
    a.start(listA);
    b.start(listB);
    ASSERT_TRUE(waitUntil([&] { return a.user.localReports() == 1 && b.user.localReports() == 1; }));
  }
  void connectBoth(bool useIce) {
    auto fromB = b.user.local();
    auto fromA = a.user.local();
    bool ok = true;
    a.connection.connect(&fromB, 10, useIce, ok);
    b.connection.connect(&fromA, 10, useIce, ok);
    ASSERT_TRUE(ok);
    connected();
  }
  // Waits for both connect results and, after a success, its channel status.
  void connected() {
    ASSERT_TRUE(waitUntil([&] {
      for (End* end : {&a, &b}) {
        auto results = end->user.connectResults();
        if (results.empty() || (results[0] == 1 && end->user.statuses().empty())) return false;
      }
      return true;
    }));
  }
  // Whether each end's channel 0 sends to the other end's first candidate.
  // While the checks run, a channel may first send to another candidate of
  // the peer and move to a better one when that pair's check completes; the
  // first candidate is the best, so a channel on it stays there. Until then
  // a burst may be split over two of the receiver's sockets and arrive
  // interleaved, which UDP allows across paths.
  bool firstChannelsSettled() {
    auto onFirst = [](End& end, End& peer) {
      const auto channel = end.connection.manager()->channelAt(0);
      const auto remote = channel ? channel->chosenRemote() : std::nullopt;
      const auto candidates = peer.user.local();
      return remote && !candidates.empty() && remote->port == candidates[0].port &&
             knet::socket::NetAddrToString(*remote) == candidates[0].host;
    };
    return onFirst(a, b) && onFirst(b, a);
  }
  // Sends `count` packets each way, `window` at a time, and waits for each window.
  void exchange(uint32_t count, uint32_t window = 16) {
    for (uint32_t first = 0; first < count; first += window) {
      const uint32_t last = std::min(count, first + window);
      for (uint32_t seq = first; seq < last; ++seq) {
        const std::string p = packet(seq);
        ASSERT_EQ(a.connection.sendData(p.data(), 200), 200);
        ASSERT_EQ(b.connection.sendData(p.data(), 200), 200);
      }
      ASSERT_TRUE(waitUntil([&] { return a.nextSeq.load() >= last && b.nextSeq.load() >= last; }))
          << "window at " << first << ": a " << a.nextSeq.load() << ", b " << b.nextSeq.load();
    }
  }
};

}  // namespace

TEST(P2PCEConnection, BeforeInitEverythingIsRefused) {
  P2PCEConnection connection;
  bool ok = true;
  connection.startLocalConnectInfo(5, ok);
  EXPECT_FALSE(ok);
  ok = true;
  P2PCEConnectInfoList none;
  connection.connect(&none, 5, true, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(connection.sendData("x", 1), -1);
  connection.sendKeepAlive("x", 1);
  connection.close();
  // init with a cleared flag does nothing.
  ok = false;
  connection.init({udpChannel("127.0.0.1", "u")}, ok);
  EXPECT_EQ(connection.manager(), nullptr);
}

TEST(P2PCEConnection, InitialisedButNotConnectedSendsNothing) {
  ConnectionRecorder user;
  P2PCEConnection connection;
  bool ok = true;
  connection.init({udpChannel("127.0.0.1", "u")}, ok);
  ASSERT_TRUE(ok);
  // The callback set after init still reaches the engine instance.
  connection.setCallback(&user);
  connection.startLocalConnectInfo(5, ok);
  ASSERT_TRUE(waitUntil([&] { return user.localReports() == 1; }));
  EXPECT_EQ(user.localResult(), 1);
  EXPECT_EQ(connection.sendData("x", 1), 0);
  // A second init is refused.
  connection.init({udpChannel("127.0.0.1", "u")}, ok);
  EXPECT_FALSE(ok);
}

TEST_F(ConnectionFixture, CandidatesCarryTheChannelsAddressesAndCredentials) {
  detectBoth({udpChannel("127.0.0.1", "userA0"), udpChannel("127.0.0.2", "userA1")},
             {udpChannel("127.0.0.1", "userB0")});
  auto local = a.user.local();
  ASSERT_EQ(local.size(), 2u);
  EXPECT_EQ(a.user.localResult(), 1);
  EXPECT_EQ(local[0].host, "127.0.0.1");
  EXPECT_EQ(local[0].tid, "userA0");
  EXPECT_EQ(local[1].host, "127.0.0.2");
  EXPECT_EQ(local[1].tid, "userA1");
  EXPECT_EQ(local[0].password, "73018264597302815649");
  EXPECT_NE(local[0].port, 0);
}

TEST_F(ConnectionFixture, WithChecksTheFirstChannelCarriesTheTraffic) {
  detectBoth({udpChannel("127.0.0.1", "userA0"), udpChannel("127.0.0.2", "userA1")},
             {udpChannel("127.0.0.1", "userB0"), udpChannel("127.0.0.2", "userB1")});
  connectBoth(true);
  EXPECT_EQ(a.user.connectResults(), std::vector<int>{1});
  EXPECT_EQ(b.user.connectResults(), std::vector<int>{1});
  // Both channels of each end connect; the first one ends up active, on
  // the peer's first candidate.
  ASSERT_TRUE(waitUntil([&] {
    return a.user.statuses().size() >= 2 && b.user.statuses().size() >= 2 &&
           a.connection.manager()->activeChannelId() == 0 && b.connection.manager()->activeChannelId() == 0 &&
           firstChannelsSettled();
  }));
  for (End* end : {&a, &b}) {
    for (const auto& s : end->user.statuses()) EXPECT_TRUE(s.connected);
    EXPECT_TRUE(end->user.statuses()[0].active);
  }
  exchange(10'000);
  EXPECT_EQ(a.badPackets.load(), 0);
  EXPECT_EQ(b.badPackets.load(), 0);

  // Keep-alive goes out on both connected channels of a.
  a.connection.sendKeepAlive("ka", 2);
  ASSERT_TRUE(waitUntil([&] { return b.keepAlives.load() == 2; }));
}

TEST_F(ConnectionFixture, WithoutChecksEachEndConnectsStraightAway) {
  detectBoth({udpChannel("127.0.0.1", "userA0")}, {udpChannel("127.0.0.1", "userB0")});
  connectBoth(false);
  EXPECT_EQ(a.user.connectResults(), std::vector<int>{1});
  EXPECT_EQ(b.user.connectResults(), std::vector<int>{1});
  auto statuses = a.user.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].type, PCT_LocalUdp);
  EXPECT_TRUE(statuses[0].connected && statuses[0].active);
  exchange(10'000);
  EXPECT_EQ(a.badPackets.load(), 0);
  EXPECT_EQ(b.badPackets.load(), 0);
  b.connection.sendKeepAlive("ka", 2);
  ASSERT_TRUE(waitUntil([&] { return a.keepAlives.load() == 1; }));
}

TEST_F(ConnectionFixture, StunChannelsJoinTheChecksAndTheFirstChannelWins) {
  fakes::StunDouble server;
  detectBoth({udpChannel("127.0.0.1", "userA0"), stunChannel(server.primary(), "userA1")},
             {udpChannel("127.0.0.1", "userB0"), stunChannel(server.primary(), "userB1")});
  auto local = a.user.local();
  ASSERT_EQ(local.size(), 2u);
  EXPECT_EQ(local[1].channelType, PCT_Stun);
  EXPECT_EQ(local[1].host, "127.0.0.1");
  connectBoth(true);
  EXPECT_EQ(a.user.connectResults(), std::vector<int>{1});
  // Both channels of each end connect (a channel that moves to a better
  // address reports again); the first one ends up active, on the peer's
  // first candidate.
  ASSERT_TRUE(waitUntil([&] {
    return a.user.statuses().size() >= 2 && b.user.statuses().size() >= 2 &&
           a.connection.manager()->activeChannelId() == 0 && b.connection.manager()->activeChannelId() == 0 &&
           firstChannelsSettled();
  }));
  for (const auto& s : a.user.statuses()) EXPECT_TRUE(s.connected);
  exchange(1'000);
  EXPECT_EQ(a.badPackets.load() + b.badPackets.load(), 0);
}

// Without checks the STUN channel is preferred to the local UDP one. A peer
// without checks offers one address, here its STUN candidate.
TEST_F(ConnectionFixture, WithoutChecksTheStunChannelIsChosen) {
  fakes::StunDouble server;
  detectBoth({udpChannel("127.0.0.1", "userA0"), stunChannel(server.primary(), "userA1")},
             {udpChannel("127.0.0.1", "userB0"), stunChannel(server.primary(), "userB1")});
  P2PCEConnectInfoList stunOfA{a.user.local()[1]}, stunOfB{b.user.local()[1]};
  bool ok = true;
  a.connection.connect(&stunOfB, 10, false, ok);
  b.connection.connect(&stunOfA, 10, false, ok);
  connected();
  for (End* end : {&a, &b}) {
    EXPECT_EQ(end->user.connectResults(), std::vector<int>{1});
    auto statuses = end->user.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].channelId, 1);
    EXPECT_EQ(statuses[0].type, PCT_Stun);
    EXPECT_TRUE(statuses[0].active);
  }
  exchange(1'000);
  EXPECT_EQ(a.badPackets.load() + b.badPackets.load(), 0);
}
