// What the SDK system tells the servers about this client when it logs in:
// the "K-User-Agent" description, the "K-Cookie" of a challenge reply, the
// SIP domain it signals in, and its proxy log line (password masked).
#pragma once

#include <string>

#include "kcl/extension_helper.h"
#include "kmsdk/settings.h"

namespace kmsdk {

// "K-User-Agent": intl, os-version, internet-connection, cpu-speed,
// pstn-call-enable and appid, in that order, joined by "; ".
void fill_user_agent(korvi_extension_helper& headers, const settings& s);

// The challenge reply's header set: "K-Cookie" "K=...; T=...; AT=n; CRUMB=..."
// and "K-User-Agent" (the cookie comes first when the set is exported).
korvi_extension_helper challenge_reply_headers(const settings& s, const std::string& k_cookie,
                                               const std::string& t_cookie, int at, const std::string& crumb);

// The proxy SIP domain when a proxy is configured, else the SIP domain.
const std::string& signalling_sip_domain(const settings& s);

// "proxy type=[..], proxy_ip=[..], proxy_port=[..], proxy_user=[..],
// proxy_psw=[..]" with the password masked; also logged at information level.
std::string log_proxy(const proxy_info& proxy);

// A secret as it may appear in a log: "***" when set, empty when not.
std::string masked_secret(const std::string& secret);

}  // namespace kmsdk
