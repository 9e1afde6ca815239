// NAT-type detection against the STUN double on the manual clock: every
// branch of the decision, the back-off timings, mapped-address discovery,
// and answers that must not count (wrong id, short, malformed, wrong source).
#include <gtest/gtest.h>

#include <atomic>

#include "net_clock.h"
#include "p2p/stun_client.h"
#include "stun_double.h"
#include "support/event_log.h"
#include "support/stun_recorder.h"

using namespace p2p;
using fakes::StunBehaviour;
using fakes::StunKind;

namespace {

// A client whose bind test can pretend that the mapped address is not this
// host's (a NAT in between), since every address a test may use is local.
class NatClient : public P2PCEStunClient {
 public:
  std::atomic<bool> behindNat{false};

 protected:
  bool isLocalAddress(uint32_t ip) override { return !behindNat.load() && P2PCEStunClient::isLocalAddress(ip); }
};

class StunNat : public ::testing::Test {
 protected:
  // Starts own-socket detection; returns the clock time of the start.
  int64_t start() {
    bool ok = true;
    client.initialize("127.0.0.1", 0, &record, ok);
    EXPECT_TRUE(ok);
    client.detectNATType(server.serverText(), ok);
    return clock.now();
  }
  bool runToReport() {
    return clock.runUntil([&] { return record.reports() > 0; }, 20000);
  }
  fakes::NetClock clock;
  fakes::StunDouble server;
  p2ptest::StunRecorder record;
  NatClient client;
};

struct Branch {
  const char* name;
  bool behindNat;
  StunBehaviour testII, testIII, testI2;
  int alternateDelta;
  P2PCENatType expected;
};

}  // namespace

// Each row drives one branch of the decision table.
TEST_F(StunNat, EveryBranchOfTheDecision) {
  const StunBehaviour A = StunBehaviour::Answer, D = StunBehaviour::Drop;
  const Branch rows[] = {
      {"open internet", false, A, A, A, 0, PNT_None},
      {"symmetric firewall", false, D, A, A, 0, PNT_SymmetricFirewall},
      {"full cone", true, A, A, A, 0, PNT_FullCone},
      {"restricted cone", true, D, A, A, 0, PNT_RestrictedCone},
      {"port restricted cone", true, D, D, A, 0, PNT_PortRestrictedCone},
      {"port restricted, I2 never answered", true, D, D, D, 0, PNT_PortRestrictedCone},
      {"symmetric", true, D, D, A, 7, PNT_Symmetric},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fakes::StunDouble s;
    s.setBehaviour(StunKind::ChangeIp, row.testII);
    s.setBehaviour(StunKind::ChangePort, row.testIII);
    s.setBehaviour(StunKind::Alternate, row.testI2);
    s.setAlternateMappedPortDelta(row.alternateDelta);
    p2ptest::StunRecorder r;
    NatClient c;
    c.behindNat = row.behindNat;
    bool ok = true;
    c.initialize("127.0.0.1", 0, &r, ok);
    c.detectNATType(s.serverText(), ok);
    ASSERT_TRUE(clock.runUntil([&] { return r.reports() > 0; }, 20000));
    EXPECT_EQ(r.type(), row.expected) << natTypeLogText(r.type());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.mapped().rfind("127.0.0.1:", 0), 0u) << r.mapped();
    ASSERT_TRUE(clock.advance(20000));
    EXPECT_EQ(r.reports(), 1);  // once, and silence afterwards
    c.close();
  }
}

// With no answer at all: test I at the start and in nine passes at 0.1,
// 0.3, 0.7, 1.5, 3.1, 4.7, 6.3, 7.9 and 9.5 s, the error at 11.1 s.
TEST_F(StunNat, BackOffTimingsWithoutAnyAnswer) {
  for (auto k : {StunKind::Primary, StunKind::ChangeIp, StunKind::ChangePort, StunKind::Alternate}) {
    server.setBehaviour(k, StunBehaviour::Drop);
  }
  const int64_t t0 = start();  // test I goes out without the clock moving
  ASSERT_TRUE(runToReport());
  std::vector<int64_t> testI;
  for (int64_t t : server.receivedAt(StunKind::Primary)) testI.push_back(t - t0);
  EXPECT_EQ(testI, (std::vector<int64_t>{0, 100, 300, 700, 1500, 3100, 4700, 6300, 7900, 9500}));
  EXPECT_EQ(server.received(StunKind::ChangeIp), 9);
  EXPECT_EQ(server.received(StunKind::ChangePort), 9);
  EXPECT_EQ(record.at() - t0, 11100);
  EXPECT_EQ(record.type(), PNT_Error);
  EXPECT_FALSE(record.ok());
  EXPECT_EQ(record.mapped(), "0.0.0.0:0");
}

TEST(StunNatTimers, PassDelaysDoubleUpToTheCap) {
  const int expected[] = {100, 200, 400, 800, 1600, 1600, 1600, 1600, 1600, 1600};
  for (int n = 0; n < 10; ++n) EXPECT_EQ(natRetryDelayMs(n), expected[n]) << n;
}

