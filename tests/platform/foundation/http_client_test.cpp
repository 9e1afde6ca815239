// Blocking HTTP transfers against an in-process server: methods and bodies,
// statuses, transport errors, URL encoding, redirects and cookies.
#include "fnd/http.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fnd/cookie_store.h"
#include "support/local_http_server.h"

namespace {

using fnd::HttpRequest;
using fnd::HttpResult;
using fnd::sendSynchronous;
using fnd_test::LocalHttpServer;
using fnd_test::RequestLog;

class HttpClientTest : public ::testing::Test {
 protected:
  // The shared store outlives a single test, so it is emptied on both sides: cookies left by
  // others would change the requests here, and those stored here would reach later tests.
  void SetUp() override { fnd::CookieStore::shared().removeAll(); }
  void TearDown() override { fnd::CookieStore::shared().removeAll(); }

  // Tests register their handlers first and start the server afterwards. The helper returns void
  // because ASSERT macros need that.
  void startServer() { ASSERT_TRUE(server.start()); }

  HttpRequest request(const std::string& method, const std::string& path) {
    HttpRequest r;
    r.method = method;
    r.url = server.url(path);
    return r;
  }

  // A handler that records the request and answers 200 "ok".
  httplib::Server::Handler recordOk() {
    // The lambda keeps a pointer to the fixture and runs when a request arrives, so it writes to
    // the log that the test reads after the transfer.
    return [this](const httplib::Request& req, httplib::Response& res) {
      log.record(req);
      res.set_content("ok", "text/plain");
    };
  }

  LocalHttpServer server;
  RequestLog log;
};

void expectUrlError(const HttpResult& result, long code) {
  // Stops this helper before the null error would be dereferenced below, and prints the status
  // that came instead.
  ASSERT_TRUE(result.error) << "status " << result.status;
  EXPECT_EQ(result.error->domain(), fnd::kURLErrorDomain);
  EXPECT_EQ(result.error->code(), code) << result.error->description();
}

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBody) {
  server.server().Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
    log.record(req);
    res.set_header("X-Reply", "first");
    res.set_header("X-Other", "second");
    res.set_content("hi there", "text/plain");
  });
  startServer();

  HttpResult result = sendSynchronous(request("GET", "/hello"));

  // The streamed text is evaluated only when the check fails, and then an error exists; on success
  // the pointer is never touched.
  ASSERT_TRUE(result.ok()) << result.error->description();
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "hi there");
  // The names differ in case from those the handler set, so the lookup has to ignore case.
  EXPECT_EQ(result.headers.get("x-reply"), "first");
  EXPECT_EQ(result.headers.get("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(log.last().method, "GET");
}

TEST(HttpHeadersTest, CaseInsensitiveLookupKeepsOrderAndRepeats) {
  fnd::HttpHeaders headers{{"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}};
  headers.add("set-cookie", "b=2");
  headers.add("X-Last", "z");

  // With repeated fields get() gives the first value, while getAll() gives all of them in the
  // order they were added.
  EXPECT_EQ(headers.get("SET-COOKIE"), "a=1");
  EXPECT_EQ(headers.getAll("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_FALSE(headers.get("Missing"));

  headers.set("SET-cookie", "c=3");  // first one replaced in place, the rest removed
  std::vector<std::string> order;
  for (const auto& [name, value] : headers) order.push_back(name + "=" + value);
  // The surviving entry keeps its place and its old spelling "Set-Cookie", although set() was
  // called with "SET-cookie".
  EXPECT_EQ(order, (std::vector<std::string>{"Set-Cookie=c=3", "Content-Type=text/plain", "X-Last=z"}));

  EXPECT_EQ(headers.remove("content-type"), 1u);
  EXPECT_FALSE(headers.contains("Content-Type"));
  EXPECT_EQ(headers.size(), 2u);
}

TEST_F(HttpClientTest, PostSendsMethodPathHeadersAndBodyUnchanged) {
  server.server().Post("/api/items", [this](const httplib::Request& req, httplib::Response& res) {
    log.record(req);
    res.status = 201;
    res.set_content(req.body, "application/json");
  });
  startServer();
  const std::string json = "{\"name\":\"J\xC3\xBCrgen \\\"JJ\\\"\",\"n\":[1,2.5,null],\"bin\":\"\\u0000\"}";
  HttpRequest r = request("POST", "/api/items?v=2");
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"X-Token", "t0k3n"}};
  r.body = json;

  HttpResult result = sendSynchronous(r);

  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.status, 201);
  EXPECT_EQ(result.body, json);
  auto seen = log.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/items?v=2");
  EXPECT_EQ(seen.body, json);
  EXPECT_EQ(seen.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(seen.header("X-Token"), "t0k3n");
  // The length counts bytes, so the UTF-8 letter counts as two.
  EXPECT_EQ(seen.header("Content-Length"), std::to_string(json.size()));
  // An Expect field would ask the server for an interim 100 reply before the body is sent; none
  // may be added to the request.
  EXPECT_EQ(seen.headerCount("Expect"), 0u);
}

TEST_F(HttpClientTest, PutAndDeleteCarryTheirBody) {
  server.server().Put("/doc", recordOk());
  server.server().Delete("/doc", recordOk());
  startServer();
  for (std::string method : {"PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    HttpRequest r = request(method, "/doc");
    // The method is part of the body, so the log entry of the first round cannot pass for that of
    // the second.
    r.body = "payload for " + method;
    HttpResult result = sendSynchronous(r);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(log.last().method, method);
    EXPECT_EQ(log.last().body, "payload for " + method);
  }
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseNotATransportError) {
  server.server().Get("/busy", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_header("Retry-After", "5");
    res.set_content("try later", "text/plain");
  });
  startServer();

  HttpResult result = sendSynchronous(request("GET", "/busy"));

  // ok() only says that a response arrived; callers have to look at the status to notice a 503.
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.status, 503);
  EXPECT_EQ(result.body, "try later");
  EXPECT_EQ(result.headers.get("retry-after"), "5");
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  server.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    // Two seconds is ten times the client's 200 ms timeout, so the client gives up well before a
    // reply could come.
    server.holdUntilStopped(std::chrono::seconds(2));
    res.set_content("late", "text/plain");
  });
  startServer();
  HttpRequest r = request("GET", "/slow");
  r.timeout = fnd::Ms(200);

  HttpResult result = sendSynchronous(r);
  expectUrlError(result, fnd::kURLErrorTimedOut);
  EXPECT_EQ(result.error->localizedDescription(), "The request timed out.");
}

