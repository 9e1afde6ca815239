// The token-login client against the TLS token-login double: the two
// requests on the wire, the outcomes, the browser cookies, the reply errors,
// transport failures and cancelling.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "fnd/clock.h"
#include "fnd/cookie_store.h"
#include "fnd/http.h"
#include "fnd/run_loop.h"
#include "messaging/config.h"
#include "messaging/k_fb_cookie_manager.h"
#include "messaging/k_token_auth.h"
#include "support/token_login_fixture.h"

namespace {

using namespace messaging;
using messaging_test::TokenLoginFixture;
using token_login_double::kTokenLoginPath;
using token_login_double::kTokenRequestPath;
using token_login_double::Reply;

// Records the four outcomes.
class RecordingTokenDelegate : public KTokenAuthDelegate {
 public:
  void tokenAuthDidReceiveToken(KTokenAuth& auth, const std::string& received) override {
    events.push_back("token");
    token = received;
    // Taken inside the callback, because by the time the test looks the client may have moved on.
    stateDuringCallback = auth.state();
  }
  void tokenAuthDidFailTokenRequest(KTokenAuth& auth, const fnd::ErrorPtr& failure) override {
    events.push_back("tokenFailed");
    error = failure;
    stateDuringCallback = auth.state();
  }
  void tokenAuthDidReceiveCookiesCrumbExpirationDate(KTokenAuth& auth, const fnd::Dict& received,
                                                     const std::optional<std::string>& receivedCrumb,
                                                     fnd::Date expirationDate) override {
    events.push_back("cookies");
    cookies = received;
    crumb = receivedCrumb;
    expiry = expirationDate;
    stateDuringCallback = auth.state();
  }
  void tokenAuthDidFailAuthentication(KTokenAuth& auth, const fnd::ErrorPtr& failure) override {
    events.push_back("loginFailed");
    error = failure;
    stateDuringCallback = auth.state();
  }

  // Callbacks in order of arrival. Tests compare the whole list, so a second or unwanted callback
  // shows up as well.
  std::vector<std::string> events;
  std::string token;
  // Shared by both failure callbacks; the events list tells which step failed.
  fnd::ErrorPtr error;
  fnd::Dict cookies;
  std::optional<std::string> crumb;
  fnd::Date expiry;
  // Starts at a value the tests do not expect, so a check for Idle passes only if a callback has
  // stored it.
  KTokenAuth::State stateDuringCallback = KTokenAuth::State::TokenLogin;
};

// Gives each test a client and a recording delegate on top of the token-login double. A test
// starts a step, waits for a number of events, then compares what the delegate recorded with the
// requests the double received.
class KTokenAuthTest : public TokenLoginFixture {
 protected:
  void SetUp() override {
    TokenLoginFixture::SetUp();
    // Comes after the base set-up because a client takes settings such as its time-out when it is
    // created.
    makeClient();
  }
  void TearDown() override {
    // The client goes before the double, so that no request of its own is still open when the
    // server shuts down.
    auth_.reset();
    TokenLoginFixture::TearDown();
  }
  // Replaces the delegate together with the client, so the event list starts empty again. Tests
  // that change settings or run several cases call it a second time.
  void makeClient() {
    auth_ = KTokenAuth::initWithIdentifier("kiosmsgr");
    delegate_ = std::make_shared<RecordingTokenDelegate>();
    auth_->setDelegate(delegate_);
  }
  bool waitForEvents(size_t n) {
    // Waits for at least n events, so surplus ones do not hang the test; comparing the full list
    // afterwards catches them.
    return waitFor([&] { return delegate_->events.size() >= n; });
  }

