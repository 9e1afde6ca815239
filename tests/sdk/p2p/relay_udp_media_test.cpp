// The relay media over UDP against the relay double on the manual clock:
// the one-second retries and their end, answers that end them, the session
// text, associate and remote associate answers, peers that are no address,
// the triple send while data flows, receive errors and a failed bind.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "support/engine_recorder.h"
#include "net_clock.h"
#include "p2p/config.h"
#include "p2p/relay_udp_media.h"
#include "support/ports.h"
#include "relay_double/relay_double.h"
#include "support/refusing_port.h"
#include "support/relay_support.h"

using namespace p2p;
using relaydouble::Reply;
using relaydouble::Request;

namespace {

// Runs the UDP media against a relay double in the same process while the test moves the time. A
// test starts work on the network thread through onNet(), lets the clock settle or advance, and
// then compares the media's state, the codes collected by the owner and the requests counted by
// the relay. All medias of a test share one owner, so its codes may come from several of them.
class RelayUdpMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p2ptest::randomPortCounter();
    relayPort = p2ptest::allocateRelayPort(relay.tcpPort());
    // A fatal failure in SetUp keeps the test body from running without a relay port.
    ASSERT_NE(0, relayPort);
  }
  void TearDown() override {
    // The manager is shut down while the medias still exist, and they are destroyed while the
    // manager object, whose raw pointer they were given, is still there.
    net->shutdown();
    medias.clear();
  }

  // With an empty session id the candidate serves a media that opens a session of its own. A
  // joiner passes the opener's id instead.
  P2PCEConnectInfo relayCandidate(const std::string& sessionID = "") const {
    P2PCEConnectInfo c;
    c.channelType = PCT_RelayUdp;
    c.host = "127.0.0.1";
    c.port = relayPort;
    c.sessionID = sessionID;
    return c;
  }
  P2PCERelayUdpMedia& makeMedia(const P2PCEConnectInfo& relayInfo) {
    P2PCEChannel description;
    description.type = PCT_RelayUdp;
    medias.push_back(std::make_unique<P2PCERelayUdpMedia>(&owner, nullptr, relayInfo, "token", relay.tcpPort(),
                                                          PST_RtpAudio, net.get(), description));
    // The reference stays valid when more medias are added, because the vector moves only the
    // owning pointers. It ends with TearDown().
    return *medias.back();
  }
  void onNet(const std::function<void()>& fn) { ASSERT_TRUE(p2ptest::runOnNetworkThread(*net, fn)); }
  // An opener whose session is open.
  P2PCERelayUdpMedia& openedMedia() {
    P2PCERelayUdpMedia& m = makeMedia(relayCandidate());
    onNet([&] { m.allocate(); });
    // EXPECT is used because ASSERT needs a function that returns void, and this one returns the
    // media.
    EXPECT_TRUE(clock.settleUntil([&] { return m.state() == RMS_SessionOpen; }));
    EXPECT_EQ(RMS_SessionOpen, m.state());
    return m;
  }
  static std::vector<int64_t> since(std::vector<int64_t> times, int64_t t0) {
    for (auto& t : times) t -= t0;
    return times;
  }

  // The clock is declared first, so it exists before the manager is built and outlives it.
  fakes::NetClock clock;
  relaydouble::RelayDouble relay;
  std::unique_ptr<P2PCENetManager> net = std::make_unique<P2PCENetManager>();
  p2ptest::OwnerRecorder owner;
  std::vector<std::unique_ptr<P2PCERelayUdpMedia>> medias;
  uint16_t relayPort = 0;
};