// Behind a NAT, an answer to test II that comes before test I's still gives
// a full cone, at the moment test I's answer comes.
TEST_F(StunNat, TestIIAnswerBeforeTestIGivesFullConeWhenTestIArrives) {
  client.behindNat = true;
  server.setBehaviour(StunKind::Primary, StunBehaviour::Hold);
  start();
  ASSERT_TRUE(clock.runUntil([&] { return server.answered(StunKind::ChangeIp) > 0; }, 5000));
  ASSERT_TRUE(clock.settle());
  EXPECT_EQ(server.received(StunKind::ChangeIp), 1);  // not asked again while it waits
  EXPECT_EQ(record.reports(), 0);
  server.releaseHeld();
  ASSERT_TRUE(clock.settle());
  EXPECT_EQ(record.reports(), 1);
  EXPECT_EQ(record.type(), PNT_FullCone);
}

// Only answers that parse, carry a transaction id sent for that test and
// come from the right address count: with test I answered wrongly every
// time, the detection ends as if the server were silent.
TEST_F(StunNat, AnswersThatDoNotBelongNeverCount) {
  const StunBehaviour rows[] = {StunBehaviour::WrongTransactionId, StunBehaviour::ShortAnswer,
                                StunBehaviour::MalformedAnswer, StunBehaviour::WrongSource};
  for (StunBehaviour b : rows) {
    SCOPED_TRACE(static_cast<int>(b));
    fakes::StunDouble s;
    s.setBehaviour(StunKind::Primary, b);
    p2ptest::StunRecorder r;
    NatClient c;
    bool ok = true;
    c.initialize("127.0.0.1", 0, &r, ok);
    c.detectNATType(s.serverText(), ok);
    ASSERT_TRUE(clock.runUntil([&] { return r.reports() > 0; }, 20000));
    EXPECT_EQ(s.answered(StunKind::Primary), 10);
    EXPECT_EQ(r.type(), PNT_Error);
    EXPECT_EQ(r.mapped(), "0.0.0.0:0");
    c.close();
  }
}

// A test-II answer from the wrong address is no test-II answer: behind a NAT
// with test III answered, that is a restricted cone, not a full one.
TEST_F(StunNat, TestIIAnswerFromTheWrongAddressIsIgnored) {
  client.behindNat = true;
  server.setBehaviour(StunKind::ChangeIp, StunBehaviour::WrongSource);
  start();
  ASSERT_TRUE(runToReport());
  EXPECT_GT(server.answered(StunKind::ChangeIp), 0);
  EXPECT_EQ(record.type(), PNT_RestrictedCone);
}

TEST_F(StunNat, UnresolvableServerIsAnErrorWithoutSendingAnything) {
  auto previous = knet::socket::SetHostResolver([](const std::string&) { return std::nullopt; });
  bool ok = true;
  client.initialize("", 0, &record, ok);
  client.detectNATType("stun.invalid:3478", ok);
  ASSERT_TRUE(runToReport());
  knet::socket::SetHostResolver(previous);
  EXPECT_EQ(record.type(), PNT_Error);
  EXPECT_FALSE(record.ok());
}

// ---- mapped-address discovery on the caller's socket ----

class StunMapped : public ::testing::Test {
 protected:
  void SetUp() override {
    bool ok = true;
    socket.initialize(P2PCE_SOCKET_UDP, true, ok);
    socket.bind("127.0.0.1", 0, ok);
    ASSERT_TRUE(ok);
    P2PString ip;
    socket.getLocalAddress(ip, port);
    client.initialize(&socket, &manager, &record, ok);
  }
  void TearDown() override {
    client.close();
    manager.shutdown();  // no event reaches the client once this returns
  }

  fakes::NetClock clock;
  fakes::StunDouble server;
  P2PCENetManager manager;
  P2PCESocketImp_NSPR socket;
  unsigned short port = 0;
  p2ptest::StunRecorder record;
  P2PCEStunClient client;
};

TEST_F(StunMapped, ReportsTheMappedAddressAsNoNat) {
  bool ok = true;
  client.detectNATType(server.serverText(), ok);
  ASSERT_TRUE(clock.runUntil([&] { return record.reports() > 0; }, 5000));
  EXPECT_EQ(record.type(), PNT_None);
  EXPECT_TRUE(record.ok());
  EXPECT_EQ(record.mapped(), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(server.received(StunKind::ChangeIp), 0);  // only test I in this mode
}

TEST_F(StunMapped, GivesUpAfterThreeSendsAtSevenHundredMilliseconds) {
  server.setBehaviour(StunKind::Primary, StunBehaviour::Drop);
  bool ok = true;
  client.detectNATType(server.serverText(), ok);
  const int64_t t0 = clock.now();
  ASSERT_TRUE(clock.runUntil([&] { return record.reports() > 0; }, 5000));
  std::vector<int64_t> sends;
  for (int64_t t : server.receivedAt(StunKind::Primary)) sends.push_back(t - t0);
  EXPECT_EQ(sends, (std::vector<int64_t>{0, 100, 300}));
  EXPECT_EQ(record.at() - t0, 700);
  EXPECT_EQ(record.type(), PNT_Error);
  EXPECT_EQ(record.mapped(), "");
  EXPECT_FALSE(record.ok());
}
