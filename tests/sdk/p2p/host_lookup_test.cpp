// Relay and proxy hosts given by name: they are looked up without blocking
// the network thread. Names answered by a test resolver reach the relay
// double and a scripted proxy; a held lookup leaves the network thread free
// for other channels; a name without an address takes each object's failure
// path; an object destroyed (or cancelled from inside a network-thread event)
// while its lookup is pending hears nothing more.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net_clock.h"
#include "p2p/config.h"
#include "p2p/host_lookup.h"
#include "p2p/proxy_connection.h"
#include "p2p/relay_channel.h"
#include "p2p/relay_tcp_media.h"
#include "p2p/relay_udp_media.h"
#include "relay_double/relay_double.h"
#include "scripted_proxy.h"
#include "support/engine_recorder.h"
#include "support/held_resolver.h"
#include "support/ports.h"
#include "support/relay_support.h"

using namespace p2p;
using p2ptest::waitUntil;
using relaydouble::Request;

namespace {

namespace ks = knet::socket;

// What a lookup's owner heard.
class LookupAnswers {
 public:
  void add(const std::optional<ks::NetAddr>& a) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(a);
    }
    fnd::RunLoop::main().wakeUp();
  }
  std::vector<std::optional<ks::NetAddr>> all() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  size_t size() const { return all().size(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<ks::NetAddr>> answers_;
};

TEST(P2PCEHostLookup, DottedTextAtOnceNamesOnTheNetworkThread) {
  p2ptest::HeldResolver names;
  names.add("relay.test", 0x0A000007);
  P2PCENetManager net;
  LookupAnswers heard;
  std::atomic<bool> onNetworkThread{false};
  P2PCEHostLookup lookup(&net, [&](const std::optional<ks::NetAddr>& a) {
    onNetworkThread.store(net.isNetworkThread());
    heard.add(a);
  });
  struct Case {
    std::string host;
    P2PCEHostLookup::Start start;
    std::optional<ks::NetAddr> address;  // at once (Ready) or through done (Pending)
  };
  const std::vector<Case> cases = {
      {"ADDR_ANY", P2PCEHostLookup::Start::Ready, ks::NetAddr{0, 3478}},
      {"10.1.2.3", P2PCEHostLookup::Start::Ready, ks::NetAddr{0x0A010203, 3478}},
      {"relay.test", P2PCEHostLookup::Start::Pending, ks::NetAddr{0x0A000007, 3478}},
      {"unknown.test", P2PCEHostLookup::Start::Pending, std::nullopt},
      {"", P2PCEHostLookup::Start::Failed, std::nullopt},
  };
  for (const Case& c : cases) {
    const size_t before = heard.size();
    ks::NetAddr out{1, 1};
    ASSERT_EQ(c.start, lookup.start(c.host, 3478, out)) << c.host;
    if (c.start == P2PCEHostLookup::Start::Ready) {
      EXPECT_EQ(*c.address, out) << c.host;
    }
    if (c.start != P2PCEHostLookup::Start::Pending) continue;
    ASSERT_TRUE(waitUntil([&] { return heard.size() == before + 1; })) << c.host;
    EXPECT_EQ(c.address, heard.all().back()) << c.host;
    EXPECT_TRUE(onNetworkThread.load());
    EXPECT_FALSE(lookup.pending());
  }
  EXPECT_EQ(2u, heard.size());
  net.shutdown();
}

TEST(P2PCEHostLookup, NameWithoutAnAnswerFailsAfterTheLimit) {
  fakes::NetClock clock;
  p2ptest::HeldResolver names;
  names.add("slow.test", 0x7F000001, true);
  P2PCENetManager net;
  LookupAnswers heard;
  P2PCEHostLookup lookup(&net, [&](const std::optional<ks::NetAddr>& a) { heard.add(a); });
  ks::NetAddr out;
  ASSERT_EQ(P2PCEHostLookup::Start::Pending, lookup.start("slow.test", 80, out));
  ASSERT_TRUE(waitUntil([&] { return names.asked("slow.test") == 1; }));
  ASSERT_TRUE(clock.advance(P2PCEHostLookup::kLimitMs - 1));
  EXPECT_EQ(0u, heard.size());
  ASSERT_TRUE(clock.advance(1));
  ASSERT_EQ(1u, heard.size());
  EXPECT_FALSE(heard.all()[0].has_value());
  // The late answer changes nothing.
  names.release("slow.test");
  ASSERT_TRUE(waitUntil([&] { return names.inside() == 0; }));
  ASSERT_TRUE(clock.settle());
  EXPECT_EQ(1u, heard.size());
  net.shutdown();
}

// Cancelling from inside a network-thread event (holding the manager's lock)
// just as the answer comes in must neither deadlock nor deliver it.
TEST(P2PCEHostLookup, CancelFromTheNetworkThreadWhileTheAnswerArrives) {
  p2ptest::HeldResolver names;
  P2PCENetManager net;
  LookupAnswers heard;
  P2PCEHostLookup lookup(&net, [&](const std::optional<ks::NetAddr>& a) { heard.add(a); });
  for (int round = 0; round < 20; ++round) {
    const std::string name = "race" + std::to_string(round) + ".test";
    names.add(name, 0x7F000001, true);
    ks::NetAddr out;
    ASSERT_EQ(P2PCEHostLookup::Start::Pending, lookup.start(name, 80, out));
    ASSERT_TRUE(waitUntil([&] { return names.asked(name) == 1; }));
    ASSERT_TRUE(p2ptest::runOnNetworkThread(net, [&] {
      names.release(name);
      while (names.inside() != 0) std::this_thread::yield();
      lookup.cancel();
    }));
  }
  ASSERT_TRUE(p2ptest::runOnNetworkThread(net, [] {}));
  EXPECT_EQ(0u, heard.size());
  net.shutdown();
}

class RelayByNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p2ptest::randomPortCounter();
    names.add("relay.test");
  }
  void TearDown() override {
    net->shutdown();
    channels.clear();
    medias.clear();
  }

  P2PCERelayChannel& channel(int kind, bool udpMedia, const std::string& host) {
    auto [d, local] = p2ptest::relayChannelParts(kind, udpMedia, host, relay.tcpPort());
    const int id = static_cast<int>(channels.size());
    channels.push_back(std::make_shared<P2PCERelayChannel>(
        d, local, id, &rec, net.get(), udpMedia ? P2PCERelayChannel::kMediaUdp : P2PCERelayChannel::kMediaTcp));
    return *channels.back();
  }
  // A UDP relay media whose relay address is `host` at an allocated relay port.
  P2PCERelayUdpMedia& udpMedia(const std::string& host) {
    const uint16_t port = p2ptest::allocateRelayPort(relay.tcpPort());
    EXPECT_NE(0, port);
    P2PCEConnectInfo c;
    c.channelType = PCT_RelayUdp;
    c.host = host;
    c.port = port;
    P2PCEChannel description;
    description.type = PCT_RelayUdp;
    medias.push_back(std::make_unique<P2PCERelayUdpMedia>(&owner, nullptr, c, "token", relay.tcpPort(), PST_RtpAudio,
                                                          net.get(), description));
    return *medias.back();
  }
  void onNet(const std::function<void()>& fn) { ASSERT_TRUE(p2ptest::runOnNetworkThread(*net, fn)); }
  void detect(P2PCERelayChannel& c) { onNet([&] { c.detectConnectionInfo(); }); }
  bool detected(size_t n) { return waitUntil([&] { return rec.infos().size() >= n; }); }
  std::optional<p2ptest::ChannelRecorder::Info> infoOf(int id) const {
    for (const auto& i : rec.infos()) {
      if (i.channelId == id) return i;
    }
    return std::nullopt;
  }

  p2ptest::HeldResolver names;
  relaydouble::RelayDouble relay;
  std::unique_ptr<P2PCENetManager> net = std::make_unique<P2PCENetManager>();
  p2ptest::ChannelRecorder rec;
  p2ptest::OwnerRecorder owner;
  std::vector<std::shared_ptr<P2PCERelayChannel>> channels;
  std::vector<std::unique_ptr<P2PCERelayUdpMedia>> medias;
};

