// The client description headers of the login and the challenge reply.
#include "kmsdk/login_headers.h"

#include <cstdio>

#include "kcl/log.h"
#include "kcl/settings.h"
#include "kcl/sys/system.h"

namespace kmsdk {

// Puts every value into the one K-User-Agent header, told apart by parameter name.
void fill_user_agent(korvi_extension_helper& headers, const settings& s) {
  static constexpr const char* kHeader = "K-User-Agent";
  headers.set_param(kcl::get_locale(), kHeader, "intl");
  headers.set_param(kcl::sys::get_machine_model(), kHeader, "os-version");
  headers.set_param(connection_type_name(s), kHeader, "internet-connection");
  headers.set_param(kcl::sys::get_cpu_speed(), kHeader, "cpu-speed");
  headers.set_param(s.pstn_call_enable ? "true" : "false", kHeader, "pstn-call-enable");
  headers.set_param(s.client_version, kHeader, "appid");
}

korvi_extension_helper challenge_reply_headers(const settings& s, const std::string& k_cookie,
                                               const std::string& t_cookie, int at, const std::string& crumb) {
  korvi_extension_helper headers;
  fill_user_agent(headers, s);
  // With cookies "a" and "b", at 1 and crumb "c", the value is "K=a; T=b; AT=1; CRUMB=c".
  headers.set_param("K=" + k_cookie + "; T=" + t_cookie + "; AT=" + std::to_string(at) + "; CRUMB=" + crumb,
                    "K-Cookie", "");
  return headers;
}

// Any proxy type other than 0 selects the proxy domain. The result refers into the settings, so it
// must not be kept longer than they are.
const std::string& signalling_sip_domain(const settings& s) {
  return s.proxy.type != 0 ? s.sip_domain_proxy : s.sip_domain;
}

// The fixed mask hides the length as well, while an empty result still shows in the log that no
// password was set.
std::string masked_secret(const std::string& secret) { return secret.empty() ? std::string() : "***"; }

std::string log_proxy(const proxy_info& proxy) {
  char line[512];
  // A longer line is cut to 511 characters, and the caller gets the same cut text that is logged.
  std::snprintf(line, sizeof line, "proxy type=[%d], proxy_ip=[%s], proxy_port=[%d], proxy_user=[%s], proxy_psw=[%s]",
                proxy.type, proxy.ip.c_str(), proxy.port, proxy.user.c_str(), masked_secret(proxy.password).c_str());
  // The line holds configured text, so it goes in as an argument; used as the format, a percent
  // sign in it would be interpreted.
  kcl_log_info("kmsdk", "kmsdk::system::system()", "%s", line);
  return line;
}

}  // namespace kmsdk
