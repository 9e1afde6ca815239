// Cookies: Set-Cookie parsing, matching to URLs, the store's replacement and
// expiry rules, and persistence across a reload of the file.
#include "fnd/cookie_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "fnd/clock.h"
#include "fnd/paths.h"

namespace {

using fnd::Cookie;
using fnd::CookieStore;
namespace fs = std::filesystem;

// The tables below add offsets to this value, so an expected expiry is absolute: Max-Age=3600 has
// to come out as 1'700'003'600.
constexpr double kNow = 1'700'000'000.0;  // the manual clock's wall time
constexpr double kOct21st2015 = 1'445'412'480.0;  // Wed, 21 Oct 2015 07:28:00 GMT

class CookieTest : public ::testing::Test {
 protected:
  // Nothing hands this clock to the parser or the store, yet expected expiries are worked out from
  // kNow and advance() ages cookies already stored. It therefore has to live as long as the test
  // body.
  fnd::ManualClock clock{1'000'000, kNow};
};

TEST_F(CookieTest, ParsesSetCookieValues) {
  struct Case {
    const char* header;
    const char* url;
    std::optional<Cookie> expected;  // nothing: refused
  };
  // Trailing fields left out of an expected Cookie mean a session cookie (expiry 0) that is
  // neither secure nor HTTP-only. A leading dot in the domain marks a cookie that covers
  // subdomains. The default path is the URL path up to its last slash, so /app/login gives /app
  // and /x gives /. An unreadable Expires, Max-Age or Path is dropped and the cookie kept, while a
  // bad name, value, domain or URL refuses it whole. Max-Age=0 becomes -1, because 0 already means
  // session.
  const Case cases[] = {
      {"sid=abc", "http://www.example.com/app/login", Cookie{"sid", "abc", "www.example.com", "/app"}},
      {"sid=abc; Path=/; Domain=.Example.COM; Secure; HttpOnly", "https://www.example.com/",
       Cookie{"sid", "abc", ".example.com", "/", 0, true, true}},
      {"a=b; domain=example.com", "http://example.com/x", Cookie{"a", "b", ".example.com", "/"}},
      {"a=b; Max-Age=3600", "http://h.example/", Cookie{"a", "b", "h.example", "/", kNow + 3600}},
      {"a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "http://h.example/", Cookie{"a", "b", "h.example", "/", kOct21st2015}},
      {"a=b; expires=Wednesday, 21-Oct-15 07:28:00 GMT", "http://h.example/",
       Cookie{"a", "b", "h.example", "/", kOct21st2015}},
      {"a=b; Expires=Wed Oct 21 07:28:00 2015", "http://h.example/", Cookie{"a", "b", "h.example", "/", kOct21st2015}},
      {"a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60", "http://h.example/",
       Cookie{"a", "b", "h.example", "/", kNow + 60}},
      {"a=b; Expires=Feb 30 2020 10:00:00", "http://h.example/", Cookie{"a", "b", "h.example", "/"}},
      {"a=b; Expires=someday", "http://h.example/", Cookie{"a", "b", "h.example", "/"}},
      {"a=b; Max-Age=soon", "http://h.example/", Cookie{"a", "b", "h.example", "/"}},
      {"a=b; Path=relative", "http://h.example/dir/page", Cookie{"a", "b", "h.example", "/dir"}},
      {" name = two words ; path=/x ; Unknown=1", "http://h.example/", Cookie{"name", "two words", "h.example", "/x"}},
      {"empty=", "http://h.example/", Cookie{"empty", "", "h.example", "/"}},
      {"q=\"quoted\"", "http://h.example/", Cookie{"q", "\"quoted\"", "h.example", "/"}},
      {"a=b; Domain=127.0.0.1", "http://127.0.0.1:8080/", Cookie{"a", "b", "127.0.0.1", "/"}},
      {"a=b; Max-Age=0", "http://h.example/", Cookie{"a", "b", "h.example", "/", -1}},
      {"novalue", "http://h.example/", std::nullopt},
      {"=v", "http://h.example/", std::nullopt},
      {"a=b\x01", "http://h.example/", std::nullopt},
      {"a=b; Domain=other.com", "http://www.example.com/", std::nullopt},
      {"a=b; Domain=com", "http://www.example.com/", std::nullopt},
      {"a=b; Domain=ample.com", "http://example.com/", std::nullopt},
      {"a=b; Domain=0.0.1", "http://127.0.0.1/", std::nullopt},
      {"a=b", "not a url", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::optional<Cookie> parsed = CookieStore::parseSetCookie(c.header, c.url);
    // The ASSERT ends the test on a mismatch, so past the next line both optionals are known to
    // hold a cookie and may be dereferenced.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->name, c.expected->name);
    EXPECT_EQ(parsed->value, c.expected->value);
    EXPECT_EQ(parsed->domain, c.expected->domain);
    EXPECT_EQ(parsed->path, c.expected->path);
    EXPECT_DOUBLE_EQ(parsed->expiresSince1970, c.expected->expiresSince1970);
    EXPECT_EQ(parsed->secure, c.expected->secure);
    EXPECT_EQ(parsed->httpOnly, c.expected->httpOnly);
  }
}

// Two-digit years: 70-99 are 19xx, 0-69 are 20xx. Leap years: every fourth,
// but not whole centuries unless they divide by 400. A refused date leaves a
// session cookie (0).
TEST_F(CookieTest, ExpiryDatesFollowTheTwoDigitYearAndLeapYearRules) {
  struct Case {
    const char* expires;
    double expected;
  };
  // The first row uses 2 January because midnight on 1 January 1970 would be 0, the same as a
  // session cookie. Dates before 1970 are negative and still count as real dates. The last two
  // rows are one day apart: 4107456000 + 86400 = 4107542400, which holds only if 2100 has no leap
  // day.
  const Case cases[] = {
      {"Fri, 02-Jan-70 00:00:00 GMT", 86400},             // 1970
      {"Fri, 31-Dec-99 00:00:00 GMT", 946598400},         // 1999
      {"Sat, 01-Jan-00 00:00:00 GMT", 946684800},         // 2000
      {"Tue, 31-Dec-69 23:59:59 GMT", 3155759999},        // 2069
      {"Tue, 29-Feb-00 12:00:00 GMT", 951825600},         // 2000 is a leap year
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Sun, 29 Feb 2004 00:00:00 GMT", 1078012800},
      {"Thu, 29 Feb 1900 00:00:00 GMT", 0},               // 1900 is not
      {"Mon, 29 Feb 2100 00:00:00 GMT", 0},               // nor is 2100
      {"Thu, 01 Mar 1900 00:00:00 GMT", -2203891200},
      {"Sun, 28 Feb 2100 00:00:00 GMT", 4107456000},
      {"Mon, 01 Mar 2100 00:00:00 GMT", 4107542400},      // no 29 February in between
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires);
    auto parsed = CookieStore::parseSetCookie(std::string("a=b; Expires=") + c.expires, "http://h.example/");
    // A refused date must not refuse the cookie: the rows that expect 0 still need a parsed result
    // here.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_DOUBLE_EQ(parsed->expiresSince1970, c.expected);
  }
}

TEST_F(CookieTest, MatchesDomainPathSchemeAndExpiry) {
  // Without a leading dot the domain matches that one host, ignoring case; with one, as in the
  // next cookie, it matches example.com itself and any depth of subdomain, but not badexample.com.
  const Cookie hostOnly{"a", "1", "www.example.com", "/"};
  const Cookie domain{"a", "1", ".example.com", "/"};
  // A cookie path matches whole segments: /app covers /app and /app/x but not /apple. The /app/
  // variant below needs the slash to be in the URL, so plain /app fails.
  const Cookie app{"a", "1", "h.example", "/app"};
  const Cookie appDir{"a", "1", "h.example", "/app/"};
  const Cookie secure{"a", "1", "h.example", "/", 0, true};
  // One second on either side of the clock's present, to pin down the expiry test.
  const Cookie expired{"a", "1", "h.example", "/", kNow - 1};
  const Cookie live{"a", "1", "h.example", "/", kNow + 1};
  struct Case {
    // A reference, so the cookies above have to outlive the table.
    const Cookie& cookie;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {hostOnly, "http://www.example.com/x", true},   {hostOnly, "http://WWW.Example.com/", true},
      {hostOnly, "http://sub.www.example.com/", false}, {hostOnly, "http://example.com/", false},
      {domain, "http://example.com/", true},          {domain, "http://a.b.example.com/p", true},
      {domain, "http://badexample.com/", false},      {app, "http://h.example/app", true},
      {app, "http://h.example/app/x?y", true},        {app, "http://h.example/apple", false},
      {app, "http://h.example/", false},              {appDir, "http://h.example/app/x", true},
      {appDir, "http://h.example/app", false},        {secure, "http://h.example/", false},
      {secure, "https://h.example/", true},           {expired, "http://h.example/", false},
      {live, "http://h.example/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie.domain + c.cookie.path + " vs " + c.url);
    EXPECT_EQ(c.cookie.matchesUrl(c.url), c.matches);
  }
}

TEST_F(CookieTest, StoreReplacesInPlaceOrdersByPathAndForgetsExpired) {
  CookieStore store{fs::path()};
  store.set({"a", "1", "h.example", "/"});
  store.set({"b", "1", "h.example", "/deep/path"});
  store.set({"a", "2", "H.Example", "/"});  // same name, domain and path: replaced where it was
  store.set({"a", "3", "h.example", "/deep"});
  store.set({"short", "x", "h.example", "/", kNow + 60});

  auto all = store.cookies();
  // Five calls to set() leave four cookies, since the third replaced the first. Its value "2" sits
  // at index 0, so a replacement does not move to the end. The differing case of H.Example did not
  // make it another cookie.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].value, "2");
  EXPECT_EQ(all[1].name, "b");
  // Longer cookie paths come first: /deep/path, then /deep, then the two at /, which keep their
  // insertion order.
  EXPECT_EQ(store.cookieHeaderForUrl("http://h.example/deep/path/x"), "b=1; a=3; a=2; short=x");
  EXPECT_EQ(store.cookieHeaderForUrl("http://h.example/other"), "a=2; short=x");

  // One second past the 60 given to "short", which then disappears from the header and from the
  // list: 4 - 1 = 3.
  clock.advance(std::chrono::seconds(61));
  EXPECT_EQ(store.cookieHeaderForUrl("http://h.example/other"), "a=2");
  EXPECT_EQ(store.cookies().size(), 3u);

  // True means the header was understood, not that a cookie was kept: the expired result deletes
  // the stored "a" at /. The "a" at /deep has another path and stays, but it does not match
  // /other, so the header is empty.
  EXPECT_TRUE(store.setCookieFromHeader("a=gone; Max-Age=0", "http://h.example/"));
  EXPECT_EQ(store.cookieHeaderForUrl("http://h.example/other"), "");
  EXPECT_FALSE(store.setCookieFromHeader("garbage", "http://h.example/"));

  store.remove("a", "H.EXAMPLE");  // every path
  ASSERT_EQ(store.cookies().size(), 1u);
  EXPECT_EQ(store.cookies()[0].name, "b");
}

TEST_F(CookieTest, PersistentCookiesSurviveAReload) {
  fs::path dir = fnd::Paths::tmp() / "cookie-reload";
  // Clears what an earlier run left. The folder is not created again here, so the store has to
  // make it when it first writes.
  fs::remove_all(dir);
  fs::path file = dir / "cookies.json";
  {
    // Each store lives in its own block, so the next one can learn about the cookies only from the
    // file.
    CookieStore store(file);
    store.set({"session", "s", "h.example", "/"});
    store.setCookieFromHeader("keep=k; Max-Age=86400; Secure; HttpOnly; Path=/p", "https://h.example/");
    store.setCookieFromHeader("brief=b; Max-Age=10", "http://h.example/");
  }
  {
    CookieStore reloaded(file);
    auto cookies = reloaded.cookies();
    // Three cookies went in, but "session" has no expiry and is not carried over. The other two
    // keep their order, and the expiry comes back as the absolute kNow + 86400, not counted anew
    // from loading.
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0], (Cookie{"keep", "k", "h.example", "/p", kNow + 86400, true, true}));
    EXPECT_EQ(cookies[1].name, "brief");
  }
  // Passes the 10 seconds of "brief", so the next load must drop it even though the file was
  // written while it was live.
  clock.advance(std::chrono::seconds(11));
  {
    CookieStore reloaded(file);
    ASSERT_EQ(reloaded.cookies().size(), 1u);
    reloaded.removeAll();
  }
  EXPECT_TRUE(CookieStore(file).cookies().empty());
  // Only the file itself is left: every write went through a renamed temporary.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), "cookies.json");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(CookieTest, DamagedFileLoadsAsEmptyAndIsReplaced) {
  fs::path dir = fnd::Paths::tmp() / "cookie-damaged";
  fs::create_directories(dir);
  fs::path file = dir / "cookies.json";
  // The first text is not JSON at all; the second is well formed, but its name is a number. Its
  // expiry of 2e9 lies after kNow, so the entry cannot be dropped merely for being out of date.
  for (const char* text : {"{not json", R"({"cookies":[{"name":5,"domain":"h.example","expires":2e9}]})"}) {
    SCOPED_TRACE(text);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store opens the file.
    std::ofstream(file) << text;
    CookieStore store(file);
    EXPECT_TRUE(store.cookies().empty());
    // The expiry is needed: a session cookie would not be written, and the reload below would find
    // nothing.
    store.set({"a", "1", "h.example", "/", kNow + 100});
    EXPECT_EQ(CookieStore(file).cookies().size(), 1u);
  }
}

TEST(CookieStoreShared, LivesInTheLibraryFolder) {
  EXPECT_EQ(CookieStore::shared().file(), fnd::Paths::library() / "Cookies" / "cookies.json");
}

}  // namespace
