// P2PCEStunChannel against the STUN double and the packaged STUN server: the
// mapped candidate, "not available" when nothing translates the address or
// the server is silent, and the socket back in the channel's hands afterwards.
#include "p2p/stun_channel.h"

#include <gtest/gtest.h>

#include "net_clock.h"
#include "stun_double.h"
#include "support/engine_recorder.h"
#include "support/stund_process.h"
#include "support/udp_peer.h"

using namespace p2p;
using p2ptest::ChannelRecorder;
using p2ptest::runOnNetworkThread;
using p2ptest::UdpPeer;
using p2ptest::waitUntil;

namespace {

// One STUN channel on its own network manager, asking the given server.
struct StunChannelRig {
  std::unique_ptr<P2PCENetManager> net = std::make_unique<P2PCENetManager>();
  ChannelRecorder owner;
  std::unique_ptr<P2PCEStunChannel> channel;

  StunChannelRig(const std::string& bindHost, const p2p::StunEndpoint& server) {
    P2PCEChannel description;
    description.type = PCT_Stun;
    description.serverHost = knet::socket::NetAddrToString({server.addr, server.port});
    description.serverPort = server.port;
    description.iceUser = "stunuser";
    P2PCEConnectInfo local;
    local.channelType = PCT_Stun;
    local.host = bindHost;
    local.port = UdpPeer().port();
    channel = std::make_unique<P2PCEStunChannel>(description, local, 3, &owner, net.get());
  }
  ~StunChannelRig() {
    net->shutdown();
    channel.reset();
  }
  void detect() {
    runOnNetworkThread(*net, [&] { channel->detectConnectionInfo(); });
  }
};

}  // namespace

TEST(P2PCEStunChannel, MappedAddressBecomesTheCandidate) {
  fakes::StunDouble server;
  server.setMappedAddress(p2p::StunEndpoint{40000, 0x0A000001});  // 10.0.0.1:40000
  StunChannelRig rig("127.0.0.1", server.primary());
  EXPECT_EQ(rig.channel->server(), server.serverText());
  rig.detect();
  ASSERT_TRUE(waitUntil([&] { return !rig.owner.infos().empty(); }));
  auto info = rig.owner.infos()[0];
  EXPECT_TRUE(info.result);
  EXPECT_EQ(info.channelId, 3);
  EXPECT_EQ(info.info.channelType, PCT_Stun);
  EXPECT_EQ(info.info.host, "10.0.0.1");
  EXPECT_EQ(info.info.port, 40000);
  EXPECT_EQ(info.info.tid, "stunuser");
  EXPECT_EQ(info.info.password, "73018264597302815649");
  EXPECT_EQ(server.received(fakes::StunKind::Primary), 1);

  // The socket is the channel's again: media from a connected peer arrives.
  UdpPeer peer;
  P2PCEConnectInfo remote;
  remote.channelType = PCT_LocalUdp;
  remote.host = peer.host();
  remote.port = peer.port();
  P2PCEConnectInfoList list{remote};
  runOnNetworkThread(*rig.net, [&] { rig.channel->connect(&list, false, PIV_New, 0); });
  ASSERT_TRUE(waitUntil([&] { return !rig.owner.connected().empty(); }));
  peer.sendTo("\x80media", {0x7F000001, rig.channel->localInfo().port});
  ASSERT_TRUE(waitUntil([&] { return rig.owner.data().size() == 1; }));
  EXPECT_EQ(rig.owner.data()[0], "\x80media");
}

// Nothing translates a loopback address: the server sees the bound address,
// and the channel adds nothing to the local UDP channel's candidate.
TEST(P2PCEStunChannel, MappedEqualToBoundIsNotAvailable) {
  fakes::StunDouble server;
  StunChannelRig rig("127.0.0.1", server.primary());
  rig.detect();
  ASSERT_TRUE(waitUntil([&] { return !rig.owner.infos().empty(); }));
  EXPECT_FALSE(rig.owner.infos()[0].result);
}

// Bound to any address, the server reports the concrete one: that is a
// candidate the local address does not give.
TEST(P2PCEStunChannel, BoundToAnyAddressReportsTheConcreteOne) {
  fakes::StunDouble server;
  StunChannelRig rig("0.0.0.0", server.primary());
  rig.detect();
  ASSERT_TRUE(waitUntil([&] { return !rig.owner.infos().empty(); }));
  auto info = rig.owner.infos()[0];
  EXPECT_TRUE(info.result);
  EXPECT_EQ(info.info.host, "127.0.0.1");
  EXPECT_EQ(info.info.port, rig.channel->localInfo().port);
}

TEST(P2PCEStunChannel, SilentServerMakesTheChannelNotAvailable) {
  fakes::NetClock clock;
  fakes::StunDouble server;
  server.setBehaviour(fakes::StunKind::Primary, fakes::StunBehaviour::Drop);
  StunChannelRig rig("127.0.0.1", server.primary());
  const int64_t t0 = clock.now();
  rig.detect();
  ASSERT_TRUE(clock.runUntil([&] { return !rig.owner.infos().empty(); }, 10'000));
  EXPECT_FALSE(rig.owner.infos()[0].result);
  EXPECT_EQ(server.received(fakes::StunKind::Primary), 3);  // three sends of test I
  EXPECT_GE(clock.now() - t0, 600);
  EXPECT_LE(clock.now() - t0, 800);
}

// Through the packaged STUN server: a channel bound to the loopback address
// is not available, one bound to any address gets 127.0.0.1 as its candidate.
TEST(P2PCEStunChannel, ThroughTheStunServer) {
  if (!p2ptest::StundProcess::installed()) GTEST_SKIP() << "stund is missing: install the stun-server package";
  p2ptest::StundProcess stund;
  ASSERT_TRUE(stund.start()) << "stund did not start";
  const p2p::StunEndpoint server{stund.port(), 0x7F000001};
  struct Row {
    const char* bindHost;
    bool available;
  };
  for (const Row row : {Row{"127.0.0.1", false}, Row{"0.0.0.0", true}}) {
    StunChannelRig rig(row.bindHost, server);
    rig.detect();
    ASSERT_TRUE(waitUntil([&] { return !rig.owner.infos().empty(); })) << row.bindHost;
    auto info = rig.owner.infos()[0];
    EXPECT_EQ(info.result, row.available) << row.bindHost;
    if (row.available) {
      EXPECT_EQ(info.info.channelType, PCT_Stun);
      EXPECT_EQ(info.info.host, "127.0.0.1");
      EXPECT_EQ(info.info.port, rig.channel->localInfo().port);
    }
  }
}
