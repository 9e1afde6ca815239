// P2PCEChannelBase: the connectivity checks of a channel against a scripted
// peer (both orders of answer and request, ranks, rounds and their end,
// translated peer addresses), and the chosen remote address as senders on
// other threads see it while the network thread changes it.
#include "p2p/channel_base.h"

#include <gtest/gtest.h>

#include <thread>

#include "net_clock.h"
#include "p2p/ice_checks.h"
#include "p2p/local_udp_channel.h"
#include "p2p/stun_message.h"
#include "support/engine_recorder.h"
#include "support/held_resolver.h"
#include "support/udp_peer.h"

using namespace p2p;
namespace ks = knet::socket;
using p2ptest::ChannelRecorder;
using p2ptest::runOnNetworkThread;
using p2ptest::UdpPeer;
using p2ptest::waitUntil;

namespace {

constexpr uint32_t kLoopbackIp = 0x7F000001;

// The far end of the checks: a UDP socket that speaks the check messages by
// hand, so a test decides when each request and answer goes.
struct ScriptedPeer {
  UdpPeer socket;
  std::string tid;

  ScriptedPeer(std::string peerTid, uint32_t ip = kLoopbackIp) : socket(ip), tid(std::move(peerTid)) {}

  P2PCEConnectInfo candidate() const {
    P2PCEConnectInfo c;
    c.channelType = PCT_LocalUdp;
    c.host = socket.host();
    c.port = socket.port();
    c.tid = tid;
    c.password = "73018264597302815649";
    return c;
  }
  // Our own check request with the given user pair.
  void sendRequest(const std::string& userPair, const ks::NetAddr& to) {
    StunRecord r = buildBindingRequest(makeStunText(ice::padToFour(userPair)), false, false, 10);
    uint8_t buffer[2048];
    const size_t n = encodeStunRecord(r, buffer, sizeof buffer, StunTextValue{});
    socket.sendTo(std::string(reinterpret_cast<char*>(buffer), n), to);
  }
  // The next message from the channel, parsed.
  std::optional<StunRecord> receive(int ms = 10000) {
    auto d = socket.receive(ms);
    if (!d) return std::nullopt;
    last = d->from;
    return parseStunRecord(reinterpret_cast<const uint8_t*>(d->bytes.data()), d->bytes.size());
  }
  // Answers a request the channel sent.
  void answer(const StunRecord& request, const ks::NetAddr& to) {
    uint8_t in[2048];
    const size_t n = encodeStunRecord(request, in, sizeof in, StunTextValue{});
    auto checked = checkStunRequest(in, n, {to.port, to.ip}, {socket.port(), socket.address().ip}, {},
                                    StunTextValue{});
    ASSERT_TRUE(checked.has_value());
    uint8_t out[2048];
    const size_t m = encodeStunRecord(checked->answer, out, sizeof out, StunTextValue{});
    socket.sendTo(std::string(reinterpret_cast<char*>(out), m), to);
  }
  ks::NetAddr last;
};

std::string userName(const StunRecord& r) {
  return std::string(ice::textUpToZero(r.username.value, r.username.length));
}

// An owner that ignores every report.
struct QuietOwner : IP2PCEChannelCBBase {
  void onConnected(int, bool) override {}
  void onCheckRequestAnswered(int) override {}
  void onChannelData(int, const char*, int) override {}
  void onInfoDetected(int, const P2PCEConnectInfo*, bool) override {}
};

// Exposes the step that changes the chosen address.
struct SwitchingChannel : P2PCELocalUdpChannel {
  using P2PCELocalUdpChannel::P2PCELocalUdpChannel;
  using P2PCEChannelBase::chooseRemote;
};

}  // namespace