  std::shared_ptr<KTokenAuth> auth_;
  std::shared_ptr<RecordingTokenDelegate> delegate_;
};

TEST_F(KTokenAuthTest, StartsIdleWithTheBuiltInServerAndTimeout) {
  EXPECT_EQ(auth_->identifier(), "kiosmsgr");
  EXPECT_EQ(auth_->loginServer(), "login.korvi.example");
  EXPECT_EQ(auth_->timeout(), kDefaultTokenLoginTimeout);
  EXPECT_EQ(auth_->state(), KTokenAuth::State::Idle);
  EXPECT_EQ(auth_->tokenPrefix(), "kiosmsgr=");
  // Zero and negative time-outs are ignored, and the earlier value stays.
  auth_->setTimeout(0);
  auth_->setTimeout(-2);
  EXPECT_EQ(auth_->timeout(), kDefaultTokenLoginTimeout);
}

TEST_F(KTokenAuthTest, TheTwoUrlsCarryEncodedValuesAndTheTime) {
  // The .75 shows that the time is cut to whole seconds: 1700000123.75 goes out as 1700000123,
  // followed by the letter l.
  fnd::ManualClock clock(1'000'000, 1'700'000'123.75);
  const std::string host = "https://" + double_->host();
  // The password contains the characters that would break a query string. A space becomes a plus
  // sign, so a real plus has to be sent as %2B to be told from it.
  EXPECT_EQ(auth_->tokenRequestURLWithUserIDAndPassword("ann b", "p&w=1/+"),
            host + "/config/pwtoken_get?src=kiosmsgr&login=ann+b&passwd=p%26w%3D1%2F%2B&.rand=1700000123l");
  EXPECT_EQ(auth_->tokenAuthenticationURLForToken("t/k=="),
            host + "/config/pwtoken_login?src=kiosmsgr&token=t%2Fk%3D%3D&.rand=1700000123l");
}

TEST_F(KTokenAuthTest, APasswordGivesATokenAndTheTokenGivesTheCookies) {
  // A fixed clock makes the .rand value and the expiry date exact.
  fnd::ManualClock clock(1'000'000, 1'700'000'000.0);
  auth_->requestTokenForUserIDPassword("ann", kPassword);
  EXPECT_EQ(auth_->state(), KTokenAuth::State::TokenRequest);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"token"});
  EXPECT_EQ(delegate_->token, kToken);
  EXPECT_EQ(delegate_->stateDuringCallback, KTokenAuth::State::Idle);  // idle before the delegate hears
  EXPECT_EQ(auth_->httpStatusCode(), 200);

  auto request = double_->requests().at(0);
  EXPECT_EQ(request.path, kTokenRequestPath);
  EXPECT_EQ(request.param("src"), "kiosmsgr");
  EXPECT_EQ(request.param("login"), "ann");
  EXPECT_EQ(request.param("passwd"), kPassword);  // "pw Secret#1" arrives whole
  EXPECT_EQ(request.param(".rand"), "1700000000l");
  EXPECT_FALSE(request.hasHeader("Cookie"));  // no browser cookies yet

  auth_->authenticateWithToken(delegate_->token);
  EXPECT_EQ(auth_->state(), KTokenAuth::State::TokenLogin);
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(delegate_->events.back(), "cookies");
  // Only K and T are handed to the delegate; B and F take the separate way checked below.
  EXPECT_EQ(delegate_->cookies, (fnd::Dict{{"K", "Kval-9"}, {"T", "Tval-9"}}));
  EXPECT_EQ(delegate_->crumb, std::optional<std::string>(kCrumb));
  EXPECT_EQ(delegate_->expiry.secondsSince2001, fnd::Clock::secondsSince2001() + 86400);
  EXPECT_EQ(double_->requests().at(1).param("token"), kToken);

  // B and F reached the browser cookie manager and the shared store, and the
  // next token request carries them.
  EXPECT_EQ(KFBCookieManager::defaultManager()->fbCookieString(), std::optional<std::string>("B=Bval-9; F=Fval-9"));
  EXPECT_EQ(fnd::CookieStore::shared().cookies().size(), 2u);
  // A third request is made just to see the stored browser cookies go out in its header.
  auth_->requestTokenForUserIDPassword("ann", kPassword);
  ASSERT_TRUE(waitForEvents(3));
  EXPECT_EQ(double_->requests().at(2).header("Cookie"), "B=Bval-9; F=Fval-9");
}

TEST_F(KTokenAuthTest, WithoutAValidityTheCookiesLastFourteenDays) {
  auto options = accountOptions();
  // Zero stands for a login reply that states no validity, so the client's own default applies: 14
  // days of 86400 seconds are 1209600.
  options.cookieValidFor = 0;
  restartDouble(options);
  fnd::ManualClock clock(1'000'000, 1'700'000'000.0);
  auth_->authenticateWithToken(kToken);
  ASSERT_TRUE(waitForEvents(1));
  ASSERT_EQ(delegate_->events.back(), "cookies");
  EXPECT_EQ(delegate_->expiry.secondsSince2001, fnd::Clock::secondsSince2001() + 1209600);
}

// Each scripted reply against the step it answers and the error it must give.
TEST_F(KTokenAuthTest, RepliesThatFailGiveCodedErrors) {
  struct Row {
    const char* path;
    Reply reply;
    long code;
    const char* text;
  };
  // Complete except for T. The B and F in it let the end of the test check that a failed login
  // stores no browser cookies.
  const std::string noT = "0\r\ncrumb=CR\r\nK=kv\r\nB=bv\r\nF=fv\r\n";
  const Row rows[] = {
      {kTokenRequestPath, Reply::code(1212), 1212, "Invalid user ID or password"},
      {kTokenRequestPath, Reply::code(1213), 1213, "Account is in antibot state"},
      {kTokenRequestPath, Reply::code(1214), 1214, "Account is in antibot state, maximum tries reached"},
      {kTokenRequestPath, Reply{200, "0\r\nother=TOKEN\r\n", "text/plain"}, -1,
       "Failed to retrieve data from the server"},
      {kTokenRequestPath, Reply::htmlErrorPage(500), -1, "Failed to retrieve data from the server"},
      {kTokenRequestPath, Reply{200, "", "text/plain"}, -1, "Failed to retrieve data from the server"},
      {kTokenLoginPath, Reply::code(1218), 1218,
       "Your account has been locked. Please use 'Forgot Password...' flow on the Korvi! Zevavorad client on "
       "your desktop to start the unlocking process."},
      {kTokenLoginPath, Reply::code(1221), 1221, "Special handling flag is set, try to login from web"},
      {kTokenLoginPath, Reply::code(404), 404, "Failed due to an unknown reason"},
      {kTokenLoginPath, Reply{200, noT, "text/plain"}, -1, "Failed to retrieve data from the server"},
      {kTokenLoginPath, Reply::htmlErrorPage(503), -1, "Failed to retrieve data from the server"},
      {kTokenLoginPath, Reply{200, "", "text/plain"}, -1, "Failed to retrieve data from the server"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + row.reply.body);
    // A new client and delegate for each row, so waiting for one event cannot be satisfied by the
    // row before.
    makeClient();
    double_->script(row.path, row.reply);
    const bool tokenStep = std::string(row.path) == kTokenRequestPath;
    if (tokenStep) {
      auth_->requestTokenForUserIDPassword("ann", kPassword);
    } else {
      auth_->authenticateWithToken(kToken);
    }
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(delegate_->events, std::vector<std::string>{tokenStep ? "tokenFailed" : "loginFailed"});
    // Stops here if no error was delivered, since the lines below dereference it.
    ASSERT_TRUE(delegate_->error);
    EXPECT_EQ(delegate_->error->domain(), kKTokenAuthErrorDomain);
    EXPECT_EQ(delegate_->error->code(), row.code);
    EXPECT_EQ(delegate_->error->localizedDescription(), row.text);
    // The HTTP status travels apart from the error code. For the 500 error page the code is -1, as
    // its body holds no reply code, while the user info still says 500.
    EXPECT_EQ(delegate_->error->userInfo().get(kKTokenAuthHttpStatusCodeKey), fnd::Value(row.reply.status));
  }
  // B and F of the failed login without T reached neither the manager nor the store.
  EXPECT_EQ(KFBCookieManager::defaultManager()->fbCookieString(), std::nullopt);
  EXPECT_TRUE(fnd::CookieStore::shared().cookies().empty());
}

TEST_F(KTokenAuthTest, TransportFailuresReachTheDelegateUnchanged) {
  // Must come before makeClient(), because a client that already exists keeps the time-out it was
  // created with.
  useShortTimeout();
  makeClient();
  EXPECT_EQ(auth_->timeout(), 0.5);
  // Twenty seconds is far beyond the 0.5 second time-out, so the client gives up long before the
  // reply is due.
  double_->delay(kTokenLoginPath, std::chrono::seconds(20));
  auth_->authenticateWithToken(kToken);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"loginFailed"});
  // The domain is that of the URL layer, not the client's own, which shows that the error was not
  // wrapped or given a new code.
  EXPECT_EQ(delegate_->error->domain(), fnd::kURLErrorDomain);
  EXPECT_EQ(delegate_->error->code(), fnd::kURLErrorTimedOut);
  EXPECT_EQ(auth_->state(), KTokenAuth::State::Idle);
}

