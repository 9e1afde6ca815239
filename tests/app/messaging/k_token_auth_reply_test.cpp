// Reading the login server's replies: codes, the token line and the cookie lines.
#include <gtest/gtest.h>

#include <string>

#include "messaging/k_token_auth_reply.h"

namespace {

using namespace messaging;

TEST(TokenReplyCode, FirstLineAsAnInteger) {
  struct Row {
    std::string data;
    long code;
  };
  const Row rows[] = {
      {"0\r\nx=1\r\n", 0},
      {"1212\r\n", 1212},
      {"1212", 1212},
      {"  -7 trailing\r\n", -7},
      {"+5\r\n", 5},
      {"<html>\r\n<body>500</body>\r\n", 0},  // not a number: 0
      {"", 0},
      {"99999999999\r\n", 2147483647},  // clamped to 32 bits
      {"-99999999999\r\n", -2147483647 - 1},
      {std::string("0\r\n\xC3\x28\r\n"), -1},  // not UTF-8 text
      {std::string("0\r\n\xE2\x82"), -1},      // truncated sequence
  };
  for (const Row& row : rows) EXPECT_EQ(tokenReplyCode(row.data), row.code) << row.data;
}

TEST(TokenReply, TheLastTokenLineWinsAndAMissingTokenIsNoData) {
  struct Row {
    std::string data;
    long code;
    std::string token;
  };
  const Row rows[] = {
      {"0\r\nkiosmsgr=TOK\r\n", 0, "TOK"},
      {"0\r\nkiosmsgr=first\r\nkiosmsgr=second\r\n", 0, "second"},
      {"0\r\nkiosmsgr=a=b;c\r\n", 0, "a=b;c"},   // the rest of the line, as it is
      {"0\r\nother=TOK\r\n", -1, ""},            // another source's line
      {"0\r\nkiosmsgr=\r\n", -1, ""},            // an empty token
      {"0\nkiosmsgr=TOK\n", -1, ""},             // lines end with "\r\n" only
      {"", -1, ""},                              // an empty reply
      {"<html><body>Error</body></html>", -1, ""},
      {"1212\r\n", 1212, ""},
      {"1213\r\nkiosmsgr=TOK\r\n", 1213, ""},    // a failure carries no token
  };
  for (const Row& row : rows) {
    KTokenReply reply = readTokenReply(row.data, "kiosmsgr=");
    EXPECT_EQ(reply.code, row.code) << row.data;
    EXPECT_EQ(reply.token, row.token) << row.data;
  }
}

TEST(LoginReply, CookieValuesWithoutAttributesCrumbAndExpiry) {
  const double now = 700000000.0;
  KLoginReply reply = readLoginReply(
      "0\r\ncrumb=CR\r\nK=kv; expires=Thu, 01 Jan 2037 00:00:00 GMT; path=/\r\nT=tv;path=/\r\nB=bv\r\n"
      "F=fv; domain=.x\r\ncookievalidfor=86400\r\n",
      now);
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.crumb, std::optional<std::string>("CR"));
  EXPECT_EQ(reply.k, "kv");
  EXPECT_EQ(reply.t, "tv");
  EXPECT_EQ(reply.b, "bv");
  EXPECT_EQ(reply.f, "fv");
  EXPECT_EQ(reply.expirationDate.secondsSince2001, now + 86400);
}

TEST(LoginReply, DefaultsLaterLinesAndMissingCookies) {
  const double now = 700000000.0;
  // Without "cookievalidfor" the cookies last 14 days; without "crumb" there is none.
  KLoginReply plain = readLoginReply("0\r\nK=kv\r\nT=tv\r\n", now);
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.expirationDate.secondsSince2001, now + 1209600);
  EXPECT_EQ(plain.crumb, std::nullopt);

  KLoginReply later = readLoginReply("0\r\nK=old\r\nT=tv\r\nK=new\r\ncrumb=\r\n", now);
  EXPECT_EQ(later.k, "new");
  EXPECT_EQ(later.crumb, std::optional<std::string>(""));

  struct Row {
    std::string data;
    long code;
  };
  const Row rows[] = {
      {"0\r\nK=kv\r\nB=bv\r\nF=fv\r\n", -1},  // no T
      {"0\r\nK=;x\r\nT=tv\r\n", -1},          // an empty K
      {"", -1},
      {"<html>\r\n<body>Internal Server Error</body>\r\n</html>", -1},
      {"1218\r\n", 1218},
      {"1221\r\nK=kv\r\nT=tv\r\n", 1221},
  };
  for (const Row& row : rows) EXPECT_EQ(readLoginReply(row.data, now).code, row.code) << row.data;
}

}  // namespace
