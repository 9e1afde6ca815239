// P2PCEStunChannel against the STUN double and the packaged STUN server: the
// mapped candidate, "not available" when nothing translates the address or
// the server is silent, and the socket back in the channel's hands afterwards.
#include "p2p/stun_channel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "net_clock.h"
#include "stun_double.h"
#include "support/engine_recorder.h"
#include "support/held_resolver.h"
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

  // `serverName`, when given, names the server in place of its dotted address.
  StunChannelRig(const std::string& bindHost, const p2p::StunEndpoint& server, const std::string& serverName = {}) {
    P2PCEChannel description;
    description.type = PCT_Stun;
    description.serverHost =
        serverName.empty() ? knet::socket::NetAddrToString({server.addr, server.port}) : serverName;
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

// A host resolver that holds every lookup until it is let go (or 3 s pass),
// then answers 127.0.0.1 for `name` and nothing for anything else.
class StallingResolver {
 public:
  explicit StallingResolver(std::string name) : name_(std::move(name)) {
    previous_ = knet::socket::SetHostResolver([this](const std::string& asked) { return answer(asked); });
  }
  ~StallingResolver() {
    release();
    knet::socket::SetHostResolver(previous_);
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cond_.notify_all();
  }
  int asked() const { return asked_.load(); }

 private:
  std::optional<knet::socket::HostEntry> answer(const std::string& asked) {
    ++asked_;
    std::unique_lock lock(mutex_);
    cond_.wait_for(lock, std::chrono::seconds(3), [&] { return released_; });
    if (asked != name_) return std::nullopt;
    return knet::socket::HostEntry{asked, {0x7F000001}, {}};
  }

  std::string name_;
  knet::socket::HostResolver previous_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool released_ = false;
  std::atomic<int> asked_{0};
};

// While the server's name is being looked up, the network thread goes on
// with everything else (here: a timer of another channel); the answer then
// starts the test against the address it gives.
TEST(P2PCEStunChannel, SlowServerLookupDoesNotStallTheNetworkThread) {
  fakes::StunDouble server;
  server.setMappedAddress(p2p::StunEndpoint{40000, 0x0A000001});
  StallingResolver resolver("stun.slow.test");
  StunChannelRig rig("127.0.0.1", server.primary(), "stun.slow.test");
  rig.detect();
  ASSERT_TRUE(waitUntil([&] { return resolver.asked() == 1; }));
  std::atomic<int> fired{0};
  P2PCETimerSlot otherChannel(rig.net.get(), [&] { ++fired; });
  otherChannel.start(1);
  ASSERT_TRUE(waitUntil([&] { return fired.load() == 1; }));
  EXPECT_TRUE(rig.owner.infos().empty());
  EXPECT_EQ(server.received(fakes::StunKind::Primary), 0);

  resolver.release();
  ASSERT_TRUE(waitUntil([&] { return !rig.owner.infos().empty(); }));
  EXPECT_TRUE(rig.owner.infos()[0].result);
  EXPECT_EQ(rig.owner.infos()[0].info.host, "10.0.0.1");
  EXPECT_EQ(server.received(fakes::StunKind::Primary), 1);
}

// Closing the channel from inside a network-thread event just as the server
// name's answer comes in: the answer must not need the network thread's lock
// that the close holds while it cancels the lookup (a deadlock), and nothing
// is reported or sent afterwards.
TEST(P2PCEStunChannel, CloseOnTheNetworkThreadWhileTheAnswerArrives) {
  fakes::StunDouble server;
  p2ptest::HeldResolver names;
  for (int round = 0; round < 10; ++round) {
    const std::string name = "stun" + std::to_string(round) + ".test";
    names.add(name, 0x7F000001, true);
    StunChannelRig rig("127.0.0.1", server.primary(), name);
    rig.detect();
    ASSERT_TRUE(waitUntil([&] { return names.asked(name) == 1; }));
    ASSERT_TRUE(runOnNetworkThread(*rig.net, [&] {
      names.release(name);
      while (names.inside() != 0) std::this_thread::yield();
      rig.channel->close();
    }));
    ASSERT_TRUE(runOnNetworkThread(*rig.net, [] {}));
    EXPECT_TRUE(rig.owner.infos().empty());
  }
  EXPECT_EQ(server.received(fakes::StunKind::Primary), 0);
}

// A name that gives no address: not available, nothing sent anywhere.
TEST(P2PCEStunChannel, UnknownServerNameIsNotAvailable) {
  fakes::StunDouble server;
  StallingResolver resolver("stun.slow.test");
  resolver.release();
  StunChannelRig rig("127.0.0.1", server.primary(), "stun.unknown.test");
  rig.detect();
  ASSERT_TRUE(waitUntil([&] { return !rig.owner.infos().empty(); }));
  EXPECT_FALSE(rig.owner.infos()[0].result);
  EXPECT_EQ(server.received(fakes::StunKind::Primary), 0);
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
