// P2PCELocalUdpChannel on loopback: binding and its port retries, the receive
// path (check messages, media, strangers), sending, and the direct connection
// without checks.
#include "p2p/local_udp_channel.h"

#include <gtest/gtest.h>

#include <set>

#include "p2p/config.h"
#include "support/engine_recorder.h"
#include "support/ports.h"
#include "support/udp_peer.h"

using namespace p2p;
using p2ptest::ChannelRecorder;
using p2ptest::runOnNetworkThread;
using p2ptest::UdpPeer;
using p2ptest::waitUntil;

namespace {

constexpr uint32_t kLoopbackHost = 0x7F000001;

P2PCEConnectInfo candidate(P2PCEChannelType type, const std::string& host, uint16_t port, const char* tid = "peer") {
  P2PCEConnectInfo c;
  c.channelType = type;
  c.host = host;
  c.port = port;
  c.tid = tid;
  return c;
}

// A port of the wanted parity drawn as the engine draws the ports it binds:
// from its own range, which the kernel never hands out for an ephemeral
// bind, counting from a random place so that test processes in parallel
// differ. Should another socket hold it, the channel draws the next one.
uint16_t enginePort(bool even) {
  p2ptest::randomPortCounter();
  auto config = P2PCEConfig::getInstance();
  uint16_t port = config->allocatePort();
  while ((port % 2 == 0) != even) port = config->allocatePort();
  return port;
}

// A socket on a port of the wanted parity that the kernel chose, kept busy.
std::unique_ptr<UdpPeer> busyPort(bool even) {
  for (;;) {
    auto peer = std::make_unique<UdpPeer>();
    if ((peer->port() % 2 == 0) == even) return peer;
  }
}

// One channel on its own network manager, owned by a recorder.
struct LocalUdpFixture : ::testing::Test {
  std::unique_ptr<P2PCENetManager> net;
  std::unique_ptr<ChannelRecorder> owner;
  std::unique_ptr<P2PCELocalUdpChannel> channel;

  void TearDown() override {
    release();
    P2PCEConfig::releaseInstance();
  }
  // The network thread ends before the channel goes: no event reaches a
  // channel being destroyed.
  void release() {
    if (net) net->shutdown();
    channel.reset();
    net.reset();
    owner.reset();
  }
  // A fresh manager, recorder and channel.
  void make(const std::string& host, uint16_t port) {
    release();
    net = std::make_unique<P2PCENetManager>();
    owner = std::make_unique<ChannelRecorder>();
    P2PCEChannel description;
    description.type = PCT_LocalUdp;
    description.recvBufferSize = 65536;
    P2PCEConnectInfo local;
    local.channelType = PCT_LocalUdp;
    local.host = host;
    local.port = port;
    channel = std::make_unique<P2PCELocalUdpChannel>(description, local, 0, owner.get(), net.get());
  }
  // Detects and returns the reported candidate.
  ChannelRecorder::Info detect() {
    runOnNetworkThread(*net, [&] { channel->detectConnectionInfo(); });
    EXPECT_TRUE(waitUntil([&] { return !owner->infos().empty(); }));
    return owner->infos().empty() ? ChannelRecorder::Info{} : owner->infos()[0];
  }
  void connect(const P2PCEConnectInfoList& remote, bool ice) {
    runOnNetworkThread(*net, [&] { channel->connect(&remote, ice, PIV_New, 0); });
  }
  knet::socket::NetAddr channelAddress() const {
    return {kLoopbackHost, channel->localInfo().port};
  }
};

}  // namespace

TEST_F(LocalUdpFixture, DetectionReportsTheBoundAddressWithTheCredentials) {
  make("127.0.0.1", enginePort(true));
  auto info = detect();
  EXPECT_TRUE(info.result);
  P2PString boundHost;
  unsigned short bound = 0;
  ASSERT_TRUE(channel->getLocalAddress(boundHost, bound));
  EXPECT_EQ(info.info.channelType, PCT_LocalUdp);
  EXPECT_EQ(info.info.host, "127.0.0.1");
  EXPECT_NE(bound, 0);
  EXPECT_EQ(info.info.port, bound);
  EXPECT_EQ(info.info.tid, "40952716");
  EXPECT_EQ(info.info.password, "73018264597302815649");
  EXPECT_EQ(net->socketCount(), 1u);
  EXPECT_EQ(owner->infos().size(), 1u);
}

TEST_F(LocalUdpFixture, BusyPortsAreReplacedKeepingTheirParity) {
  struct Row {
    bool evenBase;
    std::vector<uint16_t> alsoBusy;  // allocator ports taken by others
    int expected;                    // 0: a port the system chose
  };
  const Row rows[] = {
      {true, {}, 20002},  // 20001 is drawn and skipped
      {false, {}, 20001},
      {true, {20002, 20004, 20006}, 0},  // four failures, then the system's port
  };
  for (const Row& row : rows) {
    P2PCEConfig::setInstance(std::make_shared<P2PCEConfig>(20001));
    const auto busy = busyPort(row.evenBase);
    const uint16_t base = busy->port();
    std::vector<std::unique_ptr<UdpPeer>> others;
    for (uint16_t p : row.alsoBusy) others.push_back(std::make_unique<UdpPeer>(kLoopbackHost, p));
    make("127.0.0.1", base);
    auto info = detect();
    EXPECT_TRUE(info.result);
    if (row.expected != 0) {
      EXPECT_EQ(info.info.port, row.expected);
    } else {
      std::set<uint16_t> taken(row.alsoBusy.begin(), row.alsoBusy.end());
      taken.insert(base);
      EXPECT_NE(info.info.port, 0);
      EXPECT_EQ(taken.count(info.info.port), 0u) << info.info.port;
    }
  }
}