// The relay server connection (kind 1), the TCP media's connection (kind 3)
// and the UDP media's path, each to a relay given by name.
TEST_F(RelayByNameTest, RelayGivenByNameIsReached) {
  P2PCERelayChannel& allocate = channel(1, false, "relay.test");
  detect(allocate);
  ASSERT_TRUE(detected(1));
  EXPECT_TRUE(rec.infos()[0].result);
  EXPECT_EQ(1, relay.count(Request::Allocate));

  P2PCERelayChannel& straight = channel(3, false, "relay.test");
  detect(straight);
  ASSERT_TRUE(detected(2));
  EXPECT_TRUE(rec.infos()[1].result);
  EXPECT_EQ(1, relay.count(Request::OpenSession));

  P2PCERelayUdpMedia& m = udpMedia("relay.test");
  onNet([&] { m.allocate(); });
  ASSERT_TRUE(waitUntil([&] { return m.state() == RMS_SessionOpen; }));
  EXPECT_EQ(2, relay.count(Request::OpenSession));
  EXPECT_EQ(3, names.asked("relay.test"));
}

// While one channel's relay name is held by the resolver, another channel on
// the same network thread detects and the held one goes on once let go.
TEST_F(RelayByNameTest, HeldLookupLeavesTheNetworkThreadFree) {
  names.add("relay.held.test", 0x7F000001, true);
  P2PCERelayChannel& held = channel(1, false, "relay.held.test");
  detect(held);
  ASSERT_TRUE(waitUntil([&] { return names.asked("relay.held.test") == 1; }));

  P2PCERelayChannel& other = channel(2, true, "127.0.0.1");
  detect(other);
  ASSERT_TRUE(detected(1));
  EXPECT_EQ(1, rec.infos()[0].channelId);
  EXPECT_TRUE(rec.infos()[0].result);
  EXPECT_EQ(1, relay.count(Request::Allocate));  // only the other channel's so far

  names.release("relay.held.test");
  ASSERT_TRUE(detected(2));
  ASSERT_TRUE(infoOf(0));
  EXPECT_TRUE(infoOf(0)->result);
  EXPECT_EQ(2, relay.count(Request::Allocate));
}

