// Whole calls between session peer programs over loopback: kamailio as the
// registrar, proxy and call server, stund for address discovery. Each party
// is a program of its own (own home, preferences and sound devices) that logs
// in through the system rig and reports as JSON lines. Real time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fnd/paths.h"
#include "kamailio_peer.h"
#include "peer_process.h"
#include "sipp_peer.h"
#include "stund_process.h"

namespace {

using callrig::peer_process;

class CallsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sttest::KamailioPeer::installed() || !p2ptest::StundProcess::installed())
      GTEST_SKIP() << "kamailio or stund is not installed";
    proxy_.call_server = true;
    ASSERT_TRUE(proxy_.start());
    ASSERT_TRUE(stund_.start());
    dir_ = fnd::Paths::tmp() / ("calls-e2e-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sounds");
    // The call's sounds: a steady 425 Hz ring-back, ten seconds long.
    const std::string sox = "sox -n -r 16000 -c 1 -b 16 '" + (dir_ / "sounds" / "ringback.wav").string() +
                            "' synth 10 sine 425 vol 0.5";
    ASSERT_EQ(std::system(sox.c_str()), 0);
  }

  // Starts the relay double; its port comes on its first line.
  void start_relay() {
    ASSERT_TRUE(relay_.start(RELAY_DOUBLE_PROGRAM, {}, (dir_ / "relay.log").string()));
    std::string line;
    ASSERT_TRUE(relay_.read_line(line, 5000));
    const size_t colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    relay_port_ = std::atoi(line.c_str() + colon + 1);
    ASSERT_GT(relay_port_, 0) << line;
  }
  void TearDown() override {
    for (auto* p : {&alice_, &bob_, &relay_}) p->stop();
    stund_.stop();
    proxy_.stop();
  }

  // Starts the peer `user` capturing `capture`.
  void start_peer(peer_process& peer, const std::string& user, const std::string& capture, bool force_relay = false) {
    std::vector<std::string> args = {"--home",       (dir_ / user).string(),
                                     "--user",       user,
                                     "--proxy-port", std::to_string(proxy_.port()),
                                     "--capture",    capture,
                                     "--render-name", user + "-render",
                                     "--stun",       "127.0.0.1:" + std::to_string(stund_.port())};
    args.insert(args.end(), {"--sounds", (dir_ / "sounds").string()});
    if (relay_port_ > 0)
      args.insert(args.end(), {"--relay-host", "127.0.0.1", "--relay-port", std::to_string(relay_port_)});
    if (force_relay) args.insert(args.end(), {"--force-relay", "1"});
    ASSERT_TRUE(peer.start(SESSION_PEER_PROGRAM, args, (dir_ / (user + ".log")).string()));
    auto login = peer.wait_event("login", 15000);
    ASSERT_TRUE(login) << peer.log();
    ASSERT_EQ(login->str("ok"), "true") << peer.log() << proxy_.log();
  }

  static std::optional<peerjson::object> wait_state(peer_process& peer, int state, int timeout_ms = 15000) {
    return peer.wait_for(
        [state](const peerjson::object& o) { return o.str("event") == "state" && o.num("state") == state; },
        timeout_ms);
  }
  static std::string sip_scenario(const char* name) {
    std::ifstream in(testsupport::sourcePath(std::string("tests/integration/sip/") + name));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  sttest::KamailioPeer proxy_;
  p2ptest::StundProcess stund_;
  std::filesystem::path dir_;
  peer_process alice_, bob_, relay_;
  int relay_port_ = 0;
};

// Both parties log in at the proxy from programs of their own; without a
// call their render devices stay silent.
TEST_F(CallsEndToEnd, PeersLogInAndHearNothingWithoutACall) {
  ASSERT_NO_FATAL_FAILURE(start_peer(alice_, "alice", "tone:1000"));
  ASSERT_NO_FATAL_FAILURE(start_peer(bob_, "bob", "tone:600"));
  const std::string log = proxy_.log();
  EXPECT_NE(log.find("REGISTER"), std::string::npos);
  alice_.send("measure 300 600");
  auto tone = alice_.wait_event("tone", 5000);
  ASSERT_TRUE(tone) << alice_.log();
  EXPECT_LT(tone->num("total_dbfs"), -90.0);
  alice_.send("quit");
  EXPECT_TRUE(alice_.wait_event("bye", 5000)) << alice_.log();
}

// The incoming half through the rig: a caller (sipp) reaches alice through
// the call server; alice is told, rings, accepts; the rig acknowledges the
// connection; the caller hangs up and alice's call ends as ended by the peer.
TEST_F(CallsEndToEnd, AnIncomingCallRingsIsAcceptedAndEndedByTheCaller) {
  if (!sttest::SippPeer::installed()) GTEST_SKIP() << "sipp is not installed";
  ASSERT_NO_FATAL_FAILURE(start_peer(alice_, "alice", "tone:1000"));
  sttest::SippPeer caller;
  sttest::SippPeer::Options o;
  o.remote = "127.0.0.1:" + std::to_string(proxy_.port());
  ASSERT_TRUE(caller.start(sip_scenario("caller_calls_through_proxy.xml"), o));
  auto incoming = alice_.wait_event("incoming", 10000);
  ASSERT_TRUE(incoming) << alice_.log() << proxy_.log();
  EXPECT_EQ(incoming->str("from"), "carol");
  alice_.send("ring");
  ASSERT_TRUE(wait_state(alice_, 3)) << alice_.log();
  alice_.send("accept");
  ASSERT_TRUE(wait_state(alice_, 5)) << alice_.log();
  ASSERT_TRUE(wait_state(alice_, 6)) << alice_.log();
  auto ended = wait_state(alice_, 10);
  ASSERT_TRUE(ended) << alice_.log();
  EXPECT_EQ(ended->num("end_kind"), 4);
  auto stats = alice_.wait_event("stats", 5000);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->str("s53"), "CALLEE");
  EXPECT_TRUE(wait_state(alice_, 11));
  EXPECT_EQ(caller.exit_status(), 0) << caller.errors() << proxy_.log();
}

}  // namespace
