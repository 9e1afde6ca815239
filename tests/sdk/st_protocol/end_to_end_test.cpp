// A REGISTER built by the SIP layer goes through the run loop, the transport
// and the connection engine to a scripted sipp registrar: directly and
// through danted (SOCKS4), microsocks (SOCKS5 with password) and tinyproxy
// (HTTP CONNECT). A recording utility in the registration slot answers a
// challenge with the layer's digest and records what comes back.
#include <gtest/gtest.h>

#include "proxy_daemon.h"
#include "sip/digest.h"
#include "sip_samples.h"
#include "source_tree.h"
#include "support/service_fixture.h"
#include "support/sipp_peer.h"
#include "support/scenario.h"

namespace {

using sttest::ServiceFixture;
using sttest::SippPeer;

// Registers alice at the login's server and answers one digest challenge.
class RegisteringUtility : public st_protocol_rsip_reg_utl {
 public:
  // The journal is held by reference and belongs to the fixture, which must outlive this utility.
  RegisteringUtility(st_protocol::service* s, sttest::Journal& j) : st_protocol_rsip_reg_utl(s->runloop(), s), journal_(j) {}

  // Hands the login to the run loop before the first send, then builds the REGISTER by hand. The
  // request is kept in stored_ because a challenge is answered by sending the same message again
  // with changes.
  void reg(tag_service_handle*, st_protocol::login_info login, rmp::custom_params) override {
    runloop_->start(login);
    std::string host = login.server_address + ":" + std::to_string(login.server_port);
    sip::RequestSpec spec;
    spec.method = "REGISTER";
    spec.request_uri = "sip:" + host + ";transport=tcp";
    spec.from = "<sip:" + login.user + "@" + host + ">";
    spec.to = "<sip:" + login.user + "@" + host + ";transport=tcp>";
    spec.contact = "<sip:" + login.user + "@127.0.0.1:5061;transport=tcp>";
    stored_ = sip::make_request(spec);
    stored_.set_expires(3600);
    stored_.set_user_agent("Korvi Voice,2.0");
    runloop_->send(stored_);
  }

  // Handles each answer to the REGISTER. A 401 with a challenge leads to one more send, and the
  // next answer comes back through this same method; other statuses are written to the journal and
  // end the exchange.
  void process_cb(sip::Message msg, kcl::sf::service*) override {
    thread = std::this_thread::get_id();
    if (msg.status() == 401) {
      auto challenge = sip::digest_challenge(msg);
      // Still adds an entry, so a test waiting on the journal wakes up and fails with a readable
      // text.
      if (!challenge) return journal_.add("401 without challenge");
      // The retry is a new transaction: it needs a higher CSeq and a new Via branch, or the
      // registrar could take it for a retransmission of the first request. The Call-ID stays the
      // same.
      stored_.bump_cseq();
      stored_.new_branch();
      sip::add_authorization(stored_, *challenge, "alice", "secret");
      journal_.add("401");
      runloop_->send(stored_);
      return;
    }
    journal_.add(std::to_string(msg.status()) + " K-Ping-Expires=" + msg.header("K-Ping-Expires").value_or("none"));
  }

  // The thread that last ran process_cb; register_once compares it with the machine thread.
  std::thread::id thread;

 private:
  sttest::Journal& journal_;
  sip::Message stored_;
};

// Holds plain copies, so a test can check them after the fixture and its service are gone.
struct Outcome {
  std::vector<std::string> journal;
  std::vector<int> codes;
  bool on_machine_thread = false;
  std::optional<int> sipp_status;
  std::string sipp_errors;
};

// One registration against `peer` through the given proxy settings.
Outcome register_once(SippPeer& peer, int proxy_type, uint16_t proxy_port, const std::string& user,
                  const std::string& password, size_t expected_entries) {
  Outcome run;
  ServiceFixture f(proxy_type, false, "127.0.0.1", proxy_port, user, password);
  auto* svc = f.service();
  // The service takes ownership of the utility, so a raw pointer is kept to read its thread later;
  // it may be used only while f is alive.
  auto utility = std::make_unique<RegisteringUtility>(svc, f.rec.journal);
  RegisteringUtility* u = utility.get();
  svc->replace_utilities(std::move(utility), nullptr, nullptr);
  static const char* kAlice = "alice";
  static const char* kLoopback = "127.0.0.1";
  st_login_info login;
  login.user = {5, kAlice};
  login.server_address = {9, kLoopback};
  login.server_port = peer.port();
  EXPECT_TRUE(st_protocol_register(f.handle, &login, nullptr));
  f.rec.journal.wait_for(expected_entries);
  // With no journal entry to expect, the status callback is the only sign that the attempt has
  // ended.
  if (expected_entries == 0) f.cbs.wait_for(1);
  std::thread::id machine;
  // Runs a task on the machine thread to learn its id, after the wait above, so the answer has
  // been handled by then.
  f.on_machine([&machine] { machine = std::this_thread::get_id(); });
  run.journal = f.rec.journal.snapshot();
  run.codes = f.cbs.snapshot();
  // An empty journal means process_cb never ran and its thread id was never set, so that case
  // counts as false.
  run.on_machine_thread = !run.journal.empty() && u->thread == machine;
  run.sipp_status = peer.exit_status();
  run.sipp_errors = peer.errors();
  return run;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running at all.
    if (!SippPeer::installed()) GTEST_SKIP() << "sipp is not installed";
  }
};