// A name without an address: the relay channel's connect failure (state 4),
// the TCP media's and the UDP media's lost connection before connect
// (allocation failed). Nothing reaches the relay.
TEST_F(RelayByNameTest, NameWithoutAnAddressTakesTheFailurePath) {
  P2PCERelayUdpMedia& m = udpMedia("nowhere.test");
  const size_t requests = relay.seen().size();  // the relay port's own
  onNet([&] { m.allocate(); });
  ASSERT_TRUE(waitUntil([&] { return owner.count(PSE_RELAY_ALLOCATE_FAILED) == 1; }));

  P2PCERelayChannel& allocate = channel(1, false, "nowhere.test");
  detect(allocate);
  ASSERT_TRUE(detected(1));
  EXPECT_FALSE(rec.infos()[0].result);
  EXPECT_EQ(4, rec.infos()[0].info.state);

  P2PCERelayChannel& straight = channel(3, false, "nowhere.test");
  detect(straight);
  ASSERT_TRUE(detected(2));
  EXPECT_FALSE(rec.infos()[1].result);

  EXPECT_EQ(requests, relay.seen().size());
}

// Channels and media destroyed while their lookup is held, from the test
// thread and from the network thread: nothing arrives after the answer.
TEST_F(RelayByNameTest, DestroyedWhileTheLookupIsPending) {
  names.add("relay.held.test", 0x7F000001, true);
  P2PCERelayUdpMedia& m = udpMedia("relay.held.test");
  const int connections = relay.tcpConnections();  // the relay port's own
  const size_t requests = relay.seen().size();
  onNet([&] { m.allocate(); });
  detect(channel(1, false, "relay.held.test"));
  detect(channel(3, false, "relay.held.test"));
  ASSERT_TRUE(waitUntil([&] { return names.asked("relay.held.test") == 3; }));

  channels[0].reset();
  onNet([&] {
    channels[1].reset();
    medias.clear();
  });
  names.release("relay.held.test");
  ASSERT_TRUE(waitUntil([&] { return names.inside() == 0; }));
  onNet([] {});
  onNet([] {});
  EXPECT_TRUE(rec.infos().empty());
  EXPECT_TRUE(owner.codes().empty());
  EXPECT_EQ(connections, relay.tcpConnections());
  EXPECT_EQ(requests, relay.seen().size());
}

