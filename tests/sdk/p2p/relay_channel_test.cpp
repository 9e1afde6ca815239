// The relay channel against the relay double: the local candidate for each
// relay request kind, Allocate answers that carry no address, come in pieces
// or do not decode, associate and remote associate in connect (also before
// the session is open), the data path and its guards.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "p2p/config.h"
#include "p2p/relay_channel.h"
#include "relay_double/relay_double.h"
#include "support/engine_recorder.h"
#include "support/ports.h"
#include "support/refusing_port.h"
#include "support/relay_support.h"

using namespace p2p;
using p2ptest::waitUntil;
using relaydouble::Reply;
using relaydouble::Request;

namespace {

class RelayChannelTest : public ::testing::Test {
 protected:
  using ChannelRecorderPtr = p2ptest::ChannelRecorder*;
  void SetUp() override { p2ptest::randomPortCounter(); }
  void TearDown() override {
    // The manager is shut down while the channels still exist; they were built with a raw pointer
    // to it and to the recorder. Clearing them afterwards destroys them while both are still
    // alive.
    net->shutdown();
    channels.clear();
  }

  // A relay channel of request kind `kind` with media over UDP or TCP; its
  // number is its index in `channels`.
  P2PCERelayChannel& make(int kind, bool udpMedia, ChannelRecorderPtr recorder = nullptr) {
    // relayChannelParts() returns the channel description and the local candidate as a pair, both
    // aimed at the relay double's TCP port; a test that needs another server has to fill them in
    // by hand.
    auto [d, local] = p2ptest::relayChannelParts(kind, udpMedia, "127.0.0.1", relay.tcpPort());
    const int id = static_cast<int>(channels.size());
    channels.push_back(std::make_shared<P2PCERelayChannel>(d, local, id, recorder ? recorder : &rec, net.get(),
                                                           udpMedia ? P2PCERelayChannel::kMediaUdp
                                                                    : P2PCERelayChannel::kMediaTcp));
    // The reference stays valid when later calls grow the vector, because the vector holds shared
    // pointers and the channel itself does not move.
    return *channels.back();
  }
  // The calls below capture locals by reference, so they depend on fn having finished when this
  // returns. A failed ASSERT leaves only this helper; the test body goes on.
  void onNet(const std::function<void()>& fn) { ASSERT_TRUE(p2ptest::runOnNetworkThread(*net, fn)); }
  void detect(P2PCERelayChannel& c) { onNet([&] { c.detectConnectionInfo(); }); }
  // The relay state is the network thread's: read there.
  int stateOf(P2PCERelayChannel& c) {
    // Remains -1 if the function could not be run on the network thread.
    int state = -1;
    onNet([&] { state = c.relayState(); });
    return state;
  }
  // Counts the reports of the whole test, not of one channel, so a test that detects several times
  // has to ask for the earlier count plus one.
  bool detected(size_t n = 1) { return waitUntil([&] { return rec.infos().size() >= n; }); }
  // Nothing more arrives for a moment.
  static void quietFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // The order matters for destruction: channels go first, then the recorder and the manager they
  // point to, and the relay double last.
  relaydouble::RelayDouble relay;
  std::unique_ptr<P2PCENetManager> net = std::make_unique<P2PCENetManager>();
  p2ptest::ChannelRecorder rec;
  std::vector<std::shared_ptr<P2PCERelayChannel>> channels;
};

TEST_F(RelayChannelTest, KindZeroReportsTheLocalCandidateWithoutARelay) {
  P2PCERelayChannel& c = make(0, true);
  detect(c);
  ASSERT_TRUE(detected());
  EXPECT_TRUE(rec.infos()[0].result);
  // With no relay asked, the reported port is the channel's own local one, and the relay double
  // must not have seen a TCP connection.
  EXPECT_EQ(c.localInfo().port, rec.infos()[0].info.port);
  EXPECT_EQ(0, relay.tcpConnections());
}

TEST_F(RelayChannelTest, KindOneReportsTheMappedAddressAtOnce) {
  P2PCERelayChannel& c = make(1, false);
  detect(c);
  ASSERT_TRUE(detected());
  const P2PCEConnectInfo info = rec.infos()[0].info;
  EXPECT_TRUE(rec.infos()[0].result);
  EXPECT_EQ("127.0.0.1", info.host);
  // The port comes from the Allocate answer and so differs from the local one. The session id is
  // the bare "S", since kind one stops before opening a session, and no media object is created.
  EXPECT_NE(c.localInfo().port, info.port);
  EXPECT_EQ("S", info.sessionID);
  EXPECT_EQ(1, relay.count(Request::Allocate));
  EXPECT_EQ(0, relay.count(Request::OpenSession));
  EXPECT_EQ(nullptr, c.media());
}

TEST_F(RelayChannelTest, KindTwoOpensASessionOnTheMappedAddress) {
  // Both rounds use one relay double and one recorder, which is why the report is looked up at the
  // index taken before detect().
  for (bool udp : {true, false}) {
    P2PCERelayChannel& c = make(2, udp);
    const size_t before = rec.infos().size();
    detect(c);
    ASSERT_TRUE(detected(before + 1)) << udp;
    const P2PCEConnectInfo info = rec.infos()[before].info;
    EXPECT_TRUE(rec.infos()[before].result);
    EXPECT_EQ("127.0.0.1", info.host);
    // The id contains the mapped port: a report with port 40000 must carry "sid40000.S".
    EXPECT_EQ("sid" + std::to_string(info.port) + ".S", info.sessionID) << udp;
    EXPECT_EQ(RCS_SessionOpen, stateOf(c));
  }
  // Each round sends an Allocate and then an open session, so indexes 0 and 1 belong to the UDP
  // round, 2 and 3 to the TCP round.
  const auto seen = relay.seen();
  EXPECT_EQ(2, relay.count(Request::OpenSession));
  // Open session over UDP as a datagram, over TCP as raw bytes on the connection.
  EXPECT_FALSE(seen[1].tcp);
  EXPECT_TRUE(seen[3].tcp);
}

TEST_F(RelayChannelTest, KindThreeOpensItsSessionStraightAtTheServer) {
  P2PCERelayChannel& c = make(3, false);
  detect(c);
  ASSERT_TRUE(detected());
  EXPECT_TRUE(rec.infos()[0].result);
  // No Allocate was sent, so there is no mapped port and the id is built from the local one.
  EXPECT_EQ("sid" + std::to_string(c.localInfo().port) + ".S", rec.infos()[0].info.sessionID);
  EXPECT_EQ(0, relay.count(Request::Allocate));
}

TEST_F(RelayChannelTest, AllocateAnswersWithoutAnAddressOrThatDoNotDecode) {
  relay.script(Request::Allocate, Reply::ErrorOnly);
  detect(make(1, true));
  // An answer with an error and no address produces no report, so the test waits for the request
  // to reach the relay and then leaves 200 ms in which a wrong report would show up.
  ASSERT_TRUE(relay.waitForRequests(1, 15000));
  quietFor(200);
  EXPECT_TRUE(rec.infos().empty());

  relay.script(Request::Allocate, Reply::Garbage);
  detect(make(1, true));
  ASSERT_TRUE(detected());
  // Bytes that do not decode are reported as a failure, unlike the error answer above. The list
  // was empty until now, so entry 0 belongs to the second channel, number 1.
  EXPECT_FALSE(rec.infos()[0].result);
  EXPECT_EQ(1, rec.infos()[0].channelId);
}

TEST_F(RelayChannelTest, SplitAllocateAnswerIsGatheredAndLaterBytesIgnored) {
  relay.script(Request::Allocate, Reply::Split);
  // A second, different answer right behind the first one.
  std::string second("\x01\x03\x00\x0C", 4);
  second += std::string(16, '\0');
  second += std::string("\x00\x01\x00\x08\x00\x01\x00\x09\x0A\x00\x00\x09", 12);
  relay.setTrailingBytes(Request::Allocate, second);
  detect(make(1, true));
  ASSERT_TRUE(detected());
  quietFor(200);
  ASSERT_EQ(1u, rec.infos().size());
  EXPECT_TRUE(rec.infos()[0].result);
  EXPECT_EQ("127.0.0.1", rec.infos()[0].info.host);
}

TEST_F(RelayChannelTest, SplitAnswersOverTheTcpMediaAreGathered) {
  // TCP keeps no message boundaries, so the media has to hold on to the first part of the open
  // session answer until the rest is in.
  relay.script(Request::OpenSession, Reply::Split);
  P2PCERelayChannel& c = make(2, false);
  detect(c);
  ASSERT_TRUE(detected());
  EXPECT_TRUE(rec.infos()[0].result);
  EXPECT_EQ(RCS_SessionOpen, stateOf(c));
}

TEST_F(RelayChannelTest, RefusedRelayServerFailsDetection) {
  // Lives to the end of the test, so that the port goes on refusing while the channel tries it.
  const p2ptest::RefusingPort closed(p2ptest::RefusingPort::Kind::Tcp);
  ASSERT_NE(closed.port(), 0);
  P2PCEChannel d;
  d.type = PCT_RelayTcp;
  d.serverHost = "127.0.0.1";
  d.serverPort = closed.port();
  P2PCEConnectInfo local;
  local.channelType = PCT_RelayTcp;
  local.relayInfo = 1;
  // Built by hand because make() points its channels at the relay double. The number 0 still
  // matches the index in the vector.
  channels.push_back(std::make_shared<P2PCERelayChannel>(d, local, 0, &rec, net.get(), P2PCERelayChannel::kMediaTcp));
  detect(*channels.back());
  ASSERT_TRUE(detected());
  EXPECT_FALSE(rec.infos()[0].result);
  EXPECT_EQ(4, rec.infos()[0].info.state);
}

TEST_F(RelayChannelTest, AssociateJoinsThePeersSessionAndPacketsFlow) {
  P2PCERelayChannel& a = make(2, true);
  P2PCERelayChannel& b = make(2, true);
  detect(a);
  detect(b);
  ASSERT_TRUE(detected(2));
  P2PCEConnectInfo aCandidate;
  // The two reports may arrive in either order, so A's is found by channel number.
  for (const auto& i : rec.infos()) {
    if (i.channelId == 0) aCandidate = i.info;
  }
  EXPECT_EQ(0, b.sendData("early", 5));  // not connected yet

  // A uses its own session; B associates with it.
  P2PCEConnectInfoList forA;
  // An empty candidate list makes A stay on the session it opened itself, which is why a single
  // Associate, B's, is counted below.
  onNet([&] { a.connect(&forA, false, PIV_New, 0); });
  P2PCEConnectInfo peer = aCandidate;
  peer.channelType = PCT_RelayTcp;
  // In these tests a peer with relayInfo 4 leads to an Associate request and one with 5 to a
  // remote associate.
  peer.relayInfo = 4;
  P2PCEConnectInfoList forB{peer};
  onNet([&] { b.connect(&forB, false, PIV_New, 0); });
  ASSERT_TRUE(waitUntil([&] { return rec.connected().size() >= 2; }));
  for (const auto& c : rec.connected()) EXPECT_TRUE(c.success);
  EXPECT_EQ(1, relay.count(Request::Associate));

  ASSERT_EQ(5, a.sendData("hello", 5));
  // Both channels write to the same recorder, so "hey" is sent only once "hello" has arrived;
  // otherwise the order compared below would be left to chance.
  ASSERT_TRUE(waitUntil([&] { return rec.data().size() >= 1; }));
  ASSERT_EQ(3, b.sendData("hey", 3));
  ASSERT_TRUE(waitUntil([&] { return rec.data().size() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"hello", "hey"}), rec.data());

  // A second success notice from the media reports nothing more.
  onNet([&] { b.processEvent(b.media().get(), PSE_RELAY_CONNECTED); });
  EXPECT_EQ(2u, rec.connected().size());
}

TEST_F(RelayChannelTest, RemoteAssociateBeforeTheSessionOpensWaitsForIt) {
  // Losing the first open session leaves the channel with a mapped address but no session. The
  // connect() below has to arrive in the second before the request is repeated, or it would find
  // the session already open.
  relay.dropRequests(Request::OpenSession, 1);
  P2PCERelayChannel& c = make(2, true);
  detect(c);
  ASSERT_TRUE(relay.waitForRequests(2, 15000));  // Allocate and the dropped open session
  P2PCEConnectInfo peer;
  peer.channelType = PCT_LocalUdp;
  peer.relayInfo = 5;
  peer.host = "127.0.0.1";
  peer.port = 5060;
  P2PCEConnectInfoList list{peer};
  onNet([&] { c.connect(&list, false, PIV_New, 0); });
  EXPECT_EQ(RCS_ConnectWaits, stateOf(c));
  // The open session is sent again after a second; then the remote associate.
  ASSERT_TRUE(waitUntil([&] { return !rec.connected().empty(); }));
  EXPECT_TRUE(rec.connected()[0].success);
  EXPECT_EQ(1, relay.count(Request::RemoteAssociate));
  // The session did open in the end, but connect() was already waiting for it, so the outcome is
  // reported as a connection and not as a candidate.
  EXPECT_TRUE(rec.infos().empty());
}

// Two TCP relay channels joined through one session; A uses its own session.
class RelayTcpPairTest : public RelayChannelTest {
 protected:
  void join() {
    P2PCERelayChannel& a = make(2, false);
    P2PCERelayChannel& b = make(2, false);
    detect(a);
    detect(b);
    ASSERT_TRUE(detected(2));
    P2PCEConnectInfo peer;
    for (const auto& i : rec.infos()) {
      if (i.channelId == 0) peer = i.info;
    }
    // Turns A's own candidate into the peer entry that makes B associate with A's session; the
    // host, port and session id stay as A reported them.
    peer.relayInfo = 4;
    P2PCEConnectInfoList forA, forB{peer};
    onNet([&] { a.connect(&forA, false, PIV_New, 0); });
    onNet([&] { b.connect(&forB, false, PIV_New, 0); });
    ASSERT_TRUE(waitUntil([&] { return rec.connected().size() >= 2; }));
  }
  // A loss is reported through the same list as the first success, so an entry with success false
  // is what tells them apart.
  bool lost(int channelId) const {
    for (const auto& c : rec.connected()) {
      if (c.channelId == channelId && !c.success) return true;
    }
    return false;
  }
};

TEST_F(RelayTcpPairTest, FrameOfLengthZeroFromTheRelayLosesTheChannel) {
  join();
  // Set after join(), so the frames that set up the session are left alone. Channel 0 sends, and
  // channel 1, which receives the bad frame, is the one that must fail without delivering any
  // data.
  relay.setBadFrameLength(0);
  ASSERT_EQ(4, channels[0]->sendData("ping", 4));
  ASSERT_TRUE(waitUntil([&] { return lost(1); }));
  EXPECT_EQ(RCS_ConnectFailed, stateOf(*channels[1]));
  EXPECT_TRUE(rec.data().empty());
}

TEST_F(RelayTcpPairTest, RelayClosingTheStreamLosesTheChannel) {
  relay.setCloseAfterBytes(200);
  join();
  // At 300 bytes the packet alone exceeds the 200 set above, however much join() has already used.
  // The result of sendData() is not checked, since the sender's own stream is the one being
  // closed.
  const std::string packet(300, 'q');
  channels[0]->sendData(packet.data(), static_cast<int>(packet.size()));
  ASSERT_TRUE(waitUntil([&] { return lost(0); }));
  EXPECT_FALSE(channels[0]->relayConnected());
}

TEST_F(RelayChannelTest, ConnectedChannelWithoutAMediaSendsNothing) {
  // Kind one creates no media, yet connect() with an empty list reports success. The two send
  // calls therefore have to check for the missing media themselves and return 0.
  P2PCERelayChannel& c = make(1, true);
  detect(c);
  ASSERT_TRUE(detected());
  P2PCEConnectInfoList none;
  onNet([&] { c.connect(&none, false, PIV_New, 0); });
  // No wait is needed: the report is made inside connect(), and onNet() returns after that has
  // run.
  ASSERT_EQ(1u, rec.connected().size());
  EXPECT_TRUE(rec.connected()[0].success);
  EXPECT_EQ(RCS_ConnectWaits, stateOf(c));
  EXPECT_EQ(0, c.sendData("x", 1));
  EXPECT_EQ(0, c.send("x", 1));
}

}  // namespace