TEST_F(EndToEnd, RegisterDirectly) {
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("registrar_accepts.xml")));
  Outcome run = register_once(peer, 0, 0, "", "", 1);
  EXPECT_EQ(run.journal, (std::vector<std::string>{"200 K-Ping-Expires=1800"}));
  EXPECT_TRUE(run.on_machine_thread);
  EXPECT_EQ(run.sipp_status, 0) << run.sipp_errors;
}

TEST_F(EndToEnd, RegisterThroughEachProxy) {
  struct Case {
    const char* name;
    // A function rather than a running daemon, so each proxy is created only when its case comes
    // up.
    std::function<std::unique_ptr<p2ptest::ProxyDaemon>()> daemon;
    int type;
    const char* user;
    const char* password;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"danted SOCKS4", [] { return p2ptest::danted(1); }, 1, "", "", "socks_v4"},
      {"microsocks SOCKS5", [] { return p2ptest::microsocks(); }, 2, "alice", "secret", "socks_v5"},
      {"tinyproxy CONNECT", [] { return p2ptest::tinyproxy(false); }, 3, "", "", "https"},
  };
  for (const auto& c : cases) {
    auto proxy = c.daemon();
    if (!proxy->start()) {
      // A proxy that can't start fails the test but does not stop the remaining cases.
      ADD_FAILURE() << c.name << ": " << proxy->why();
      continue;
    }
    std::string text = scenario("registrar_checks_proxy_info.xml");
    // The dots are escaped because the scenario matches this text as a regular expression. With
    // danted on port 1080 it reads "addr=127\.0\.0\.1:1080; type=socks_v4".
    std::string expected = "addr=127\\.0\\.0\\.1:" + std::to_string(proxy->port()) + "; type=" + c.kind;
    // 12 is the length of "{PROXY_INFO}", braces included; it must change along with the
    // placeholder.
    text.replace(text.find("{PROXY_INFO}"), 12, expected);
    SippPeer peer;
    ASSERT_TRUE(peer.start(text)) << c.name << peer.log();
    Outcome run = register_once(peer, c.type, proxy->port(), c.user, c.password, 1);
    EXPECT_EQ(run.journal, (std::vector<std::string>{"200 K-Ping-Expires=1800"})) << c.name;
    EXPECT_TRUE(run.on_machine_thread) << c.name;
    EXPECT_EQ(run.sipp_status, 0) << c.name << " " << run.sipp_errors;
  }
}

TEST_F(EndToEnd, ChallengeAnsweredWithTheLayersDigest) {
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("registrar_challenges.xml")));
  // Two entries are awaited, the 401 and the final answer; waiting for one would take the snapshot
  // too early.
  Outcome run = register_once(peer, 0, 0, "", "", 2);
  EXPECT_EQ(run.journal, (std::vector<std::string>{"401", "200 K-Ping-Expires=1800"}));
  EXPECT_EQ(run.sipp_status, 0) << run.sipp_errors;
}

TEST_F(EndToEnd, ServerClosingTheConnectionGivesCodeThree) {
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("registrar_hangs_up.xml")));
  // Zero entries makes register_once wait for the status callback, since no SIP answer will
  // arrive.
  Outcome run = register_once(peer, 0, 0, "", "", 0);
  EXPECT_TRUE(run.journal.empty());
  EXPECT_EQ(run.codes, (std::vector<int>{st_protocol_register_connection_fail}));
}

}  // namespace