// A sender reads the chosen address while the network thread switches
// between two candidates that differ in address and port: it must see one
// candidate or the other, never the address of one with the port of the other.
TEST(P2PCEChannelBase, SendersNeverSeeAHalfChangedAddress) {
  P2PCENetManager net;
  QuietOwner owner;
  P2PCEChannel description;
  P2PCEConnectInfo local;
  local.host = "127.0.0.1";
  SwitchingChannel channel(description, local, 0, &owner, &net);

  const ks::NetAddr first{0x7F000001, 1111};
  const ks::NetAddr second{0x7F0000FE, 65000};
  channel.chooseRemote("127.0.0.1", first.port, first);
  std::atomic<bool> stop{false};
  std::atomic<long> torn{0};
  std::atomic<long> reads{0};
  std::thread sender([&] {
    while (!stop.load()) {
      auto seen = channel.chosenRemote();
      if (!seen || !(*seen == first || *seen == second)) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 200'000; ++i) {
    const ks::NetAddr& next = (i % 2) ? first : second;
    channel.chooseRemote(i % 2 ? "127.0.0.1" : "127.0.0.254", next.port, next);
  }
  while (reads.load() < 1000) std::this_thread::yield();
  stop.store(true);
  sender.join();
  EXPECT_EQ(torn.load(), 0);
  net.shutdown();
}

namespace {

// One checking channel ("mine") on its own network manager.
struct IceFixture : ::testing::Test {
  std::unique_ptr<P2PCENetManager> net = std::make_unique<P2PCENetManager>();
  ChannelRecorder owner;
  std::unique_ptr<P2PCELocalUdpChannel> channel;

  void SetUp() override {
    P2PCEChannel description;
    description.iceUser = "mine";
    P2PCEConnectInfo local;
    local.host = "127.0.0.1";
    local.port = UdpPeer().port();
    channel = std::make_unique<P2PCELocalUdpChannel>(description, local, 0, &owner, net.get());
    runOnNetworkThread(*net, [&] { channel->detectConnectionInfo(); });
    ASSERT_TRUE(waitUntil([&] { return !owner.infos().empty(); }));
    ASSERT_TRUE(owner.infos()[0].result);
  }
  void TearDown() override {
    net->shutdown();
    channel.reset();
  }
  ks::NetAddr address() const { return {kLoopbackIp, channel->localInfo().port}; }
  void connect(const P2PCEConnectInfoList& remote, unsigned int timeout = 0) {
    runOnNetworkThread(*net, [&] { channel->connect(&remote, true, PIV_New, timeout); });
  }
  P2PCEConnectInfoList remotes() {
    P2PCEConnectInfoList copy;
    runOnNetworkThread(*net, [&] { copy = channel->remoteList(); });
    return copy;
  }
  bool stateIs(size_t index, P2PCECheckState state) {
    return waitUntil([&] {
      auto r = remotes();
      return index < r.size() && r[index].state == state;
    });
  }
  // Completes both directions with `peer`, whose request is `request`.
  void complete(ScriptedPeer& peer, const StunRecord& request) {
    peer.answer(request, address());
    peer.sendRequest("mine" + peer.tid, address());
    auto answer = peer.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->msgType, kStunBindingResponse);
    EXPECT_EQ(userName(*answer), "mine" + peer.tid);
  }
};

}  // namespace

TEST_F(IceFixture, OnlyRelayCandidatesFailAtOnce) {
  P2PCEConnectInfo relay;
  relay.channelType = PCT_RelayTcp;
  relay.host = "127.0.0.1";
  relay.port = 9;
  P2PCEConnectInfo relayUdp = relay;
  relayUdp.channelType = PCT_RelayUdp;
  connect({relay, relayUdp});
  ASSERT_TRUE(waitUntil([&] { return !owner.connected().empty(); }));
  EXPECT_FALSE(owner.connected()[0].success);
  EXPECT_FALSE(channel->detecting());
}

// A candidate the peer names by host is not an address: it is never looked
// up (a held lookup would stall the network thread for every check round)
// and gets no check, while the peer's next candidate connects as usual.
TEST_F(IceFixture, APeersHostNameIsNeverLookedUp) {
  p2ptest::HeldResolver resolver;
  resolver.add("peer.example", kLoopbackIp, /*held=*/true);
  ScriptedPeer peer("peer");
  P2PCEConnectInfo named = peer.candidate();
  named.host = "peer.example";
  named.tid = "named";
  connect({named, peer.candidate()});
  auto request = peer.receive();
  ASSERT_TRUE(request.has_value());
  complete(peer, *request);
  ASSERT_TRUE(waitUntil([&] { return !owner.connected().empty(); }));
  EXPECT_TRUE(owner.connected()[0].success);
  EXPECT_EQ(channel->chosenRemote(), peer.socket.address());
  EXPECT_EQ(resolver.asked("peer.example"), 0);
  EXPECT_FALSE(peer.receive(200).has_value()) << "one check only: the named candidate got none";
}

// The peer answers our request first, or asks first: either way the channel
// connects on the second step, not the first.
class IceOrder : public IceFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(IceOrder, ConnectedOnlyWhenBothDirectionsAnswered) {
  const bool answerFirst = GetParam();
  ScriptedPeer peer("peer");
  connect({peer.candidate()});
  auto request = peer.receive();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->msgType, kStunBindingRequest);
  EXPECT_EQ(userName(*request), "peermine");
  EXPECT_EQ(request->id[0], 10);
  EXPECT_FALSE(request->hasMessageIntegrity);
  EXPECT_EQ(std::string(request->password.value, request->password.length), "73018264597302815649");
  if (answerFirst) {
    peer.answer(*request, address());
    ASSERT_TRUE(stateIs(0, SEND_READY));
    EXPECT_FALSE(channel->isConnected());
    peer.sendRequest("minepeer", address());
    ASSERT_TRUE(peer.receive().has_value());
  } else {
    peer.sendRequest("minepeer", address());
    auto answer = peer.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->msgType, kStunBindingResponse);
    EXPECT_FALSE(answer->hasMessageIntegrity);
    ASSERT_TRUE(stateIs(0, RECV_READY));
    EXPECT_FALSE(channel->isConnected());
    peer.answer(*request, address());
  }
  ASSERT_TRUE(waitUntil([&] { return !owner.connected().empty(); }));
  EXPECT_TRUE(owner.connected()[0].success);
  EXPECT_EQ(channel->chosenRemote(), peer.socket.address());
  EXPECT_EQ(remotes()[0].state, SEND_RECV_READY);
  EXPECT_EQ(owner.answered(), 1);
}
INSTANTIATE_TEST_SUITE_P(AnswerFirst, IceOrder, ::testing::Bool());

