// The voice account double's wire helpers: the login cookies of a Cookie
// header, strict form decoding, the XML reply text and the request record.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "voice_account_double/voice_account_double.h"

namespace voice_account_double {

struct LoginCookies {
  std::optional<std::string> k;
  std::optional<std::string> t;
};

// K and T of a Cookie header, read tolerantly: the values may carry
// attribute tails ("K=v; path=/; domain=d; T=w").
LoginCookies voiceWebCookies(const std::string& header);

// application/x-www-form-urlencoded, strictly: every field is one name=value
// of unreserved characters, "+" and valid %XX escapes. False when any is not
// (the fields then hold what could be read).
bool decodeFormStrictly(const std::string& body, std::vector<std::pair<std::string, std::string>>* fields);

std::string xmlEscaped(const std::string& text);
// <response result="N">[<crumb>C</crumb>]inner</response>
std::string responseXml(long result, const std::optional<std::string>& crumb, const std::string& inner);
// The reply without the root's "result" attribute.
std::string withoutResult(const std::string& xml);
// The reply with its root element renamed.
std::string renamedRoot(const std::string& xml, const std::string& root);

RecordedRequest recordOf(const httplib::Request& request, int port);

}  // namespace voice_account_double