TEST_F(HttpClientTest, RefusedConnectionIsCannotConnect) {
  fnd_test::RefusingPort refusing;
  // Without a real port the request would fail for a different reason than a refused connection.
  ASSERT_GT(refusing.port(), 0);
  HttpRequest r;
  r.url = refusing.url("/");

  expectUrlError(sendSynchronous(r), fnd::kURLErrorCannotConnectToHost);
}

TEST_F(HttpClientTest, UnusableUrlsAreUnsupported) {
  // In turn: a scheme that is not HTTP, no scheme, no host, a port above 65535 and an empty
  // string. All five must give the same code instead of a connection or lookup error.
  for (const char* url : {"ftp://127.0.0.1/file", "not a url", "http://", "http://127.0.0.1:99999/", ""}) {
    SCOPED_TRACE(url);
    HttpRequest r;
    r.url = url;
    expectUrlError(sendSynchronous(r), fnd::kURLErrorUnsupportedURL);
  }
}

TEST_F(HttpClientTest, UnsafeCharactersInPathAndQueryAreEncoded) {
  server.server().Get(R"(/files/.*)", recordOk());
  startServer();

  HttpResult result = sendSynchronous(request("GET", "/files/my file \"1\"<2>%41%zz.txt?q=a b|c#frag"));

  ASSERT_TRUE(result.ok()) << result.error->description();
  EXPECT_EQ(result.status, 200);
  // Unsafe characters become escapes: space is %20, the quote %22, the bar %7C. The valid escape
  // %41 is left alone, so nothing is encoded twice, while %zz is not hexadecimal and its percent
  // sign becomes %25. The fragment is never sent.
  EXPECT_EQ(log.last().target, "/files/my%20file%20%221%22%3C2%3E%41%25zz.txt?q=a%20b%7Cc");
  // The server's decoded view: %41 reads as A, and %25zz gives back the literal %zz.
  EXPECT_EQ(log.last().path, "/files/my file \"1\"<2>A%zz.txt");
}