class ProxyByNameTest : public ::testing::Test {
 protected:
  void TearDown() override { net.shutdown(); }

  std::unique_ptr<P2PCESOCKSConnection> socks(const std::string& host, uint16_t port) {
    auto c = std::make_unique<P2PCESOCKSConnection>(host, port, &sink, &net);
    c->setVersion(1);
    return c;
  }
  static std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
  }

  p2ptest::HeldResolver names;
  P2PCENetManager net;
  p2ptest::OwnerRecorder sink;
  p2ptest::LogLines log;
  const ks::NetAddr target{0x0A000001, 5060};
};

TEST_F(ProxyByNameTest, ProxyGivenByNameOpensTheTunnel) {
  names.add("proxy.test");
  fakes::ScriptedProxy proxy;
  proxy.setScript({{3, {bytes({5, 0})}}, {10, {bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x13, 0xC4})}}});
  auto c = socks("proxy.test", proxy.port());
  bool ok = true;
  c->connect(target, true, ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(waitUntil([&] { return sink.count(PSE_CONNECTED) == 1; }));
  EXPECT_TRUE(c->isConnected());
  EXPECT_EQ(1, proxy.connections());
}

// An unknown proxy name: connect succeeds for now, then the user gets a
// failed connect, as for a refused handshake.
TEST_F(ProxyByNameTest, ProxyNameWithoutAnAddressFailsTheConnect) {
  auto c = socks("noproxy.test", 1080);
  bool ok = true;
  c->connect(target, true, ok);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(waitUntil([&] { return sink.count(PSE_CONNECT_FAILED) == 1; }));
  EXPECT_FALSE(c->isConnected());
  EXPECT_EQ(0, c->handshakeState());
  EXPECT_TRUE(log.contains("FAILED TO CONNECT TO PROXY"));
}

TEST_F(ProxyByNameTest, ProxyDestroyedOrShutDownWhileItsNameIsHeld) {
  names.add("proxy.held.test", 0x7F000001, true);
  fakes::ScriptedProxy proxy;
  auto destroyed = socks("proxy.held.test", proxy.port());
  auto shut = socks("proxy.held.test", proxy.port());
  bool ok = true;
  destroyed->connect(target, true, ok);
  shut->connect(target, true, ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(waitUntil([&] { return names.asked("proxy.held.test") == 2; }));
  destroyed.reset();
  shut->shutdown();
  names.release("proxy.held.test");
  ASSERT_TRUE(waitUntil([&] { return names.inside() == 0; }));
  ASSERT_TRUE(p2ptest::runOnNetworkThread(net, [] {}));
  ASSERT_TRUE(p2ptest::runOnNetworkThread(net, [] {}));
  EXPECT_TRUE(sink.codes().empty());
  EXPECT_EQ(0, proxy.connections());
}

}  // namespace