TEST_F(RelayUdpMediaTest, UnansweredOpenSessionIsSentFourTimesAndFailsAtFourSeconds) {
  // Ten drops are more than the four sends, so no request is ever answered.
  relay.dropRequests(Request::OpenSession, 10);
  P2PCERelayUdpMedia& m = makeMedia(relayCandidate());
  const int64_t t0 = clock.now();
  onNet([&] { m.allocate(); });
  ASSERT_TRUE(clock.settle());
  // The time moves in steps of one second so that each retry is sent before the next one falls
  // due.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(clock.advance(1000));
  // The last datagram may still be on its way to the relay's socket when the
  // clock settles: wait until the relay has read all four.
  for (int i = 0; i < 15000 && relay.count(Request::OpenSession) < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ((std::vector<int64_t>{0, 1000, 2000, 3000}), since(relay.times(Request::OpenSession), t0));
  EXPECT_TRUE(owner.codes().empty());
  // The fourth second brings the failure instead of a fifth send: requests at 0, 1000, 2000 and
  // 3000 ms, the report at 4000 ms.
  ASSERT_TRUE(clock.advance(1000));
  EXPECT_EQ(RMS_OpenSessionFailed, m.state());
  ASSERT_EQ((std::vector<int>{PSE_RELAY_ALLOCATE_FAILED}), owner.codes());
  EXPECT_EQ(4000, owner.events()[0].at - t0);
  // Five more seconds would reveal a retry timer that is still running, as a fifth request or a
  // second report.
  ASSERT_TRUE(clock.advance(5000));
  EXPECT_EQ(4, relay.count(Request::OpenSession));
  EXPECT_EQ(1u, owner.codes().size());
}

TEST_F(RelayUdpMediaTest, AnswerAfterTheSecondSendEndsTheRetries) {
  // Only the first request is lost, so the one sent at 1000 ms gets the answer.
  relay.dropRequests(Request::OpenSession, 1);
  relay.setSessionText("T-");
  P2PCERelayUdpMedia& m = makeMedia(relayCandidate("S"));
  onNet([&] { m.allocate(); });
  ASSERT_TRUE(clock.settle());
  ASSERT_TRUE(clock.advance(1000));
  EXPECT_EQ(RMS_SessionOpen, m.state());
  EXPECT_EQ((std::vector<int>{PSE_RELAY_ALLOCATED}), owner.codes());
  // The session text goes in front of the session id.
  EXPECT_EQ("T-S", m.candidate().sessionID);
  // The timer is checked a full retry period after the answer, not directly after it.
  ASSERT_TRUE(clock.advance(1000));
  EXPECT_FALSE(net->isTimerArmed(&m));
  ASSERT_TRUE(clock.advance(5000));
  EXPECT_EQ(2, relay.count(Request::OpenSession));
  EXPECT_EQ(1u, owner.codes().size());
}

TEST_F(RelayUdpMediaTest, OpenSessionAnswerWithoutASessionIdFailsAtOnce) {
  // Both replies fail the open without any retry, unlike an undecodable associate answer, which is
  // retried. The codes of the first round stay in the owner, so the second round compares with the
  // count taken before it.
  for (Reply reply : {Reply::ErrorOnly, Reply::Garbage}) {
    relay.script(Request::OpenSession, reply);
    P2PCERelayUdpMedia& m = makeMedia(relayCandidate());
    const size_t before = owner.codes().size();
    onNet([&] { m.allocate(); });
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(RMS_OpenSessionFailed, m.state());
    ASSERT_EQ(before + 1, owner.codes().size());
    EXPECT_EQ(PSE_RELAY_ALLOCATE_FAILED, owner.codes().back());
    // Five seconds is longer than the four that a full set of retries takes, so a late second
    // report would show.
    ASSERT_TRUE(clock.advance(5000));
    EXPECT_EQ(before + 1, owner.codes().size());
  }
}

TEST_F(RelayUdpMediaTest, AssociateAnswerWithOnlyAnErrorCodeSucceeds) {
  P2PCERelayUdpMedia& opener = openedMedia();
  relay.script(Request::Associate, Reply::ErrorOnly);
  // The joiner can be made only now, because the opener has its session id only once its session
  // is open.
  P2PCERelayUdpMedia& joiner = makeMedia(relayCandidate(opener.candidate().sessionID));
  onNet([&] { joiner.connect(); });
  ASSERT_TRUE(clock.settleUntil([&] { return joiner.state() == RMS_Associated; }));
  EXPECT_EQ(RMS_Associated, joiner.state());
  EXPECT_TRUE(joiner.connected());
  // Opener and joiner report to the same owner, and the opener has already reported its
  // allocation, so one code is counted instead of comparing the whole list.
  EXPECT_EQ(1, owner.count(PSE_RELAY_CONNECTED));
}

TEST_F(RelayUdpMediaTest, UndecodableAssociateAnswerIsRetriedUntilTheConnectFails) {
  P2PCERelayUdpMedia& opener = openedMedia();
  // Ten garbage replies cover all four sends, so no retry meets a good answer.
  relay.script(Request::Associate, Reply::Garbage, 10);
  P2PCERelayUdpMedia& joiner = makeMedia(relayCandidate(opener.candidate().sessionID));
  const int64_t t0 = clock.now();
  onNet([&] { joiner.connect(); });
  ASSERT_TRUE(clock.settle());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(clock.advance(1000));
  // The associate request follows the same schedule as the open request: after 3000 ms it is still
  // pending, and the next second ends it with a single failure report.
  EXPECT_EQ((std::vector<int64_t>{0, 1000, 2000, 3000}), since(relay.times(Request::Associate), t0));
  EXPECT_EQ(0, owner.count(PSE_RELAY_CONNECT_FAILED));
  EXPECT_EQ(RMS_AssociateSent, joiner.state());
  ASSERT_TRUE(clock.advance(1000));
  EXPECT_EQ(1, owner.count(PSE_RELAY_CONNECT_FAILED));
  EXPECT_EQ(RMS_AssociateFailed, joiner.state());
}

TEST_F(RelayUdpMediaTest, RemoteAssociateIsAnsweredOrRefusedForAHostName) {
  P2PCERelayUdpMedia& m = openedMedia();
  P2PCEConnectInfo peer;
  peer.host = "relay.example";
  peer.port = 5060;
  peer.relayInfo = 5;
  // The host name is refused before anything is sent, so the relay counts no request. The same
  // media is used again below, which shows that the refusal does not prevent a later connect to a
  // numeric address.
  onNet([&] { m.connect(&peer); });
  ASSERT_TRUE(clock.settle());
  EXPECT_EQ(1, owner.count(PSE_RELAY_CONNECTION_LOST));
  EXPECT_EQ(0, relay.count(Request::RemoteAssociate));

  peer.host = "127.0.0.1";
  onNet([&] { m.connect(&peer); });
  ASSERT_TRUE(clock.settleUntil([&] { return m.state() == RMS_RemoteAssociated; }));
  EXPECT_EQ(1, relay.count(Request::RemoteAssociate));
  EXPECT_EQ(RMS_RemoteAssociated, m.state());
  EXPECT_EQ(1, owner.count(PSE_RELAY_CONNECTED));
}

TEST_F(RelayUdpMediaTest, OwnSessionConnectsWithoutARequestAndResendsARemoteAssociateThrice) {
  P2PCERelayUdpMedia& m = openedMedia();
  // Without a peer the opener is connected on its own session, and the relay sees no remote
  // associate request.
  onNet([&] { m.connect(); });
  ASSERT_TRUE(clock.settle());
  EXPECT_TRUE(m.connected());
  EXPECT_EQ(0, relay.count(Request::RemoteAssociate));

  P2PCEConnectInfo peer;
  peer.host = "127.0.0.1";
  peer.port = 5060;
  peer.relayInfo = 5;
  const int64_t t0 = clock.now();
  onNet([&] { m.connect(&peer); });
  ASSERT_TRUE(clock.settle());
  // Success at once; the sends at 0, 50 and 150 ms come from a timer.
  EXPECT_EQ(1, owner.count(PSE_RELAY_CONNECTED));
  EXPECT_EQ(RMS_RemoteAssociated, m.state());
  // The steps end exactly at the due times, 50 and then 50 + 100 = 150 ms. The last second shows
  // that no fourth send follows.
  ASSERT_TRUE(clock.advance(50));
  ASSERT_TRUE(clock.advance(100));
  ASSERT_TRUE(clock.advance(1000));
  EXPECT_EQ((std::vector<int64_t>{0, 50, 150}), since(relay.times(Request::RemoteAssociate), t0));
}

TEST_F(RelayUdpMediaTest, RefusedDatagramsAreIgnoredByErrorName) {
  // The log capture has to exist before the first send, since the refusal may be logged at once.
  p2ptest::LogLines log;
  // A relay address nobody listens on: each send draws ECONNREFUSED.
  const p2ptest::RefusingPort closed(p2ptest::RefusingPort::Kind::Udp);
  ASSERT_NE(closed.port(), 0);
  P2PCEConnectInfo target = relayCandidate();
  target.port = closed.port();
  P2PCERelayUdpMedia& m = makeMedia(target);
  onNet([&] { m.allocate(); });
  ASSERT_TRUE(clock.settle());
  // A refusal does not shorten the retries: nothing is reported up to 3000 ms, and the failure
  // comes at 4000 ms as it does for a silent relay.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(clock.advance(1000));
  EXPECT_TRUE(owner.codes().empty());
  ASSERT_TRUE(clock.advance(1000));
  EXPECT_EQ((std::vector<int>{PSE_RELAY_ALLOCATE_FAILED}), owner.codes());
  EXPECT_TRUE(log.contains("ignoring socket err=" + std::to_string(ECONNREFUSED)));
}

TEST_F(RelayUdpMediaTest, FailedBindReportsOnceAndSendsNothing) {
  // Three ports in a row taken on every address: all bind attempts fail.
  std::vector<knet::socket::FileDescPtr> taken;
  uint16_t first = 0;
  // The search moves on by 7 ports until three in a row can be bound. If one of 20000 to 20002 is
  // in use, it drops that try's descriptors and goes on with 20007. The successful three stay in
  // the vector until the test ends, which keeps the ports occupied.
  for (uint16_t p = 20000; p < 23900 && !first; p = static_cast<uint16_t>(p + 7)) {
    taken.clear();
    bool all = true;
    for (uint16_t k = 0; k < 3 && all; ++k) {
      taken.push_back(knet::socket::NewUDPSocket());
      all = knet::socket::Bind(taken.back().get(), {0, static_cast<uint16_t>(p + k)}) == 0;
    }
    if (all) first = p;
  }
  ASSERT_NE(0, first);
  // The first taken port goes into the config before the media is made, so that its bind attempts
  // meet the occupied ports.
  P2PCEConfig::setInstance(std::make_shared<P2PCEConfig>(first));
  P2PCERelayUdpMedia& m = makeMedia(relayCandidate());
  onNet([&] { m.allocate(); });
  ASSERT_TRUE(clock.settle());
  // Five seconds cover the whole retry period, so a failed bind that still started retries would
  // show as a request, a second report or an armed timer.
  ASSERT_TRUE(clock.advance(5000));
  EXPECT_FALSE(m.bound());
  EXPECT_EQ((std::vector<int>{PSE_RELAY_ALLOCATE_FAILED}), owner.codes());
  EXPECT_EQ(0, relay.count(Request::OpenSession));
  EXPECT_FALSE(net->isTimerArmed(&m));
}

}  // namespace