TEST_F(HttpClientTest, ServerCookieIsStoredAndSentBack) {
  server.server().Get("/login", [](const httplib::Request&, httplib::Response& res) {
    // Path=/ makes the cookie valid for /me and also for /other/me further down, where only the
    // switched-off handling keeps it out.
    res.set_header("Set-Cookie", "session=abc123; Path=/; HttpOnly");
    res.set_content("welcome", "text/plain");
  });
  server.server().Get("/me", recordOk());
  server.server().Get("/other/me", recordOk());
  startServer();

  ASSERT_TRUE(sendSynchronous(request("GET", "/login")).ok());
  ASSERT_TRUE(sendSynchronous(request("GET", "/me")).ok());
  EXPECT_EQ(log.last().header("Cookie"), "session=abc123");

  auto stored = fnd::CookieStore::shared().cookies();
  ASSERT_EQ(stored.size(), 1u);
  // The host alone, without the port of the test server.
  EXPECT_EQ(stored[0].domain, "127.0.0.1");
  EXPECT_TRUE(stored[0].httpOnly);

  // Without cookie handling the request sends only its own Cookie field.
  HttpRequest own = request("GET", "/other/me");
  own.handleCookies = false;
  own.headers = {{"Cookie", "mine=1"}};
  ASSERT_TRUE(sendSynchronous(own).ok());
  EXPECT_EQ(log.last().header("Cookie"), "mine=1");
  // The count shows that no second Cookie field was added beside the caller's own.
  EXPECT_EQ(log.last().headerCount("Cookie"), 1u);
}

TEST_F(HttpClientTest, CookieHandlingOffNeitherStoresNorSends) {
  server.server().Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc123");
    res.set_content("welcome", "text/plain");
  });
  server.server().Get("/me", recordOk());
  startServer();
  // Put in directly, so there is something that could be sent; the response of /login supplies
  // something that could be stored.
  fnd::CookieStore::shared().set({.name = "stored", .value = "1", .domain = "127.0.0.1"});

  HttpRequest login = request("GET", "/login");
  login.handleCookies = false;
  ASSERT_TRUE(sendSynchronous(login).ok());
  HttpRequest me = request("GET", "/me");
  me.handleCookies = false;
  ASSERT_TRUE(sendSynchronous(me).ok());

  EXPECT_EQ(log.last().headerCount("Cookie"), 0u);
  // Still only the cookie set by hand: the one from /login was not added.
  EXPECT_EQ(fnd::CookieStore::shared().cookies().size(), 1u);
}

TEST_F(HttpClientTest, RedirectsFollowWithCookiesAndMethodRules) {
  server.server().Post("/form", [](const httplib::Request&, httplib::Response& res) {
    // The cookie comes with the redirect itself, not with the final page. Having no Path, it gets
    // / from /form, so it already applies to the follow-up request to /landing.
    res.set_header("Set-Cookie", "step=one");
    res.set_redirect("/landing", 302);
  });
  server.server().Post("/keep", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/landing", 307);
  });
  // The landing page answers both methods, so the log shows which one the client chose after each
  // redirect.
  server.server().Get("/landing", recordOk());
  server.server().Post("/landing", recordOk());
  startServer();

  HttpRequest post = request("POST", "/form");
  post.body = "a=1";
  HttpResult result = sendSynchronous(post);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "ok");
  EXPECT_EQ(log.last().method, "GET");  // 302 turns a POST into a GET
  EXPECT_EQ(log.last().body, "");
  EXPECT_EQ(log.last().header("Cookie"), "step=one");

  HttpRequest keep = request("POST", "/keep");
  keep.body = "b=2";
  ASSERT_TRUE(sendSynchronous(keep).ok());
  EXPECT_EQ(log.last().method, "POST");  // 307 repeats method and body
  EXPECT_EQ(log.last().body, "b=2");

  HttpRequest noFollow = request("POST", "/keep");
  // The 307 itself is now the result, with its Location field as the server sent it.
  noFollow.followRedirects = false;
  HttpResult redirect = sendSynchronous(noFollow);
  ASSERT_TRUE(redirect.ok());
  EXPECT_EQ(redirect.status, 307);
  EXPECT_EQ(redirect.headers.get("Location"), "/landing");
}

TEST_F(HttpClientTest, EndlessRedirectsFail) {
  server.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  startServer();
  // The loop has no end of its own, so the client must stop at a limit and report it as an error,
  // not return the last 302.
  expectUrlError(sendSynchronous(request("GET", "/loop")), fnd::kURLErrorHTTPTooManyRedirects);
}

TEST(HttpResolve, DottedAddressAndLocalhostResolve) {
  EXPECT_EQ(fnd::resolveIPv4("127.0.0.1"), "127.0.0.1");
  auto local = fnd::resolveIPv4("localhost");
  ASSERT_TRUE(local);
  // Only the prefix is checked, since the whole 127.x.x.x range is loopback and a system may map
  // localhost to another address in it.
  EXPECT_EQ(local->rfind("127.", 0), 0u);
  EXPECT_FALSE(fnd::resolveIPv4(""));
}

}  // namespace
