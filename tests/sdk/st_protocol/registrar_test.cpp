// The registration utility against scripted sipp registrars on 127.0.0.1,
// over the real transport and connection engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "source_tree.h"
#include "support/signalling_fixture.h"
#include "support/sipp_peer.h"
#include "support/scenario.h"

namespace {

using sttest::Login;
using sttest::Report;
using sttest::Reports;
using sttest::SignallingFixture;
using sttest::SippPeer;

// Collects reports until there are `n` (or ten seconds have passed).
std::vector<Report> wait_reports(SignallingFixture& f, size_t n, std::vector<Report> so_far = {}) {
  // Reports arrive from another thread in real time, so this polls, and the sleep is skipped once
  // enough have come. On a time-out the short list is returned without an error, so callers check
  // its size before they index it; a last batch can also take it past `n`.
  for (int i = 0; i < 1000 && so_far.size() < n; ++i) {
    auto more = f.reports.take();
    so_far.insert(so_far.end(), more.begin(), more.end());
    if (so_far.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return so_far;
}

// Only the address and port are set; the user and the rest keep the defaults of Login.
Login login_at(const SippPeer& peer) {
  Login l;
  l.address = "127.0.0.1";
  l.port = peer.port();
  return l;
}

// Skipping in SetUp keeps the test body from running, so a machine without sipp shows skipped
// tests instead of failures.
class Registrar : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SippPeer::installed()) GTEST_SKIP() << "sipp is not installed";
  }
};

// The second wait starts from an empty list, so index 0 is then the final result and not the
// challenge again.
TEST_F(Registrar, ChallengeAnsweredAndKeepAliveHeadersReported) {
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("registrar_verifies_digest.xml")));
  SignallingFixture f(false);
  ASSERT_TRUE(f.reg(login_at(peer), {{"K-User-Agent", "app/1"}}));
  auto reports = wait_reports(f, 1);
  ASSERT_EQ(Reports::codes(reports), (std::vector<int>{st_protocol_register_auhenticating}));
  // The nonce is reported with its quotes still on.
  EXPECT_EQ(reports[0].text, "\"abc\"");
  st_auth_response auth;
  ASSERT_TRUE(st_protocol_register_auth_response(f.handle, &auth));
  reports = wait_reports(f, 1);
  ASSERT_FALSE(reports.empty());
  ASSERT_EQ(reports[0].code, st_protocol_register_ok);
  EXPECT_EQ(reports[0].headers["K-Ping-Expires"], "1800");
  EXPECT_EQ(reports[0].headers["K-Keepalive"], "min=90;max=900");
  EXPECT_EQ(reports[0].headers["K-Keepalive-Expires"], "270");
  // sipp exits with 0 only when its scenario ran to the end, so this also checks the peer's side
  // of the exchange.
  EXPECT_EQ(peer.exit_status(), 0) << peer.errors();
}

// Each case has its own peer and fixture, so nothing carries over from one refusal to the next.
TEST_F(Registrar, RefusalsGiveTheirReasons) {
  struct Case {
    const char* scenario;
    int32_t reason;
    int32_t retry_after;
  };
  for (const Case& c : {Case{"registrar_forbids.xml", 3, 0}, Case{"registrar_unavailable.xml", 2, 30}}) {
    SippPeer peer;
    ASSERT_TRUE(peer.start(scenario(c.scenario)));
    SignallingFixture f(false);
    ASSERT_TRUE(f.reg(login_at(peer)));
    auto reports = wait_reports(f, 1);
    ASSERT_FALSE(reports.empty()) << c.scenario;
    EXPECT_EQ(reports[0].code, st_protocol_register_fail) << c.scenario;
    EXPECT_EQ(reports[0].reason, c.reason) << c.scenario;
    EXPECT_EQ(reports[0].retry_after, c.retry_after) << c.scenario;
    EXPECT_EQ(peer.exit_status(), 0) << peer.errors();
  }
}

TEST_F(Registrar, SilenceEndsWithTimerF) {
  fnd::ManualClock clock;
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("registrar_stays_silent.xml")));
  SignallingFixture f(false);
  ASSERT_TRUE(f.reg(login_at(peer)));
  // Let the REGISTER reach the peer, on the real network thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // This is the whole of Timer F in one jump; real time plays no part in the time-out.
  clock.advance(fnd::Ms(16000));
  std::vector<Report> reports;
  // Each pass fires the due timers of the main run loop, then lets the work they posted finish.
  // The two reports may come in different passes, so they are gathered.
  for (int i = 0; i < 200 && reports.size() < 2; ++i) {
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    f.settle();
    auto more = f.reports.take();
    reports.insert(reports.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, st_protocol_register_connection_fail);
  EXPECT_EQ(reports[1].code, st_protocol_register_fail);
  EXPECT_EQ(reports[1].reason, 1);
}

}  // namespace
