// End to end through kamailio on loopback: alice logs in over the real
// signalling service (two host names looked up, a closed port tried first),
// answers the challenge, keeps the registration alive with INFOs on the
// manual clock, logs out and in again, subscribes to "billing" at a sipp
// notifier, and loses the connection when kamailio stops.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "kamailio_peer.h"
#include "kcl/callstat.h"
#include "kcl/settings.h"
#include "net_clock.h"
#include "reg_rig.h"
#include "sipp_peer.h"
#include "st_acctinfo/st_acctinfo.h"
#include "st_protocol/st_protocol.h"

namespace {

using sttest::KamailioPeer;
using sttest::SippPeer;

std::string scenario(const char* name) {
  std::ifstream in(testsupport::sourcePath(std::string("tests/integration/sip/") + name));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

tag_pod_string pod(const std::string& s) { return {static_cast<uint32_t>(s.size()), s.c_str()}; }

struct Owner {
  std::vector<regtest::Report> reports;
  // Filled on the account-information service's thread; read through acct_seen().
  std::mutex acct_mutex;
  std::vector<std::pair<int, std::string>> acct;  // code, "billing+xml"
  std::vector<std::pair<int, std::string>> acct_seen() {
    std::lock_guard lock(acct_mutex);
    return acct;
  }
  static void on_reg(int code, void* data, void* ctx) {
    static_cast<Owner*>(ctx)->reports.push_back(regtest::Rig::make_report(code, data));
  }
  static void on_acct(int code, void* data, void* ctx) {
    std::string body;
    if (code == 0) {
      const auto* p = static_cast<st_custom_params*>(data);
      for (uint32_t i = 0; i < p->contents.count; ++i) {
        if (st_protocol::text_of(p->contents.entries[i].name) == "billing+xml") {
          body = st_protocol::text_of(p->contents.entries[i].value);
        }
      }
    }
    auto* self = static_cast<Owner*>(ctx);
    std::lock_guard lock(self->acct_mutex);
    self->acct.emplace_back(code, body);
  }
};

// Request lines kamailio logged for `method`: (cseq, callid).
std::vector<std::pair<int, std::string>> logged(const KamailioPeer& proxy, const std::string& method) {
  std::vector<std::pair<int, std::string>> out;
  std::istringstream in(proxy.log());
  std::string line;
  const std::regex pattern("request " + method + " \\S+ cseq=(\\d+) callid=(\\S+)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, pattern)) out.emplace_back(std::stoi(m[1]), m[2]);
  }
  return out;
}

TEST(RegEndToEnd, LoginKeepAliveLogoutAndLostConnection) {
  if (!KamailioPeer::installed() || !SippPeer::installed()) GTEST_SKIP() << "kamailio or sipp is not installed";
  // Held from the proxy's start until the notifier listens on it.
  testfakes::HeldPort held_notifier_port(testfakes::PortKind::Tcp);
  const uint16_t notifier_port = held_notifier_port.port();
  KamailioPeer proxy;
  ASSERT_TRUE(proxy.start("sip:127.0.0.1:" + std::to_string(notifier_port) + ";transport=tcp"));
  // Bound and never listened on: connections to it are refused.
  testfakes::HeldPort held_closed(testfakes::PortKind::Tcp);
  const uint16_t closed = held_closed.port();

  kcltest::LogCapture log;
  fakes::NetClock clock;
  regtest::clear_managed_settings();
  kcl::preferences::set("CsServerPortStr", fnd::Value(std::to_string(closed) + "," + std::to_string(proxy.port())));
  kcl::preferences::set("CsServerPrefPort", fnd::Value(static_cast<int>(closed)));
  kcl::preferences::set("LoginPinholeDuration", fnd::Value(240));

  tag_service_handle* callstat = callstat_create();
  tag_st_protocol_create_info pinfo;
  pinfo.thread = 1;
  const std::string domain = "localhost, 127.0.0.1";
  pinfo.sip_domain = pod(domain);
  pinfo.callstat = callstat;
  tag_service_handle* protocol = st_protocol_create(&pinfo);
  ASSERT_NE(protocol, nullptr);
  st_protocol_start(protocol);

  Owner owner;
  tag_st_reg_create_info info;
  info.thread = 0;
  info.protocol = protocol;
  info.callstat = callstat;
  tag_service_handle* reg = st_reg_create(&info);
  ASSERT_NE(reg, nullptr);
  ASSERT_NE(st_reg_register_callback(reg, &Owner::on_reg, &owner), nullptr);
  st_reg_start(reg);

  auto wait_for = [&](size_t n) {
    for (int i = 0; i < 1000 && owner.reports.size() < n; ++i) {
      clock.advance(10);  // the connection engine's connect runs from a 10 ms timer
      fnd::RunLoop::main().runFor(fnd::Ms(10));
    }
    return owner.reports.size() >= n;
  };
  auto codes = [&] {
    std::vector<int> out;
    for (const auto& r : owner.reports) out.push_back(r.code);
    return out;
  };
  const std::string agent_name = "K-User-Agent", agent = "messenger-test/1.0";
  const std::string cookie_name = "K-Cookie", cookie = "Y=v=1&n=abc";
  tag_st_pair login_headers[1] = {{pod(agent_name), pod(agent)}};
  auto login = [&] {
    st_reg_login_info l;
    const static std::string user = "alice";
    l.user = pod(user);
    l.alias = pod(user);
    const static std::string password = "secret";
    l.password = pod(password);
    l.custom.headers = {1, sizeof(tag_st_pair), login_headers};
    st_reg_login(reg, &l);
  };
  auto answer_challenge = [&] {
    tag_st_pair answer[2] = {{pod(agent_name), pod(agent)}, {pod(cookie_name), pod(cookie)}};
    st_auth_response auth;
    auth.headers = {2, sizeof(tag_st_pair), answer};
    st_reg_auth_response(reg, &auth);
  };

  // Login: the closed port is refused, the next port is challenged, then accepted.
  login();
  ASSERT_TRUE(wait_for(1)) << proxy.log() << log.text().substr(log.text().size() > 20000 ? log.text().size() - 20000 : 0);
  ASSERT_EQ(codes(), std::vector<int>{3});
  answer_challenge();
  ASSERT_TRUE(wait_for(2)) << proxy.log();
  ASSERT_EQ(codes(), (std::vector<int>{3, 1}));
  EXPECT_EQ(owner.reports[1].port, proxy.port());
  EXPECT_EQ(log.count("st_protocol_register_connection_fail"), 1);  // the closed port, refused

  // Account information on the same signalling service.
  {
    SippPeer notifier;
    SippPeer::Options o;
    o.port = notifier_port;
    ASSERT_TRUE(notifier.start(scenario("notifier_sends_billing.xml"), o));
    tag_st_acctinfo_create_info ainfo;
    ainfo.thread = 1;
    ainfo.protocol = protocol;
    tag_service_handle* acct = st_acctinfo_create(&ainfo);
    ASSERT_NE(acct, nullptr);
    ASSERT_NE(st_acctinfo_register_callback(acct, &Owner::on_acct, &owner), nullptr);
    st_acctinfo_start(acct);
    for (int i = 0; i < 1000 && owner.acct_seen().empty(); ++i) {
      clock.settle();
      fnd::RunLoop::main().runFor(fnd::Ms(10));
    }
    const auto seen = owner.acct_seen();
    ASSERT_EQ(seen.size(), 1u) << proxy.log();
    EXPECT_EQ(seen[0].first, 0);
    EXPECT_EQ(seen[0].second, "<billing><balance>5</balance></billing>");
    std::thread stopper([&] { st_acctinfo_stop(acct); });
    // Answered by code 11, or ended after 500 ms without one.
    for (int i = 0; i < 50; ++i) {
      clock.advance(100);
      fnd::RunLoop::main().runFor(fnd::Ms(10));
    }
    stopper.join();
    EXPECT_TRUE(log.contains("st_protocol_unsubscribe_ok"));  // confirmed by code 11
    EXPECT_EQ(owner.acct_seen().size(), 1u);
    st_acctinfo_destroy(acct);
  }

  // Keep-alives every stored 240 s and the refresh at 1800 s, as INFOs of one dialog.
  // The clock moves on only once kamailio's answer to every INFO so far has
  // been taken in: a jump while one is in flight would time it out.
  const size_t infos_before = logged(proxy, "INFO").size();
  const size_t answered_before = static_cast<size_t>(log.count("INFO response success"));
  for (int step = 1; step <= 8; ++step) {
    clock.advance(240'000);
    const size_t want = infos_before + step + (step * 240 >= 1800 ? 1 : 0);
    auto answered = [&] { return static_cast<size_t>(log.count("INFO response success")) - answered_before; };
    for (int i = 0; i < 500 && (logged(proxy, "INFO").size() < want || answered() < want - infos_before); ++i) {
      clock.settle();
      fnd::RunLoop::main().runFor(fnd::Ms(10));
    }
  }
  const auto infos = logged(proxy, "INFO");
  ASSERT_EQ(infos.size(), infos_before + 9) << proxy.log();
  for (size_t i = infos_before + 1; i < infos.size(); ++i) {
    EXPECT_EQ(infos[i].second, infos[infos_before].second);
    EXPECT_EQ(infos[i].first, infos[i - 1].first + 1);
  }

  // Logout: kamailio challenges the unregistering REGISTER as it does the
  // login; the owner answers within the logout's 500 ms (the clock stands
  // still meanwhile) and the unregister resent with credentials is confirmed.
  const size_t registers_before = logged(proxy, "REGISTER").size();
  st_reg_logout(reg);
  auto settle_for = [&](size_t n) {
    for (int i = 0; i < 300 && owner.reports.size() < n; ++i) {
      clock.settle();
      fnd::RunLoop::main().runFor(fnd::Ms(10));
    }
    return owner.reports.size() >= n;
  };
  ASSERT_TRUE(settle_for(3)) << proxy.log();
  ASSERT_EQ(owner.reports[2].code, 3) << proxy.log();
  answer_challenge();
  ASSERT_TRUE(settle_for(4)) << proxy.log();
  EXPECT_EQ(owner.reports[3].code, 5) << proxy.log();
  const auto registers = logged(proxy, "REGISTER");
  ASSERT_EQ(registers.size(), registers_before + 2) << proxy.log();
  EXPECT_EQ(registers.back().second, registers[registers_before].second);  // one Call-ID
  EXPECT_EQ(registers.back().first, registers[registers_before].first + 1);
  login();
  ASSERT_TRUE(wait_for(5)) << proxy.log();
  if (owner.reports[4].code == 3) {
    answer_challenge();
    ASSERT_TRUE(wait_for(6)) << proxy.log();
  }
  ASSERT_EQ(owner.reports.back().code, 1);

  // kamailio goes away: network error 0, the lifetime statistic, the stored pinhole forgotten.
  clock.advance(60'000);
  fnd::RunLoop::main().runFor(fnd::Ms(10));
  const size_t before_loss = owner.reports.size();
  proxy.stop();
  ASSERT_TRUE(wait_for(before_loss + 1));
  EXPECT_EQ(owner.reports.back().code, 4);
  EXPECT_EQ(owner.reports.back().value, 0);

  kcl::string lifetime;
  callstat_getstat(callstat, 14, lifetime);
  EXPECT_FALSE(lifetime.empty());
  EXPECT_FALSE(kcl::preferences::object("LoginPinholeDuration").has_value());

  st_reg_stop(reg);
  st_reg_destroy(reg);
  st_protocol_stop(protocol);
  st_protocol_destroy(protocol);
  callstat_destroy(callstat);
  regtest::clear_managed_settings();
}

}  // namespace
