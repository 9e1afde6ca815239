// Whole calls between session peer programs over loopback: kamailio as the
// registrar, proxy and call server, stund for address discovery. Each party
// is a program of its own (own home, preferences and sound devices) that logs
// in through the system rig and reports as JSON lines. Real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "fnd/paths.h"
#include "kamailio_peer.h"
#include "peer_process.h"
#include "sipp_peer.h"
#include "stund_process.h"

namespace {

// A bound on a wait for a peer's event: it costs nothing when the event
// comes, and is generous for a loaded machine.
constexpr int kEventLimitMs = 60000;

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
    for (auto* p : {&alice_, &bob_, &carol_, &relay_}) p->stop();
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
    args.insert(args.end(), {"--sounds", (dir_ / "sounds").string(), "--codecs", "pcmu"});
    if (relay_port_ > 0)
      args.insert(args.end(), {"--relay-host", "127.0.0.1", "--relay-port", std::to_string(relay_port_)});
    if (force_relay) args.insert(args.end(), {"--force-relay", "1"});
    ASSERT_TRUE(peer.start(SESSION_PEER_PROGRAM, args, (dir_ / (user + ".log")).string()));
    auto login = peer.wait_event("login", kEventLimitMs);
    ASSERT_TRUE(login) << peer.log();
    ASSERT_EQ(login->str("ok"), "true") << peer.log() << proxy_.log();
  }

  struct call_options {
    bool force_relay = false;
  };
  void alice_calls_bob(const call_options& options);
  void conference_of_three();

  // The SDK log of the peer `user`.
  std::string sdk_log(const std::string& user) const {
    std::ifstream in(dir_ / user / "sdk_0.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The lines of `log` that report a component's active connection.
  static std::string active_connections(const std::string& log) {
    std::string out;
    for (size_t at = log.find("reporting active connection"); at != std::string::npos;
         at = log.find("reporting active connection", at + 1))
      out += log.substr(at, 160) + "\n";
    return out;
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
  peer_process alice_, bob_, carol_, relay_;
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
  auto tone = alice_.wait_event("tone", kEventLimitMs);
  ASSERT_TRUE(tone) << alice_.log();
  EXPECT_LT(tone->num("total_dbfs"), -90.0);
  alice_.send("quit");
  EXPECT_TRUE(alice_.wait_event("bye", kEventLimitMs)) << alice_.log();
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
  auto incoming = alice_.wait_event("incoming", kEventLimitMs);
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
  auto stats = alice_.wait_event("stats", kEventLimitMs);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->str("s53"), "CALLEE");
  EXPECT_TRUE(wait_state(alice_, 11));
  EXPECT_EQ(caller.exit_status(), 0) << caller.errors() << proxy_.log();
}

// The outgoing half against a telephony callee (sipp registered as bob):
// its early media carries the call's billing and a forwarding, which reach
// alice as her billing (150 s at 0.021: 2 minutes, 21 per thousand, expiry
// 3600) and forwarding (to carol) reports; alice hangs up.
TEST_F(CallsEndToEnd, BillingAndForwardingFromTheCalleesEarlyMedia) {
  if (!sttest::SippPeer::installed()) GTEST_SKIP() << "sipp is not installed";
  ASSERT_NO_FATAL_FAILURE(start_peer(alice_, "alice", "tone:1000"));
  testfakes::HeldPort held_bob_port(testfakes::PortKind::Tcp);  // until bob's sipp listens
  const uint16_t bob_port = held_bob_port.port();
  sttest::SippPeer bob_reg;
  sttest::SippPeer::Options reg;
  reg.remote = "127.0.0.1:" + std::to_string(proxy_.port());
  reg.extra = {"-key", "contact_port", std::to_string(bob_port)};
  ASSERT_TRUE(bob_reg.start(sip_scenario("callee_registers.xml"), reg));
  ASSERT_EQ(bob_reg.exit_status(), 0) << bob_reg.errors() << proxy_.log();
  sttest::SippPeer bob;
  sttest::SippPeer::Options callee;
  callee.port = bob_port;
  ASSERT_TRUE(bob.start(sip_scenario("callee_bills_and_forwards.xml"), callee));

  alice_.send("call bob");
  auto billing = alice_.wait_event("billing", kEventLimitMs);
  ASSERT_TRUE(billing) << sdk_log("alice") << proxy_.log();
  EXPECT_EQ(billing->num("minutes"), 2);
  EXPECT_EQ(billing->num("rate_x1000"), 21);
  EXPECT_EQ(billing->num("expiry"), 3600);
  EXPECT_EQ(billing->num("has_rate"), 1);
  auto forward = alice_.wait_event("forward", kEventLimitMs);
  ASSERT_TRUE(forward) << sdk_log("alice");
  EXPECT_EQ(forward->str("dest"), "carol");
  ASSERT_TRUE(wait_state(alice_, 5)) << sdk_log("alice");
  alice_.send("hangup");
  ASSERT_TRUE(wait_state(alice_, 10)) << sdk_log("alice");
  EXPECT_EQ(bob.exit_status(), 0) << bob.errors() << proxy_.log();
}

// The measured sound of `peer`'s render over `ms` at `hz`: how far the tone
// stands over everything else, and its level.
struct heard_tone {
  double over_rest = -999;
  double level = -999;
};
heard_tone measure(peer_process& peer, int ms, int hz) {
  peer.send("measure " + std::to_string(ms) + " " + std::to_string(hz));
  auto r = peer.wait_for(
      [hz](const peerjson::object& o) { return o.str("event") == "tone" && static_cast<int>(o.num("hz")) == hz; },
      ms + 5000);
  if (!r) return {};
  return {r->num("tone_dbfs") - r->num("rest_dbfs"), r->num("tone_dbfs")};
}

// The best of half-second probes of `hz` at `peer` until one hears it 20 dB
// over the rest (at most `timeout_ms`).
heard_tone best_probe(peer_process& peer, int hz, int timeout_ms = 8000) {
  heard_tone best;
  for (int waited = 0; waited < timeout_ms && best.over_rest <= 20.0; waited += 500) {
    const heard_tone probe = measure(peer, 500, hz);
    if (probe.over_rest > best.over_rest) best = probe;
  }
  return best;
}

// How `hz` stands at `peer` over a steady sound: after a first half-second
// (the sound starting) is let go, `probes` half-second probes in a row, and
// the median of them, so that neither one clean window among gaps nor one
// gap in a clean sound decides.
heard_tone steady_median(peer_process& peer, int hz, int probes = 7) {
  measure(peer, 500, hz);
  std::vector<heard_tone> heard;
  for (int i = 0; i < probes; ++i) heard.push_back(measure(peer, 500, hz));
  std::sort(heard.begin(), heard.end(), [](const heard_tone& a, const heard_tone& b) { return a.over_rest < b.over_rest; });
  return heard[heard.size() / 2];
}

// `talker`'s tone `hz` at `listener` while the listener is quiet (judged as
// best_probe does); both talk again afterwards.
heard_tone heard_while_listening(peer_process& talker, peer_process& listener, int hz) {
  talker.send("talk");
  listener.send("quiet");
  const heard_tone heard = best_probe(listener, hz);
  listener.send("talk");
  return heard;
}

bool has_info(peer_process& peer, int code, int timeout_ms) {
  return peer
      .wait_for([code](const peerjson::object& o) { return o.str("event") == "info" && o.num("code") == code; },
                timeout_ms)
      .has_value();
}

// The requests and replies the proxy logged, in order, for the INVITE
// dialogs: "INVITE <callid>", "allocation <callid>", "ACK <callid>",
// "180 <callid>"...
std::vector<std::string> wire(const std::string& log) {
  std::vector<std::string> out;
  static const std::regex line("(request (INVITE|ACK|BYE|CANCEL) \\S+ cseq=\\d+ callid=(\\S+))|"
                               "(allocation (\\S+) tokens)|(reply (\\d+) (INVITE|BYE) callid=(\\S+))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (m[1].matched) out.push_back(m[2].str() + " " + m[3].str());
    if (m[4].matched) out.push_back("401 " + m[5].str());
    if (m[6].matched) out.push_back(m[7].str() + " " + m[8].str() + " " + m[9].str());
  }
  return out;
}

// alice (1 kHz) calls bob (600 Hz): the ring-back while bob rings, each
// hears the other, alice holds and resumes, alice hangs up.
void CallsEndToEnd::alice_calls_bob(const call_options& options) {
  const bool force_relay = options.force_relay;
  ASSERT_NO_FATAL_FAILURE(start_peer(alice_, "alice", "talk:1000", force_relay));
  ASSERT_NO_FATAL_FAILURE(start_peer(bob_, "bob", "talk:600", force_relay));

  alice_.send("call bob");
  ASSERT_TRUE(wait_state(alice_, 1)) << alice_.log();
  ASSERT_TRUE(wait_state(alice_, 2)) << alice_.log() << proxy_.log();
  auto incoming = bob_.wait_event("incoming", kEventLimitMs);
  ASSERT_TRUE(incoming) << bob_.log() << proxy_.log();
  EXPECT_EQ(incoming->str("from"), "alice");

  bob_.send("ring");
  ASSERT_TRUE(wait_state(bob_, 3)) << bob_.log();
  ASSERT_TRUE(wait_state(alice_, 4)) << alice_.log();
  // Judged over its steady part: a starved real-time playout can leave a
  // gap in one window, but a ring-back that plays stands clear in most of
  // them (one clean window among silent ones is no ring-back).
  const heard_tone ringback = steady_median(alice_, 425);
  EXPECT_GT(ringback.over_rest, 20.0) << "ring-back at alice";

  bob_.send("accept");
  ASSERT_TRUE(wait_state(bob_, 5)) << sdk_log("bob");
  ASSERT_TRUE(wait_state(bob_, 6)) << bob_.log();
  ASSERT_TRUE(wait_state(alice_, 5)) << alice_.log();
  ASSERT_TRUE(wait_state(alice_, 6)) << alice_.log();
  // Each direction is judged while the other party listens: the mobile echo
  // control, which this platform's 466 MHz always switches on, takes a
  // near-end tone that never pauses under a far-end tone that never pauses
  // for echo and cuts it (permanent double talk; speech pauses).
  const heard_tone at_bob = heard_while_listening(alice_, bob_, 1000);
  const heard_tone at_alice = heard_while_listening(bob_, alice_, 600);
  EXPECT_GT(at_bob.over_rest, 20.0) << "alice's tone at bob";
  EXPECT_GT(at_alice.over_rest, 20.0) << "bob's tone at alice";
  if (force_relay) {
    // Both sides' RTP runs over the relay (channel code 3 or 4, relay over
    // UDP or TCP), each side with a relay session of its own.
    for (const char* user : {"alice", "bob"}) {
      const std::string log = sdk_log(user);
      EXPECT_NE(log.find("allocate relay=1"), std::string::npos) << user;
      EXPECT_EQ(log.find("connlist has 0 entries"), std::string::npos) << user;
      static const std::regex relayed("reporting active connection information comp=1\\s+channel=[34]\\s");
      EXPECT_TRUE(std::regex_search(log, relayed)) << user << "\n" << active_connections(log);
    }
  }

  alice_.send("hold");
  ASSERT_TRUE(wait_state(alice_, 7)) << alice_.log();
  EXPECT_TRUE(has_info(bob_, 1, 10000)) << bob_.log();
  measure(bob_, 300, 1000);
  const heard_tone held = measure(bob_, 1000, 1000);
  EXPECT_LT(held.level, at_bob.level - 40.0) << "alice's tone while held";

  alice_.send("resume");
  ASSERT_TRUE(wait_state(alice_, 5)) << alice_.log();
  ASSERT_TRUE(wait_state(alice_, 6)) << alice_.log();
  const heard_tone resumed = heard_while_listening(alice_, bob_, 1000);
  EXPECT_GT(resumed.over_rest, 20.0) << "alice's tone back at bob";

  alice_.send("hangup");
  auto alice_end = wait_state(alice_, 10);
  auto bob_end = wait_state(bob_, 10);
  ASSERT_TRUE(alice_end) << sdk_log("alice");
  ASSERT_TRUE(bob_end) << bob_.log();
  EXPECT_EQ(alice_end->num("end_reason"), 3);
  EXPECT_EQ(bob_end->num("end_reason"), 4);
  auto alice_stats = alice_.wait_event("stats", kEventLimitMs);
  auto bob_stats = bob_.wait_event("stats", kEventLimitMs);
  ASSERT_TRUE(alice_stats && bob_stats);
  EXPECT_EQ(alice_stats->str("s53"), "CALLER");
  EXPECT_EQ(bob_stats->str("s53"), "CALLEE");
  EXPECT_EQ(alice_stats->str("s51"), "PC2PC");
  EXPECT_TRUE(wait_state(alice_, 11));
  EXPECT_TRUE(wait_state(bob_, 11));

  // On the wire: the allocation's INVITE, its 401 and ACK, then the call's
  // INVITE, its answers and ACK, and at the end the BYE.
  const std::vector<std::string> seen = wire(proxy_.log());
  std::vector<std::string> kinds;
  for (const auto& w : seen) kinds.push_back(w.substr(0, w.find(' ')));
  const std::vector<std::string> start(kinds.begin(), kinds.begin() + std::min<size_t>(kinds.size(), 6));
  EXPECT_EQ(start, (std::vector<std::string>{"INVITE", "401", "ACK", "INVITE", "100", "180"})) << proxy_.log();
  auto at = [&](const std::string& k) { return std::find(kinds.begin(), kinds.end(), k) - kinds.begin(); };
  EXPECT_LT(at("180"), at("200"));
  EXPECT_LT(at("200"), at("BYE"));
}

TEST_F(CallsEndToEnd, AliceCallsBobHoldsResumesAndHangsUp) { alice_calls_bob({}); }

// The same call with every stream through the relay, which forwards both
// ways: with "CsForceRelay" 1 each stream's only channel is the relay, so
// the callee holds a relay session of its own as the caller does. The relay
// port the streams use is the rotation port from "CsTurnPortStr", which the
// peer sets to the relay's port.
TEST_F(CallsEndToEnd, AliceCallsBobThroughTheRelay) {
  ASSERT_NO_FATAL_FAILURE(start_relay());
  alice_calls_bob({.force_relay = true});
}

// alice (400 Hz) starts a conference calling bob (700 Hz); carol (1100 Hz)
// calls "alice*<id>" and joins it without alice being asked; every render
// hears the other two; bob's hang-up ends the conference and carol's call.
void CallsEndToEnd::conference_of_three() {
  ASSERT_NO_FATAL_FAILURE(start_peer(alice_, "alice", "talk:400"));
  ASSERT_NO_FATAL_FAILURE(start_peer(bob_, "bob", "talk:700"));
  ASSERT_NO_FATAL_FAILURE(start_peer(carol_, "carol", "talk:1100"));

  alice_.send("conference bob");
  auto started = alice_.wait_event("conference", kEventLimitMs);
  ASSERT_TRUE(started) << alice_.log();
  const std::string id = started->str("id");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(bob_.wait_event("incoming", kEventLimitMs)) << sdk_log("bob") << proxy_.log();
  bob_.send("ring");
  bob_.send("accept");
  ASSERT_TRUE(wait_state(bob_, 6)) << sdk_log("bob");
  ASSERT_TRUE(wait_state(alice_, 6)) << sdk_log("alice");

  carol_.send("call alice*" + id);
  ASSERT_TRUE(wait_state(carol_, 6)) << sdk_log("carol") << sdk_log("alice") << proxy_.log();
  EXPECT_NE(proxy_.log().find("to alice conf-id=" + id), std::string::npos);
  EXPECT_FALSE(alice_.wait_event("incoming", 1000)) << "alice is not asked";

  // Each hears the other two: each party talks in turn while the other two
  // listen (see alice_calls_bob on double talk), and both listeners hear it
  // 20 dB over the rest.
  struct party {
    peer_process* peer;
    int hz;
    const char* name;
  };
  const party parties[] = {{&alice_, 400, "alice"}, {&bob_, 700, "bob"}, {&carol_, 1100, "carol"}};
  for (const auto& talker : parties) {
    for (const auto& p : parties)
      p.peer->send(p.peer == talker.peer ? "talk" : "quiet");
    for (const auto& listener : parties) {
      if (listener.peer == talker.peer) continue;
      EXPECT_GT(best_probe(*listener.peer, talker.hz).over_rest, 20.0)
          << talker.name << " at " << listener.name;
    }
  }
  for (const auto& p : parties) p.peer->send("talk");

  bob_.send("hangup");
  auto bob_end = wait_state(bob_, 10);
  auto alice_end = wait_state(alice_, 10);
  auto carol_end = wait_state(carol_, 10);
  ASSERT_TRUE(bob_end) << sdk_log("bob");
  ASSERT_TRUE(alice_end) << sdk_log("alice");
  ASSERT_TRUE(carol_end) << sdk_log("carol");
  EXPECT_EQ(alice_end->num("end_kind"), 4);
  EXPECT_EQ(carol_end->num("end_kind"), 4);
  EXPECT_TRUE(wait_state(carol_, 11));
}

TEST_F(CallsEndToEnd, ConferenceOfThreeEveryoneHearsTheOtherTwo) { conference_of_three(); }

}  // namespace