// A request whose user pair names no candidate is not answered: the first
// answer the peer gets is the one to its own, later, request.
TEST_F(IceFixture, StrangersAreNotAnswered) {
  ScriptedPeer peer("peer");
  connect({peer.candidate()});
  ASSERT_TRUE(peer.receive().has_value());
  peer.sendRequest("minesomeoneelse", address());
  peer.sendRequest("othersXpeer", address());
  peer.sendRequest("minepeer", address());
  auto answer = peer.receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->msgType, kStunBindingResponse);
  EXPECT_EQ(userName(*answer), "minepeer");
  ASSERT_TRUE(waitUntil([&] { return owner.answered() > 0; }));
  EXPECT_EQ(owner.answered(), 1);
}

// Of two usable candidates the one earlier in the peer's list wins, whichever
// completes first.
class IceRank : public IceFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(IceRank, EarlierCandidateWins) {
  const bool laterFirst = GetParam();
  ScriptedPeer first("p1"), second("p2");
  connect({first.candidate(), second.candidate()});
  auto r1 = first.receive();
  auto r2 = second.receive();
  ASSERT_TRUE(r1 && r2);
  if (laterFirst) {
    complete(second, *r2);
    ASSERT_TRUE(waitUntil([&] { return owner.connected().size() == 1; }));
    EXPECT_EQ(channel->chosenRemote(), second.socket.address());
    complete(first, *r1);
    ASSERT_TRUE(waitUntil([&] { return owner.connected().size() == 2; }));  // switched
  } else {
    complete(first, *r1);
    ASSERT_TRUE(waitUntil([&] { return owner.connected().size() == 1; }));
    complete(second, *r2);
    ASSERT_TRUE(stateIs(1, SEND_RECV_READY));
    EXPECT_EQ(owner.connected().size(), 1u);  // no switch to a later candidate
  }
  EXPECT_EQ(channel->chosenRemote(), first.socket.address());
  for (const auto& c : owner.connected()) EXPECT_TRUE(c.success);
}
INSTANTIATE_TEST_SUITE_P(LaterCompletesFirst, IceRank, ::testing::Bool());

