// The login's client description, the challenge reply's cookie, the SIP
// domain choice and the masked proxy line.
#include <gtest/gtest.h>

#include "kcl/sys/system.h"
#include "kmsdk/login_headers.h"
#include "log_capture.h"

namespace {

// Checks the text of the headers sent at login, the SIP domain picked and the proxy line written
// to the log. The header tests fill a korvi_extension_helper from settings, then read it back by
// parameter or as an exported list. Exact strings are compared, so a change in order or
// punctuation fails here.
TEST(LoginHeaders, UserAgentParametersInOrder) {
  kmsdk::settings s;
  s.client_version = "ver-7";
  korvi_extension_helper headers;
  kmsdk::fill_user_agent(headers, s);
  std::string value;
  ASSERT_TRUE(headers.get_param(value, "K-User-Agent", ""));
  EXPECT_EQ(value, "intl=us; os-version=" + kcl::sys::get_machine_model() +
                       "; internet-connection=lan; cpu-speed=466; pstn-call-enable=true; appid=ver-7");
  // Profile 7 turns the connection from "lan" to "unknown". A second helper is used so nothing
  // from the first fill remains.
  s.profile = 7;
  s.pstn_call_enable = false;
  korvi_extension_helper other;
  kmsdk::fill_user_agent(other, s);
  std::string connection, pstn;
  other.get_param(connection, "K-User-Agent", "internet-connection");
  other.get_param(pstn, "K-User-Agent", "pstn-call-enable");
  EXPECT_EQ(connection, "unknown");
  EXPECT_EQ(pstn, "false");
}

TEST(LoginHeaders, ChallengeReplyCarriesTheCookieBeforeTheUserAgent) {
  kmsdk::settings s;
  korvi_extension_helper headers = kmsdk::challenge_reply_headers(s, "kk", "tt", 2, "cr");
  // The exported list keeps the order of the entries, which lookups by name would not show.
  tag_st_list list{};
  headers.export_list(list);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(kcl::to_view(list.entries[0].name), "K-Cookie");
  EXPECT_EQ(kcl::to_view(list.entries[0].value), "K=kk; T=tt; AT=2; CRUMB=cr");
  EXPECT_EQ(kcl::to_view(list.entries[1].name), "K-User-Agent");
}

TEST(LoginHeaders, AProxySelectsTheProxyDomainAndItsPasswordIsMasked) {
  kcltest::LogCapture log;
  kmsdk::settings s;
  s.sip_domain = "127.0.0.1";
  s.sip_domain_proxy = "127.0.0.2";
  EXPECT_EQ(kmsdk::signalling_sip_domain(s), "127.0.0.1");
  // Setting the type is what switches the choice of domain; with default settings the plain one
  // was returned above.
  s.proxy.type = 2;
  s.proxy.ip = "127.0.0.1";
  s.proxy.port = 1080;
  s.proxy.user = "me";
  s.proxy.password = "hunter2";
  EXPECT_EQ(kmsdk::signalling_sip_domain(s), "127.0.0.2");
  // log_proxy both returns the line and logs it, so the password is looked for in each.
  const std::string line = kmsdk::log_proxy(s.proxy);
  EXPECT_EQ(line, "proxy type=[2], proxy_ip=[127.0.0.1], proxy_port=[1080], proxy_user=[me], proxy_psw=[***]");
  EXPECT_FALSE(log.contains("hunter2"));
  EXPECT_TRUE(log.contains("proxy_psw=[***]"));
}

}  // namespace