// With the default time-out, so that a slow handshake on a loaded machine
// cannot turn the refused certificate into a time-out.
TEST_F(KTokenAuthTest, AnUntrustedServerReachesTheDelegateUnchanged) {
  makeClient();
  // Without the test's CA file the double's certificate has no trusted issuer, so the connection
  // is refused before any reply code exists.
  fnd::Http::setCAFile({});
  auth_->requestTokenForUserIDPassword("ann", kPassword);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"tokenFailed"});
  EXPECT_EQ(delegate_->error->domain(), fnd::kURLErrorDomain);
  EXPECT_EQ(delegate_->error->code(), fnd::kURLErrorServerCertificateUntrusted);
}

TEST_F(KTokenAuthTest, StartingTheLoginCancelsARunningTokenRequestSilently) {
  double_->delay(kTokenRequestPath, std::chrono::seconds(20));
  auth_->requestTokenForUserIDPassword("ann", kPassword);
  // Waits until the double has the request in hand; otherwise the login might start before there
  // was anything running to cancel.
  ASSERT_TRUE(waitFor([&] { return requestsFor(kTokenRequestPath) == 1; }));

  auth_->authenticateWithToken(kToken);
  ASSERT_TRUE(waitForEvents(1));
  // The stalled token reply goes out now; nothing may come of it.
  double_.reset();
  // Gives a late callback the chance to run, so that its absence below means something.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  // The cancelled request yields neither a token nor a failure; only the login is heard of.
  EXPECT_EQ(delegate_->events, std::vector<std::string>{"cookies"});
}

TEST_F(KTokenAuthTest, DisposingOrReleasingAClientSendsNoCallback) {
  // The 2 covers both login requests of this test, the disposed one and the released one.
  double_->delay(kTokenLoginPath, std::chrono::seconds(20), 2);
  auth_->authenticateWithToken(kToken);
  ASSERT_TRUE(waitFor([&] { return requestsFor(kTokenLoginPath) == 1; }));
  auth_->disposePendingRequest();
  EXPECT_EQ(auth_->state(), KTokenAuth::State::Idle);

  auto released = KTokenAuth::initWithIdentifier("kiosmsgr");
  // Both clients report to the same delegate, so one empty list at the end answers for the two.
  released->setDelegate(delegate_);
  released->authenticateWithToken(kToken);
  // The count includes the first client's request, so 2 means the second has arrived as well.
  ASSERT_TRUE(waitFor([&] { return requestsFor(kTokenLoginPath) == 2; }));
  // Drops the test's only reference while the request is still waiting for its reply, which is the
  // case under test.
  released.reset();

  double_.reset();  // the stalled replies go out now, to nobody
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_TRUE(delegate_->events.empty());
}

}  // namespace
