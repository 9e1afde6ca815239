// HTTPS against an in-process TLS server with a self-signed certificate made
// for the test: trusted only once its certificate is the CA file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fnd/cookie_store.h"
#include "fnd/http.h"
#include "fnd/paths.h"
#include "support/local_http_server.h"

namespace {

namespace fs = std::filesystem;

// The certificate files are made once for the suite, while each test gets its own server and log.
// The trusted CA file and the cookie store are shared by the process, so TearDown has to clear
// them between tests.
class HttpTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fnd::Paths::tmp() / "tls-test";
    fs::create_directories(dir_);
    // The -nodes option leaves the key without a passphrase, so nothing prompts for one. The paths
    // stand in single quotes so that blanks in them survive the shell.
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                          " -keyout '" + key().string() + "' -out '" + cert().string() +
                          "' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                          " > /dev/null 2>&1";
    // A failure is only remembered here; SetUp asserts made_, so each test then fails with a clear
    // message.
    made_ = std::system(command.c_str()) == 0 && fs::exists(cert()) && fs::exists(key());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static fs::path cert() { return dir_ / "cert.pem"; }
  static fs::path key() { return dir_ / "key.pem"; }

  void SetUp() override {
    ASSERT_TRUE(made_) << "openssl could not make the test certificate";
    server = std::make_unique<fnd_test::LocalHttpServer>(cert().string(), key().string());
    server->server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secret", "text/plain");
    });
    server->server().Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      log.record(req);
      res.set_content("", "text/plain");
    });
    ASSERT_TRUE(server->start());
  }
  void TearDown() override {
    // UntrustedCertificateIsATlsError sets no CA file itself, so it depends on this reset when it
    // runs after a test that did.
    fnd::Http::setCAFile({});
    fnd::CookieStore::shared().removeAll();
  }

  fnd::HttpRequest get() {
    fnd::HttpRequest r;
    r.url = server->url("/secure");
    return r;
  }

  static inline fs::path dir_;
  static inline bool made_ = false;
  fnd_test::RequestLog log;
  // Declared after log and so destroyed before it, because the "/" handler writes to log.
  std::unique_ptr<fnd_test::LocalHttpServer> server;
};

TEST_F(HttpTlsTest, TrustedCertificateAllowsTheRequest) {
  fnd::Http::setCAFile(cert());
  EXPECT_EQ(fnd::Http::caFile(), cert());

  fnd::HttpResult result = fnd::sendSynchronous(get());

  ASSERT_TRUE(result.ok()) << result.error->description();
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "secret");
}

TEST_F(HttpTlsTest, UntrustedCertificateIsATlsError) {
  // Nothing vouches for the self-signed certificate here, so the request ends in the handshake and
  // the body stays empty.
  fnd::HttpResult result = fnd::sendSynchronous(get());

  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->domain(), fnd::kURLErrorDomain);
  EXPECT_EQ(result.error->code(), fnd::kURLErrorServerCertificateUntrusted);
  EXPECT_EQ(result.body, "");
}

TEST_F(HttpTlsTest, SecureCookieGoesOnlyOverHttps) {
  fnd::Http::setCAFile(cert());
  // Cookies are matched by host and not by port, so a different port alone would not keep this one
  // back; the secure flag has to.
  fnd::CookieStore::shared().set({.name = "tls", .value = "1", .domain = "127.0.0.1", .secure = true});
  fnd_test::LocalHttpServer plain;
  plain.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    log.record(req);
    res.set_content("", "text/plain");
  });
  ASSERT_TRUE(plain.start());

  fnd::HttpRequest overTls;
  overTls.url = server->url("/");
  ASSERT_TRUE(fnd::sendSynchronous(overTls).ok());
  EXPECT_EQ(log.last().header("Cookie"), "tls=1");

  fnd::HttpRequest overPlain;
  overPlain.url = plain.url("/");
  ASSERT_TRUE(fnd::sendSynchronous(overPlain).ok());
  // Both servers record into the same log, so last() is now the plain request. Counting headers
  // tells an absent Cookie from an empty one.
  EXPECT_EQ(log.last().headerCount("Cookie"), 0u);
}

}  // namespace
