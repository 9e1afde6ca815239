// Reading the login server's replies: "\r\n"-separated text whose first line
// is a decimal reply code and whose other lines are name=value pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fnd/value.h"

namespace messaging {

// The reply code for a client-side failure: no readable reply, no token or
// missing cookies.
inline constexpr long kKTokenAuthNoData = -1;

// The code of a reply: the integer at the start of the first line (leading
// blanks and a sign allowed, clamped to 32 bits), 0 when the first line does
// not start with a number, and kKTokenAuthNoData when the bytes are not UTF-8
// text.
long tokenReplyCode(std::string_view data);

// What a token-request reply says.
struct KTokenReply {
  long code = 0;      // 0 only with a non-empty token
  std::string token;  // the rest of the last line that starts with the prefix
};

// Reads a token-request reply; `tokenPrefix` is the source identifier and "=".
// A code 0 without a non-empty token becomes kKTokenAuthNoData.
KTokenReply readTokenReply(std::string_view data, std::string_view tokenPrefix);

// What a token-login reply says. Later lines replace earlier values.
struct KLoginReply {
  long code = 0;  // 0 only with non-empty K and T
  std::optional<std::string> crumb;
  // Cookie values, each cut at its first ";" (the attributes that follow are
  // dropped); empty when the reply had no such line.
  std::string k, t, b, f;
  // Now plus "cookievalidfor" seconds, or plus 1209600 s (14 days) without it.
  fnd::Date expirationDate;
};

// The cookie lifetime when a token-login reply does not give one.
inline constexpr double kDefaultCookieLifetime = 1209600.0;

// Reads a token-login reply received at `nowSince2001`. A code 0 with an
// empty K or T becomes kKTokenAuthNoData.
KLoginReply readLoginReply(std::string_view data, double nowSince2001);

}  // namespace messaging
