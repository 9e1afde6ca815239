// Percent-encoding of request URLs: what is encoded where, and that encoding
// an encoded URL changes nothing.
#include "http_url.h"

#include <gtest/gtest.h>

using fnd::detail::encodeUrl;

TEST(EncodeUrl, EncodesTargetAndAuthorityAndIsIdempotent) {
  struct Row {
    const char* url;
    const char* encoded;
  };
  const Row rows[] = {
      {"http://host/a b?q=1 2#frag", "http://host/a%20b?q=1%202"},
      {"http://host/%41%zz", "http://host/%41%25zz"},
      {"  http://host/x  ", "http://host/x"},
      {"http://user@host:8080/p", "http://user@host:8080/p"},
      {"http://[::1]:80/", "http://[::1]:80/"},
      // The authority was copied as it stood: "j:// #" gave "j:// ", whose
      // blank a second pass trimmed away.
      {"j:// #", "j://%20"},
      {"http://ho st/x", "http://ho%20st/x"},
      {"http://h\"<>/", "http://h%22%3C%3E/"},
      {"j://a b", "j://a%20b"},
      {"a b", "a%20b"},
  };
  for (const Row& r : rows) {
    const std::string once = encodeUrl(r.url);
    EXPECT_EQ(once, r.encoded) << r.url;
    EXPECT_EQ(encodeUrl(once), once) << r.url;
  }
}