// A peer that reaches us from an address that is not its candidate's (a
// translated address) is checked there at once, and the candidate takes that
// address; the tid that records each translation stops growing at the limit
// of a check's user name.
TEST_F(IceFixture, TranslatedPeerAddressIsAdoptedAndCheckedAtOnce) {
  ScriptedPeer peer("peer");
  ScriptedPeer translated("peer", 0x7F000002), other("peer", 0x7F000003);
  connect({peer.candidate()});
  ASSERT_TRUE(peer.receive().has_value());

  // The translated address is checked at once, then the request is answered.
  translated.sendRequest("minepeer", address());
  auto request = translated.receive();
  auto answer = translated.receive();
  ASSERT_TRUE(request && answer);
  const std::string grown = "peer" + translated.socket.host() + ":" + std::to_string(translated.socket.port());
  EXPECT_EQ(request->msgType, kStunBindingRequest);
  EXPECT_EQ(userName(*request), grown + "mine");
  EXPECT_EQ(answer->msgType, kStunBindingResponse);
  auto now = remotes();
  EXPECT_EQ(now[0].host, "127.0.0.2");
  EXPECT_EQ(now[0].port, translated.socket.port());
  EXPECT_EQ(now[0].tid, grown);
  EXPECT_EQ(now[0].state, RECV_READY);

  // Translations from alternating addresses: each one grows the tid until the
  // next would not fit a user name; no request ever carries a longer one.
  for (int i = 0; i < 40; ++i) {
    ScriptedPeer& from = (i % 2 == 0) ? other : translated;
    from.sendRequest("minepeer", address());
    // Every request is answered; a check of the new address may come first.
    for (;;) {
      auto got = from.receive();
      ASSERT_TRUE(got.has_value()) << i;
      if (got->msgType == kStunBindingResponse) break;
      EXPECT_LE(userName(*got).size(), ice::kTextLimit);
    }
  }
  now = remotes();
  EXPECT_LE(now[0].tid.size() + 4, ice::kTextLimit);
  EXPECT_GT(now[0].tid.size() + 4 + 14, ice::kTextLimit);
}

// Checks against a silent peer on the manual clock: one round every 500 ms,
// ten rounds without a time-out, two per second of a time-out.
TEST(IceRounds, SilentPeerFailsAfterTheRoundsOfTheTimeout) {
  struct Row {
    unsigned int timeout;
    int requests;
    int64_t verdictMs;
  };
  const Row rows[] = {{0, 10, 5000}, {3, 6, 3000}, {1, 2, 1000}};
  for (const Row& row : rows) {
    fakes::NetClock clock;
    P2PCENetManager net;
    ChannelRecorder owner;
    P2PCEChannel description;
    P2PCEConnectInfo local;
    local.host = "127.0.0.1";
    local.port = UdpPeer().port();
    P2PCELocalUdpChannel channel(description, local, 0, &owner, &net);
    runOnNetworkThread(net, [&] { channel.detectConnectionInfo(); });
    ScriptedPeer peer("peer");
    P2PCEConnectInfoList remote{peer.candidate()};
    const int64_t t0 = clock.now();
    runOnNetworkThread(net, [&] { channel.connect(&remote, true, PIV_New, row.timeout); });
    ASSERT_TRUE(clock.runUntil([&] { return !owner.connected().empty(); }, 60'000));
    EXPECT_FALSE(owner.connected()[0].success);
    EXPECT_EQ(clock.now() - t0, row.verdictMs) << row.timeout;
    int requests = 0;
    while (peer.receive(0)) ++requests;
    EXPECT_EQ(requests, row.requests) << row.timeout;
    EXPECT_FALSE(channel.detecting());
    net.shutdown();
  }
}
