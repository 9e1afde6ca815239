// P2PCEChannelMgr over scripted channels on the manual clock: which channels a
// list builds, the one report of the local candidates, the connect
// strategies, the active channel and its switches, failures reported instead
// of left hanging, sending and keep-alive.
#include "p2p/channel_mgr.h"

#include <gtest/gtest.h>

#include "net_clock.h"
#include "support/breakable_wakeup.h"
#include "support/engine_recorder.h"
#include "support/fake_channel.h"

using namespace p2p;
using p2ptest::ConnectionRecorder;
using p2ptest::FakeFactory;
using p2ptest::FakeScript;

namespace {

P2PCEChannel description(P2PCEChannelType type, RelayRequestType relayRequest = 1, int proxyType = 0) {
  P2PCEChannel c;
  c.type = type;
  c.localHost = "127.0.0.1";
  c.relayRequestType = relayRequest;
  c.proxy.type = proxyType;
  return c;
}

P2PCEConnectInfoList peerList() {
  P2PCEConnectInfo c;
  c.channelType = PCT_LocalUdp;
  c.host = "127.0.0.1";
  c.port = 9;
  c.tid = "peer";
  return {c};
}

// A manager over fake channels, the manual clock and a recording user.
struct MgrFixture : ::testing::Test {
  fakes::NetClock clock;
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
  std::unique_ptr<ConnectionRecorder> user = std::make_unique<ConnectionRecorder>();
  std::unique_ptr<P2PCEChannelMgr> mgr;
  int64_t t0 = 0;

  // A new manager (and a new recorder) over the current factory.
  void start(const P2PCEChannelList& list, unsigned int timeout = 0) {
    mgr.reset();
    user = std::make_unique<ConnectionRecorder>();
    t0 = clock.now();
    mgr = std::make_unique<P2PCEChannelMgr>(user.get(), factory);
    mgr->setChannelList(list);
    mgr->startLocalConnectInfo(timeout);
  }
  bool detected(int64_t maxMs = 10'000) {
    return clock.runUntil([&] { return user->localReports() > 0; }, maxMs);
  }
  void connect(bool useIce, unsigned int timeout = 0) {
    auto remote = peerList();
    mgr->connect(&remote, timeout, useIce, PIV_New);
  }
};

}  // namespace

TEST_F(MgrFixture, RelayEntryBuildsUdpBeforeTcpWithoutAProxy) {
  struct Row {
    RelayRequestType request;
    int proxy;
    std::vector<std::pair<P2PCEChannelType, bool>> built;  // type, TCP mode
  };
  const Row rows[] = {
      {0, 0, {{PCT_RelayUdp, false}, {PCT_RelayTcp, true}}},
      {2, 0, {{PCT_RelayUdp, false}, {PCT_RelayTcp, true}}},
      {2, 1, {{PCT_RelayTcp, true}}},  // through a proxy only TCP
      {1, 0, {{PCT_RelayTcp, true}}},  // a TCP-TCP relay
  };
  for (const Row& row : rows) {
    factory = std::make_shared<FakeFactory>();
    start({description(PCT_LocalUdp), description(PCT_RelayTcp, row.request, row.proxy)});
    ASSERT_TRUE(detected());
    auto made = factory->made();
    ASSERT_EQ(made.size(), row.built.size() + 1) << "request " << row.request;
    EXPECT_EQ(made[0].type, PCT_LocalUdp);
    for (size_t i = 0; i < row.built.size(); ++i) {
      EXPECT_EQ(made[i + 1].channelId, static_cast<int>(i + 1));
      EXPECT_EQ(made[i + 1].type, row.built[i].first);
      EXPECT_TRUE(made[i + 1].relay);
      EXPECT_EQ(made[i + 1].tcpMode, row.built[i].second);
      EXPECT_EQ(made[i + 1].port, made[1].port);  // both relay channels share the port
    }
    mgr.reset();
  }
}

