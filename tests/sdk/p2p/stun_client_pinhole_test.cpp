// Pinhole-lifetime detection over TCP and UDP against the STUN double, whose
// pinholes expire after an idle time, on the manual clock: which intervals
// are probed, what is reported and when, and the failures that must end in
// a report instead of silence.
#include <gtest/gtest.h>

#include "net_clock.h"
#include "p2p/stun_client.h"
#include "stun_double.h"
#include "support/stun_recorder.h"

using namespace p2p;

namespace {

// Writes one byte less than asked: a send that does not go out whole.
class ShortSendSocket : public P2PCESocketImp_NSPR {
 public:
  int send(const char* data, int length) override { return P2PCESocketImp_NSPR::send(data, length - 1); }
};

class PinholeClient : public P2PCEStunClient {
 public:
  bool shortSends = false;

 protected:
  std::unique_ptr<P2PCESocketImp_NSPR> makePinholeSocket(bool udp) override {
    if (!shortSends) return P2PCEStunClient::makePinholeSocket(udp);
    auto s = std::make_unique<ShortSendSocket>();
    bool ok = true;
    s->initialize(udp ? P2PCE_SOCKET_UDP : P2PCE_SOCKET_TCP, true, ok);
    return s;
  }
};

struct Probe {
  const char* name;
  bool udp;
  unsigned minDuration, maxDuration, step;
  int lifetime;   // seconds the double keeps an idle pinhole; 0 for ever
  bool closes;    // the double closes an expired TCP connection
  unsigned reported;
  std::vector<int64_t> idleSeconds;  // the intervals before each later request
  int64_t reportAfterSeconds;        // from the first request
};

class StunPinhole : public ::testing::Test {
 protected:
  void startOn(PinholeClient& c, p2ptest::StunRecorder& r, const std::string& server, unsigned short port, bool udp,
               unsigned min, unsigned max, unsigned step) {
    bool ok = true;
    c.initialize("127.0.0.1", 0, &r, ok);
    ASSERT_TRUE(ok);
    c.detectPinholeDuration(min, max, step, server, port, udp, ok);
    ASSERT_TRUE(ok);
  }
  bool runToReport(p2ptest::StunRecorder& r) {
    return clock.runUntil([&] { return r.reports() > 0; }, 10'000'000);
  }

  fakes::NetClock clock;
};

}  // namespace

TEST_F(StunPinhole, ProbesGrowingIntervalsAndReportsTheFirstThatFailed) {
  const Probe rows[] = {
      // A path that drops pinholes idle for 200 s: the request after 240 s
      // goes unanswered, and 240 is reported at the next timer call.
      {"tcp, 200 s pinholes", false, 60, 300, 60, 200, false, 240, {60, 120, 180, 240}, 60 + 120 + 180 + 240 + 300},
      {"udp, 200 s pinholes", true, 60, 300, 60, 200, false, 240, {60, 120, 180, 240}, 60 + 120 + 180 + 240 + 300},
      // The last step is cut to reach the maximum exactly; with every answer
      // in when the maximum interval has passed, the maximum is reported.
      {"tcp, never expires", false, 60, 100, 60, 0, false, 100, {60}, 160},
      {"udp, seconds", true, 1, 3, 1, 0, false, 3, {1, 2}, 6},
      // A connection closed by the far side reports at once.
      {"tcp, closed on expiry", false, 1, 5, 1, 3, true, 4, {1, 2, 3, 4}, 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fakes::StunDouble server;
    server.setPinholeLifetime(row.lifetime);
    server.setPinholeCloses(row.closes);
    p2ptest::StunRecorder r;
    PinholeClient c;
    startOn(c, r, "127.0.0.1", row.udp ? server.primary().port : server.tcpPort(), row.udp, row.minDuration,
            row.maxDuration, row.step);
    ASSERT_TRUE(runToReport(r));
    EXPECT_EQ(r.seconds(), row.reported);
    EXPECT_TRUE(r.ok());
    auto times = row.udp ? server.receivedAt(fakes::StunKind::Primary) : server.tcpRequestTimes();
    ASSERT_FALSE(times.empty());
    std::vector<int64_t> idle;
    for (size_t i = 1; i < times.size(); ++i) idle.push_back((times[i] - times[i - 1]) / 1000);
    EXPECT_EQ(idle, row.idleSeconds);
    EXPECT_EQ(r.at() - times.front(), row.reportAfterSeconds * 1000);
    if (!row.udp) {
      EXPECT_EQ(server.tcpConnections(), 1);
    }
    ASSERT_TRUE(clock.advance(1'000'000));
    EXPECT_EQ(r.reports(), 1);
    c.close();
  }
}

TEST_F(StunPinhole, FailuresBeforeAnythingWasMeasuredReportMaximumNotOk) {
  fakes::StunDouble server;
  uint16_t refusing;
  {
    fakes::StunDouble gone;  // its listener port refuses once it is gone
    refusing = gone.tcpPort();
  }
  struct Row {
    const char* name;
    std::string host;
    uint16_t port;
    bool udp;
    bool shortSends;
  } rows[] = {
      {"empty server text", "", 1, false, false},
      {"connection refused", "127.0.0.1", refusing, false, false},
      {"first UDP request not sent whole", "127.0.0.1", server.primary().port, true, true},
      {"first TCP request not sent whole", "127.0.0.1", server.tcpPort(), false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    p2ptest::StunRecorder r;
    PinholeClient c;
    c.shortSends = row.shortSends;
    startOn(c, r, row.host, row.port, row.udp, 60, 300, 60);
    ASSERT_TRUE(runToReport(r));
    EXPECT_EQ(r.seconds(), 300u);
    EXPECT_FALSE(r.ok());
    ASSERT_TRUE(clock.advance(1'000'000));
    EXPECT_EQ(r.reports(), 1);
    c.close();
  }
  EXPECT_EQ(server.tcpAnswers(), 0);
}

TEST_F(StunPinhole, WithoutACallbackNothingStarts) {
  PinholeClient c;
  bool ok = true;
  c.initialize("127.0.0.1", 0, nullptr, ok);
  c.detectPinholeDuration(1, 2, 1, "127.0.0.1", 9, true, ok);
  EXPECT_FALSE(ok);
}
