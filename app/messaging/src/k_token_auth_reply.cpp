// The login server's reply form: lines, the reply code, the token line and
// the cookie lines.
#include "messaging/k_token_auth_reply.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "fnd/text.h"

namespace messaging {

namespace {

// Turns the login server's text replies into a code plus named values. tokenReplyCode rejects text
// that is not UTF-8 and reads the first CRLF line as a number; both readers start from that code
// and then scan the lines for known prefixes. A reply with code 0 that lacks a required value is
// changed to kKTokenAuthNoData, so code 0 from a reader means the required values are there.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

// The integer at the start of the text, as a 32-bit reading of a decimal
// number would take it: leading blanks, an optional sign, digits; 0 when no
// digit follows; clamped to the 32-bit range.
long leadingInteger(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    // Stopping here keeps value far from int64_t overflow on long digit runs. The bound is
    // 2147483648, not INT32_MAX, so that "-2147483648" still reads exactly.
    if (value > int64_t{INT32_MAX} + 1) break;  // clamped below either way
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<long>(value);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string cookieValue(std::string_view rest) { return std::string(rest.substr(0, rest.find(';'))); }

}  // namespace

long tokenReplyCode(std::string_view data) {
  if (!fnd::isValidUtf8(data)) return kKTokenAuthNoData;
  // Empty text still gives one empty line, so front() is valid and the code reads as 0.
  return leadingInteger(lines(data).front());
}

KTokenReply readTokenReply(std::string_view data, std::string_view tokenPrefix) {
  KTokenReply reply;
  reply.code = tokenReplyCode(data);
  if (reply.code == kKTokenAuthNoData) return reply;
  for (std::string_view line : lines(data)) {
    if (startsWith(line, tokenPrefix)) reply.token = std::string(line.substr(tokenPrefix.size()));
  }
  if (reply.code == 0 && reply.token.empty()) reply.code = kKTokenAuthNoData;
  if (reply.code != 0) reply.token.clear();
  return reply;
}

KLoginReply readLoginReply(std::string_view data, double nowSince2001) {
  KLoginReply reply;
  reply.code = tokenReplyCode(data);
  // Set before the early return, so a reply without data carries an expiration date too.
  reply.expirationDate = fnd::Date{nowSince2001 + kDefaultCookieLifetime};
  if (reply.code == kKTokenAuthNoData) return reply;
  for (std::string_view line : lines(data)) {
    if (startsWith(line, "crumb=")) {
      reply.crumb = std::string(line.substr(6));
    } else if (startsWith(line, "K=")) {
      reply.k = cookieValue(line.substr(2));
    } else if (startsWith(line, "T=")) {
      reply.t = cookieValue(line.substr(2));
    } else if (startsWith(line, "B=")) {
      reply.b = cookieValue(line.substr(2));
    } else if (startsWith(line, "F=")) {
      reply.f = cookieValue(line.substr(2));
    } else if (startsWith(line, "cookievalidfor=")) {
      // Seconds from now: "cookievalidfor=3600" gives nowSince2001 + 3600, and a value without
      // digits gives nowSince2001 itself.
      reply.expirationDate = fnd::Date{nowSince2001 + static_cast<double>(leadingInteger(line.substr(15)))};
    }
  }
  if (reply.code == 0 && (reply.k.empty() || reply.t.empty())) reply.code = kKTokenAuthNoData;
  return reply;
}

}  // namespace messaging