TEST_F(LocalUdpFixture, AnAddressThatCannotBeBoundIsNotAvailable) {
  make("192.0.2.1", 20000);  // not an address of this machine
  auto info = detect();
  EXPECT_FALSE(info.result);
  EXPECT_EQ(net->socketCount(), 0u);
}

TEST_F(LocalUdpFixture, WhileChecksRunShortCheckLikePacketsAreSwallowedAndMediaPasses) {
  make("127.0.0.1", enginePort(true));
  ASSERT_TRUE(detect().result);
  UdpPeer peer, stranger;
  connect({candidate(PCT_LocalUdp, peer.host(), peer.port())}, true);
  ASSERT_TRUE(channel->detecting());
  const std::string media(100, '\x80');
  peer.sendTo(std::string(22, '\x01'), channelAddress());  // too short for a check: dropped
  peer.sendTo(std::string(21, '\x01'), channelAddress());
  peer.sendTo(std::string(20, '\x00'), channelAddress());
  peer.sendTo(media, channelAddress());                          // 0x80: media even now
  stranger.sendTo(std::string(100, '\x81'), channelAddress());  // not a candidate: dropped
  peer.sendTo("\x90" "end", channelAddress());
  ASSERT_TRUE(waitUntil([&] { return owner->data().size() == 2; }));
  EXPECT_EQ(owner->data(), (std::vector<std::string>{media, "\x90" "end"}));
}

TEST_F(LocalUdpFixture, WithoutChecksEveryPacketOfThePeerIsMedia) {
  make("127.0.0.1", enginePort(true));
  ASSERT_TRUE(detect().result);
  UdpPeer peer;
  EXPECT_EQ(channel->sendData("early", 5), -1);  // nothing chosen yet: nothing sent
  EXPECT_FALSE(peer.pending());
  connect({candidate(PCT_LocalUdp, peer.host(), peer.port())}, false);
  ASSERT_TRUE(waitUntil([&] { return !owner->connected().empty(); }));
  EXPECT_TRUE(owner->connected()[0].success);

  std::string packet(100, '\0');
  packet[1] = 'x';
  peer.sendTo(packet, channelAddress());
  ASSERT_TRUE(waitUntil([&] { return owner->data().size() == 1; }));
  EXPECT_EQ(owner->data()[0], packet);  // whole, although it starts like a check message

  EXPECT_EQ(channel->sendData("hello", 5), 5);
  auto got = peer.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bytes, "hello");
  EXPECT_EQ(got->from.port, channel->localInfo().port);
}

TEST_F(LocalUdpFixture, WithoutChecksTheFirstUdpKindCandidateIsChosen) {
  UdpPeer peer, relay;
  struct Row {
    P2PCEConnectInfoList remote;
    bool success;
    uint16_t port;
  };
  const Row rows[] = {
      {{candidate(PCT_RelayTcp, relay.host(), relay.port()), candidate(PCT_Stun, peer.host(), peer.port())},
       true,
       peer.port()},
      {{candidate(PCT_RelayTcp, relay.host(), relay.port())}, true, relay.port()},
      {{candidate(PCT_RelayUdp, relay.host(), relay.port())}, false, 0},
      {{}, false, 0},
  };
  for (const Row& row : rows) {
    make("127.0.0.1", enginePort(true));
    ASSERT_TRUE(detect().result);
    connect(row.remote, false);
    ASSERT_TRUE(waitUntil([&] { return !owner->connected().empty(); }));
    EXPECT_EQ(owner->connected()[0].success, row.success);
    EXPECT_EQ(channel->isConnected(), row.success);
    if (row.success) {
      EXPECT_EQ(channel->remoteInfo().port, row.port);
    }
  }
}

// A peer without checks that moves to another address (a new offer or
// answer): what is still on its way from the old address plays until the
// first packet from the new one; a stranger never does, nor the old address
// after that. This side sends to the new address at once.
TEST_F(LocalUdpFixture, AfterAMoveTheFormerAddressPlaysUntilTheNewOneSends) {
  make("127.0.0.1", enginePort(true));
  ASSERT_TRUE(detect().result);
  UdpPeer before, after, stranger;
  connect({candidate(PCT_LocalUdp, before.host(), before.port())}, false);
  ASSERT_TRUE(waitUntil([&] { return owner->connected().size() == 1; }));
  before.sendTo("\x80" "one", channelAddress());
  ASSERT_TRUE(waitUntil([&] { return owner->data().size() == 1; }));

  connect({candidate(PCT_LocalUdp, after.host(), after.port())}, false);
  ASSERT_TRUE(waitUntil([&] { return owner->connected().size() == 2; }));
  EXPECT_EQ(channel->sendData("moved", 5), 5);
  auto got = after.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bytes, "moved");
  stranger.sendTo("\x80" "stranger", channelAddress());
  before.sendTo("\x80" "two", channelAddress());
  ASSERT_TRUE(waitUntil([&] { return owner->data().size() == 2; }));
  after.sendTo("\x80" "three", channelAddress());
  ASSERT_TRUE(waitUntil([&] { return owner->data().size() == 3; }));
  before.sendTo("\x80" "late", channelAddress());
  after.sendTo("\x80" "four", channelAddress());
  ASSERT_TRUE(waitUntil([&] { return owner->data().size() == 4; }));
  EXPECT_EQ(owner->data(), (std::vector<std::string>{"\x80" "one", "\x80" "two", "\x80" "three", "\x80" "four"}));
}