TEST_F(MgrFixture, RelayCandidateWithoutRequestKindIsAvailableButNotOffered) {
  start({description(PCT_LocalUdp), description(PCT_RelayTcp, 0)});
  ASSERT_TRUE(detected());
  EXPECT_EQ(user->localResult(), 1);
  ASSERT_EQ(user->local().size(), 1u);
  EXPECT_EQ(user->local()[0].channelType, PCT_LocalUdp);
  EXPECT_EQ(mgr->entryStatus(1), P2PCEChannelMgr::kAvailable);
  EXPECT_EQ(mgr->entryStatus(2), P2PCEChannelMgr::kAvailable);

  // With a request kind the relay candidates are offered too.
  mgr.reset();
    start({description(PCT_LocalUdp), description(PCT_RelayTcp, 2)});
  ASSERT_TRUE(clock.runUntil([&] { return user->localReports() > 0; }, 10'000));
  EXPECT_EQ(user->local().size(), 3u);
}

TEST_F(MgrFixture, LocalInfoComesOnceAfterTheLastReport) {
  factory->script(0, {.detectMs = 5});
  factory->script(1, {.detectMs = 20, .detectResult = false});
  factory->script(2, {.detectMs = 40});
  start({description(PCT_LocalUdp), description(PCT_Stun), description(PCT_LocalUdp)}, 5);
  ASSERT_TRUE(detected());
  EXPECT_EQ(clock.now() - t0, 40);  // the last report: the start itself waits for nothing
  EXPECT_EQ(user->localResult(), 1);
  EXPECT_EQ(user->local().size(), 2u);
  EXPECT_EQ(mgr->entryStatus(1), P2PCEChannelMgr::kNotAvailable);
  // The time-out that was armed does not report again.
  clock.advance(6'000);
  EXPECT_EQ(user->localReports(), 1);
}

TEST_F(MgrFixture, DetectionTimeoutReportsWhatIsAvailableByThen) {
  factory->script(0, {.detectMs = 5});
  factory->script(1, {.detectMs = 3'000});
  start({description(PCT_LocalUdp), description(PCT_Stun)}, 1);
  ASSERT_TRUE(detected());
  EXPECT_EQ(user->localResult(), 1);
  EXPECT_EQ(user->local().size(), 1u);
  // The late report joins the list but is not reported again.
  clock.advance(3'000);
  EXPECT_EQ(user->localReports(), 1);
  EXPECT_EQ(mgr->localList().size(), 2u);
}

// A time-out with nothing found is a failure, not "1 with no candidates".
TEST_F(MgrFixture, DetectionTimeoutWithNothingFoundIsAFailure) {
  factory->script(0, {.reportDetect = false});
  start({description(PCT_LocalUdp)}, 1);
  ASSERT_TRUE(detected());
  EXPECT_EQ(user->localResult(), 0);
  EXPECT_TRUE(user->local().empty());
}

// A list that builds no channel at all reports failure at once instead of
// waiting (for ever, without a time-out) for reports that cannot come.
TEST_F(MgrFixture, ListWithoutBuildableChannelsFailsAtOnce) {
  start({description(PCT_TurnUdp)});
  ASSERT_TRUE(detected(100));
  EXPECT_EQ(user->localResult(), 0);
  EXPECT_EQ(mgr->channelCount(), 0u);
}

// A network thread that gives up (its wake-up event broke and cannot be made
// again) is a failed connect, not a call set-up that waits for ever; a
// connect asked for afterwards fails at once.
TEST_F(MgrFixture, NetworkThreadThatGivesUpFailsTheConnect) {
  factory->script(0, {.reportConnect = false});
  p2ptest::BreakableWakeup wakeup;
  start({description(PCT_LocalUdp)});
  ASSERT_EQ(wakeup.made(), 1);
  ASSERT_TRUE(detected());
  connect(true);
  clock.runUntil([] { return false; }, 200);  // the channel is told and stays silent
  EXPECT_TRUE(user->connectResults().empty());

  wakeup.breakIt();
  // The thread ends on its own, in real time.
  ASSERT_TRUE(p2ptest::waitUntil([&] { return !user->connectResults().empty(); }));
  EXPECT_EQ(user->connectResults(), std::vector<int>{kConnectTimedOut});
  EXPECT_TRUE(mgr->netManager()->failed());

  connect(true);
  EXPECT_EQ(user->connectResults(), (std::vector<int>{kConnectTimedOut, kConnectTimedOut}));
}

TEST_F(MgrFixture, WithoutIceOneChannelIsChosenByPreference) {
  struct Row {
    P2PCEChannelList list;
    std::vector<int> failDetection;
    int chosen;
  };
  const Row rows[] = {
      {{description(PCT_LocalUdp), description(PCT_Stun)}, {}, 1},
      {{description(PCT_LocalUdp), description(PCT_Stun), description(PCT_RelayTcp, 2)}, {}, 2},  // relay UDP
      {{description(PCT_LocalUdp), description(PCT_Stun), description(PCT_RelayTcp, 2)}, {2}, 3},  // relay TCP
      {{description(PCT_LocalUdp), description(PCT_Stun)}, {1}, 0},
      {{description(PCT_Stun), description(PCT_LocalUdp)}, {}, 0},
  };
  for (const Row& row : rows) {
    factory = std::make_shared<FakeFactory>();
        for (int id : row.failDetection) factory->script(id, {.detectResult = false});
    start(row.list);
    ASSERT_TRUE(detected());
    connect(false);
    ASSERT_TRUE(clock.runUntil([&] { return !user->connectResults().empty(); }, 10'000));
    EXPECT_EQ(user->connectResults(), std::vector<int>{1});
    EXPECT_EQ(mgr->activeChannelId(), row.chosen);
    for (size_t id = 0; id < mgr->channelCount(); ++id) {
      EXPECT_EQ(factory->channel(static_cast<int>(id))->connects.load(), static_cast<int>(id) == row.chosen ? 1 : 0);
    }
    mgr.reset();
  }
}

TEST_F(MgrFixture, WithIceEveryAvailableChannelConnects) {
  factory->script(1, {.detectResult = false});
  start({description(PCT_LocalUdp), description(PCT_Stun), description(PCT_LocalUdp)});
  ASSERT_TRUE(detected());
  connect(true);
  ASSERT_TRUE(clock.runUntil([&] { return user->statuses().size() == 2; }, 10'000));
  EXPECT_EQ(factory->channel(0)->connects.load(), 1);
  EXPECT_EQ(factory->channel(1)->connects.load(), 0);
  EXPECT_EQ(factory->channel(2)->connects.load(), 1);
  EXPECT_TRUE(factory->channel(0)->iceEnabled());
}

TEST_F(MgrFixture, ActiveChannelMovesOnlyToLowerNumbers) {
  factory->script(0, {.connectMs = 50});
  factory->script(1, {.connectMs = 100});
  factory->script(2, {.connectMs = 5});
  start({description(PCT_LocalUdp), description(PCT_LocalUdp), description(PCT_LocalUdp)});
  ASSERT_TRUE(detected());
  EXPECT_EQ(mgr->sendData("x", 1), 0);  // nothing active yet: nothing sent
  connect(true, 5);
  ASSERT_TRUE(clock.runUntil([&] { return user->statuses().size() == 3; }, 10'000));
  EXPECT_EQ(user->events(), (std::vector<std::string>{"local 1 3", "connect 1", "status 2 connected active",
                                                     "status 0 connected active", "status 1 connected"}));
  EXPECT_EQ(mgr->activeChannelId(), 0);
  EXPECT_EQ(mgr->sendData("abc", 3), 3);
  EXPECT_EQ(factory->channel(0)->sent.load(), 1);
  // The connect time-out that was armed does not report after the success.
  clock.advance(6'000);
  EXPECT_EQ(user->connectResults(), std::vector<int>{1});
}

TEST_F(MgrFixture, FailuresOfTheActiveChannelAreReportedAsActive) {
  start({description(PCT_LocalUdp), description(PCT_LocalUdp)});
  ASSERT_TRUE(detected());
  connect(true);
  ASSERT_TRUE(clock.runUntil([&] { return user->statuses().size() == 2; }, 10'000));
  EXPECT_EQ(mgr->activeChannelId(), 0);
  // Fake reports come on the network thread through a zero-delay timer.
  P2PCETimerSlot later(mgr->netManager(), [&] {
    factory->channel(1)->reportConnected(false);
    factory->channel(0)->reportConnected(false);
  });
  later.start(0);
  ASSERT_TRUE(clock.runUntil([&] { return user->statuses().size() == 4; }, 1'000));
  auto s = user->statuses();
  EXPECT_FALSE(s[2].connected);
  EXPECT_FALSE(s[2].active);
  EXPECT_FALSE(s[3].connected);
  EXPECT_TRUE(s[3].active);
}

// Connecting must always end in a report: with no channel to connect it
// fails at once, and when every channel has failed it fails then, also
// without a time-out.
TEST_F(MgrFixture, ConnectThatCannotSucceedIsReportedAtOnce) {
  struct Row {
    bool useIce;
    FakeScript script;
    const char* what;
  };
  const Row rows[] = {
      {false, {.detectResult = false}, "no available channel, no checks"},
      {true, {.detectResult = false}, "no available channel, checks"},
      {true, {.connectResult = false}, "every channel fails"},
      {false, {.connectResult = false}, "the chosen channel fails"},
  };
  for (const Row& row : rows) {
    factory = std::make_shared<FakeFactory>();
        factory->script(0, row.script);
    factory->script(1, row.script);
    start({description(PCT_LocalUdp), description(PCT_Stun)});
    ASSERT_TRUE(detected());
    const int64_t before = clock.now();
    connect(row.useIce, 0);
    ASSERT_TRUE(clock.runUntil([&] { return !user->connectResults().empty(); }, 1'000)) << row.what;
    EXPECT_EQ(user->connectResults(), std::vector<int>{-2}) << row.what;
    EXPECT_LT(clock.now() - before, 100) << row.what;
    EXPECT_EQ(mgr->activeChannelId(), -1);
    mgr.reset();
  }
}

TEST_F(MgrFixture, ConnectTimeoutWhenNoChannelAnswers) {
  factory->script(0, {.reportConnect = false});
  start({description(PCT_LocalUdp)});
  ASSERT_TRUE(detected());
  const int64_t before = clock.now();
  connect(true, 2);
  ASSERT_TRUE(clock.runUntil([&] { return !user->connectResults().empty(); }, 10'000));
  EXPECT_EQ(user->connectResults(), std::vector<int>{-2});
  EXPECT_EQ(clock.now() - before, 2'000);  // counted from the connect itself
}

TEST_F(MgrFixture, KeepAliveGoesThroughEveryAvailableConnectedChannel) {
  factory->script(1, {.detectResult = false});
  factory->script(2, {.connectResult = false});
  start({description(PCT_LocalUdp), description(PCT_Stun), description(PCT_LocalUdp)});
  ASSERT_TRUE(detected());
  connect(true);
  ASSERT_TRUE(clock.runUntil([&] { return user->statuses().size() == 2; }, 10'000));
  mgr->sendKeepAlive("ka", 2);
  EXPECT_EQ(factory->channel(0)->sent.load(), 1);
  EXPECT_EQ(factory->channel(1)->sent.load(), 0);  // not available
  EXPECT_EQ(factory->channel(2)->sent.load(), 0);  // available, not connected
}

TEST_F(MgrFixture, WithoutAUserResultsAreOnlyLogged) {
  mgr = std::make_unique<P2PCEChannelMgr>(nullptr, factory);
  mgr->setChannelList({description(PCT_LocalUdp)});
  mgr->startLocalConnectInfo(0);
  ASSERT_TRUE(clock.runUntil([&] { return mgr->entryStatus(0) == P2PCEChannelMgr::kAvailable; }, 1'000));
  connect(true);
  ASSERT_TRUE(clock.runUntil([&] { return mgr->activeChannelId() == 0; }, 1'000));
  EXPECT_EQ(user->localReports(), 0);
}
