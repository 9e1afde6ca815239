// The credential manager against the TLS token-login double: password
// sign-in, the stored credentials, restart with the stored token, cookie
// refresh, states and notifications.
#include <gtest/gtest.h>

#include <chrono>

#include "fnd/clock.h"
#include "fnd/cookie_store.h"
#include "fnd/user_defaults.h"
#include "messaging/crumb_hash.h"
#include "messaging/km_service_errors.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messaging/vl_credential_store.h"
#include "base/app_preferences.h"
#include "base/foundation_additions.h"
#include "base/session_logger.h"
#include "base/user_name_source.h"
#include "support/token_login_fixture.h"

namespace {

using namespace messaging;
using messaging_test::CredentialNotificationRecorder;
using messaging_test::TokenLoginFixture;
using token_login_double::kTokenLoginPath;
using token_login_double::kTokenRequestPath;
using token_login_double::Reply;
using State = VLCredentialManager::State;

// Held as strings so that the expected sequences below can be written as plain vectors and
// compared with the recorded names in one step.
const std::string kStarted = kVLCredentialManagerLoginAttemptStartedNotification;
const std::string kSuccess = kVLCredentialManagerLoginSuccess;
const std::string kFailure = kVLCredentialManagerLoginFailure;
const std::string kRefreshed = kVLCredentialManagerKorviRefreshCookiesSuccessNotification;
const std::string kRefreshFailed = kVLCredentialManagerKorviRefreshCookiesFailureNotification;

class VLCredentialManagerKorviTest : public TokenLoginFixture {
 protected:
  // Asks for the shared manager on each call instead of keeping a pointer. After a dispose the
  // next call therefore reaches the new manager, which the restart tests need.
  std::shared_ptr<VLCredentialManagerKorvi> manager() { return VLCredentialManagerKorvi::defaultManager(); }
  bool waitForState(State state) {
    return waitFor([&] { return manager()->state() == state; });
  }
  // A password sign-in that has completed.
  void signIn() {
    // The assertion in this helper ends only the helper when it fails; the calling test carries
    // on, so later failures in the same test may just follow from this one.
    manager()->startAuthenticationWithNamePassword("ann", kPassword);
    ASSERT_TRUE(waitForState(State::Authenticated));
  }
  // What a fresh process would find: no manager yet, the preferences as on disk.
  void restart() {
    // The manager and the preferences go first, since both hold values in memory that would hide
    // what was really written. Reloading the defaults then leaves only what is on disk.
    VLCredentialManagerKorvi::dispose();
    base::VLAppPreferences::dispose();
    fnd::UserDefaults::standard().reloadFromDisk();
  }

  CredentialNotificationRecorder notes_;
};

TEST_F(VLCredentialManagerKorviTest, APasswordSignInStoresTheTokenAndHoldsTheCookies) {
  // Time stands still unless the test advances it, so the expiry can be compared for exact
  // equality further down.
  fnd::ManualClock clock(1'000'000, 1'700'000'000.0);
  auto m = manager();
  EXPECT_EQ(m->identifier(), std::optional<std::string>("Korvi"));
  EXPECT_EQ(m->state(), State::None);
  EXPECT_FALSE(m->haveCredentials());

  m->startAuthenticationWithNamePassword("ann", kPassword);
  // The state and the user name change before the call returns; only the outcome needs waiting
  // for.
  EXPECT_EQ(m->state(), State::InProgress);
  EXPECT_EQ(m->userName(), "ann");
  ASSERT_TRUE(waitForState(State::Authenticated));

  EXPECT_TRUE(m->isLoggedInSuccessfully());
  // Pins the number behind the state as well as its name, so reordering the enumeration would be
  // noticed.
  EXPECT_EQ(static_cast<int32_t>(m->state()), 2);
  EXPECT_EQ(notes_.names, (std::vector<std::string>{kStarted, kSuccess}));
  EXPECT_EQ(m->cookies(), std::optional<fnd::Dict>(fnd::Dict{{"K", "Kval-9"}, {"T", "Tval-9"}}));
  EXPECT_EQ(m->crumb(), std::optional<std::string>(kCrumb));
  // The cookies last 86,400 seconds, one day, counted from the sign-in.
  EXPECT_EQ(m->expirationDate(), std::optional<fnd::Date>(fnd::Date{fnd::Clock::secondsSince2001() + 86400}));
  EXPECT_TRUE(m->areCookiesValid());
  EXPECT_FALSE(m->justRefreshCookies());
  EXPECT_TRUE(alerts_->alerts.empty());
  // A password sign-in takes two steps: the password is exchanged for a token, and the token is
  // then exchanged for the cookies. Each step is made once.
  EXPECT_EQ(requestsFor(kTokenRequestPath), 1u);
  EXPECT_EQ(requestsFor(kTokenLoginPath), 1u);

  // The store holds the user name and the token, never the password.
  auto& defaults = fnd::UserDefaults::standard();
  EXPECT_EQ(defaults.object("Credential Korvi"), fnd::Value("ann"));
  // Despite the key's name, the value is the token. The key contains the user name, so the user
  // has to be known before the token can be found.
  EXPECT_EQ(defaults.object("Password Korvi ann"), fnd::Value(kToken));
  EXPECT_TRUE(m->haveCredentials());
  const std::string preferences = readFile(defaults.file());
  EXPECT_NE(preferences.find("Credential Korvi"), std::string::npos);
  EXPECT_EQ(preferences.find(kPassword), std::string::npos);
  // The password is looked for in its URL-encoded form as well, because a stored request body
  // would contain that form and slip past the plain search.
  EXPECT_EQ(preferences.find(base::stringByURLEncodingAsStringParameter(kPassword)), std::string::npos);

  // B and F went to the shared cookie store.
  auto cookies = fnd::CookieStore::shared().cookies();
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].name + "=" + cookies[0].value, "B=Bval-9");
  EXPECT_EQ(cookies[1].name + "=" + cookies[1].value, "F=Fval-9");

  // Time passes beyond the expiry.
  clock.advance(std::chrono::hours(25));
  // 25 hours are 90,000 seconds, more than the 86,400 the cookies last. Validity is worked out
  // from the clock at the time of asking, so no request is needed for it to change.
  EXPECT_FALSE(m->areCookiesValid());
}

TEST_F(VLCredentialManagerKorviTest, TheSessionLogShowsDigestsNeverSecrets) {
  signIn();
  const std::string log = readFile(base::KMSessionLogger::sharedLogger()->sessionLogFileName().string());
  EXPECT_NE(log.find("Token received: " + base::md5(kToken)), std::string::npos);
  // The digest covers the K value directly followed by the T value, with nothing between them. It
  // lets two log entries be compared without showing either cookie.
  EXPECT_NE(log.find("New cookies: " + base::md5("Kval-9Tval-9")), std::string::npos);
  for (const char* secret : {kPassword, kToken, kCrumb, "Kval-9", "Tval-9", "Bval-9", "Fval-9"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // The description can end up in a log too, so it must keep the token out as well.
  EXPECT_EQ(manager()->description().find(kToken), std::string::npos);
}

TEST_F(VLCredentialManagerKorviTest, ASecondSignInWhileOneRunsAsksForNoSecondToken) {
  manager()->startAuthenticationWithNamePassword("ann", kPassword);
  manager()->startAuthenticationWithNamePassword("ann", kPassword);
  manager()->startAuthentication();  // ignored as well
  manager()->refreshCookies();
  ASSERT_TRUE(waitForState(State::Authenticated));
  // The second password call still announces an attempt, hence two started notifications, but it
  // joins the running one and sends nothing. The calls without a password add neither a
  // notification nor a request.
  EXPECT_EQ(notes_.names, (std::vector<std::string>{kStarted, kStarted, kSuccess}));
  EXPECT_EQ(requestsFor(kTokenRequestPath), 1u);
  EXPECT_EQ(requestsFor(kTokenLoginPath), 1u);
}

TEST_F(VLCredentialManagerKorviTest, ARestartSignsInAgainWithTheStoredToken) {
  // Makes the manager the source of the current user name, which the preferences use to build
  // their keys for each user. Without it the cookies saved here could not be found under "ann"
  // after the restart.
  VLCredentialManagerKorvi::installUserNameSource();
  signIn();
  // What the backend keeps of a sign-in.
  auto preferences = base::VLAppPreferences::sharedPreferences();
  preferences->setKtCookies(*manager()->cookies());
  preferences->save();
  restart();
  // Requests and notifications of the first sign-in are cleared so that the counts below belong to
  // the restarted manager alone.
  double_->clearRequests();
  notes_.names.clear();

  auto m = manager();
  EXPECT_EQ(m->state(), State::None);
  EXPECT_EQ(m->userName(), "ann");
  EXPECT_TRUE(m->haveCredentials());
  // The cookies survive the restart but their expiry does not, so they can be read and still do
  // not count as valid.
  EXPECT_EQ(m->expirationDate(), std::nullopt);
  EXPECT_FALSE(m->areCookiesValid());
  // The saved login cookies answer until a token login brings new ones.
  EXPECT_EQ(m->cookies(), std::optional<fnd::Dict>(fnd::Dict{{"K", "Kval-9"}, {"T", "Tval-9"}}));

  m->startAuthentication();
  EXPECT_EQ(m->state(), State::InProgress);
  ASSERT_TRUE(waitForState(State::Authenticated));
  // A sign-in with the stored token posts no started notification, unlike one with a password.
  EXPECT_EQ(notes_.names, std::vector<std::string>{kSuccess});
  // The stored token takes the place of the first step: one request goes to the login path and
  // none asks for a new token.
  ASSERT_EQ(double_->requests().size(), 1u);
  EXPECT_EQ(double_->requests()[0].path, kTokenLoginPath);
  EXPECT_EQ(double_->requests()[0].param("token"), kToken);
  EXPECT_TRUE(m->areCookiesValid());
}

// A refresh runs in the background of an existing session, so observers of an ordinary sign-in
// must not take it for one. Success and failure each have a notification of their own.
TEST_F(VLCredentialManagerKorviTest, ACookieRefreshPostsOnlyItsOwnNotifications) {
  signIn();
  notes_.names.clear();
  manager()->refreshCookies();
  // The flag is set while the refresh runs and is cleared on both outcomes. It is what separates a
  // refresh from a sign-in when the reply arrives.
  EXPECT_TRUE(manager()->justRefreshCookies());
  ASSERT_TRUE(waitForState(State::Authenticated));
  EXPECT_EQ(notes_.names, std::vector<std::string>{kRefreshed});
  EXPECT_FALSE(manager()->justRefreshCookies());

  notes_.names.clear();
  double_->script(kTokenLoginPath, Reply::code(1212));
  manager()->refreshCookies();
  ASSERT_TRUE(waitForState(State::Failed));
  EXPECT_EQ(notes_.names, std::vector<std::string>{kRefreshFailed});
  EXPECT_FALSE(manager()->justRefreshCookies());
  // Only the notifications differ for a refresh; a refused one still shows the user the usual
  // alert.
  ASSERT_EQ(alerts_->alerts.size(), 1u);
  EXPECT_EQ(alerts_->alerts[0].message, "Invalid user ID or password. Please try again.");
}

TEST_F(VLCredentialManagerKorviTest, ARefreshThatIsRunningIsNotStartedTwice) {
  signIn();
  double_->clearRequests();
  manager()->refreshCookies();
  // The second call is turned away because one is already running. The log line checked below
  // shows it was recognised as such and not lost for another reason.
  manager()->refreshCookies();
  ASSERT_TRUE(waitForState(State::Authenticated));
  EXPECT_EQ(double_->requests().size(), 1u);
  const std::string log = readFile(base::KMSessionLogger::sharedLogger()->sessionLogFileName().string());
  EXPECT_NE(log.find("Cookie refresh already in progress"), std::string::npos);
}

TEST_F(VLCredentialManagerKorviTest, WithoutAStoredTokenNothingStartsAndALaterRefreshStillCan) {
  // Without a token there is nothing to send, so both calls return without a change of state, a
  // notification or a request.
  manager()->startAuthentication();
  manager()->refreshCookies();
  EXPECT_EQ(manager()->state(), State::None);
  // This has to stay false. If the attempt without a token left the flag set, each later refresh
  // would be taken for one already in progress.
  EXPECT_FALSE(manager()->justRefreshCookies());
  EXPECT_TRUE(notes_.names.empty());
  EXPECT_EQ(double_->requestCount(), 0u);

  // Once a token is stored, the refresh is not mistaken for one in progress.
  VLCredentialStore::sharedInstance()->setNamePasswordForManager("ann", kToken, *manager());
  manager()->refreshCookies();
  ASSERT_TRUE(waitForState(State::Authenticated));
  EXPECT_EQ(notes_.names, std::vector<std::string>{kRefreshed});
}

TEST_F(VLCredentialManagerKorviTest, DisposedCredentialsStartNothing) {
  signIn();
  manager()->disposeCredentials();
  EXPECT_FALSE(manager()->haveCredentials());
  EXPECT_TRUE(fnd::UserDefaults::standard().object("Credential Korvi").isNull());
  EXPECT_TRUE(fnd::UserDefaults::standard().object("Password Korvi ann").isNull());
  double_->clearRequests();
  manager()->startAuthentication();
  // Disposing of the credentials does not end the current session: the state remains from the
  // earlier sign-in, and the new attempt stops for want of a token.
  EXPECT_EQ(manager()->state(), State::Authenticated);
  EXPECT_EQ(double_->requestCount(), 0u);
}

// Each failure code of the token request: the state, the notifications and
// the alert (or the account-blocked notification instead).
TEST_F(VLCredentialManagerKorviTest, FailureCodesGiveTheirAlertsOrTheBlockedNotification) {
  struct Row {
    long code;
    const char* message;  // "" for no alert
  };
  const Row rows[] = {
      {100, "Failed to sign-in.  Please check user ID and password."},
      {200, "Unable to sign-in right now, please try again later."},
      {1236, "Unable to sign-in right now, please try again later."},
      {1212, "Invalid user ID or password. Please try again."},
      {1213, ""},
      {1214, ""},
      {1218, "Your account is temporarily locked. Please wait 12 hours and try login again."},
      {1221, "Sign-in failed, please contact customer support or sign-in at https://login.korvi.example."},
      {404, "Failed due to an unknown reason. Please try again."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // Each row starts with a new manager, so the state and flags of the previous failure cannot
    // influence it.
    VLCredentialManagerKorvi::dispose();
    notes_.names.clear();
    alerts_->alerts.clear();
    // The failure is placed on the first step, so no token is obtained and nothing may be stored;
    // that is why no credentials are expected below.
    double_->script(kTokenRequestPath, Reply::code(row.code));
    manager()->startAuthenticationWithNamePassword("ann", kPassword);
    ASSERT_TRUE(waitForState(State::Failed));
    EXPECT_FALSE(manager()->haveCredentials());
    // Tests the first character: an empty message, as for 1213 and 1214, selects the branch
    // without an alert.
    if (*row.message) {
      EXPECT_EQ(notes_.names, (std::vector<std::string>{kStarted, kFailure}));
      ASSERT_EQ(alerts_->alerts.size(), 1u);
      EXPECT_EQ(alerts_->alerts[0], (Alert{"Sign-In Problem", row.message, {"Continue"}}));
    } else {
      // The order is fixed: the general failure comes first and the blocked notification after it,
      // in place of the alert.
      EXPECT_EQ(notes_.names, (std::vector<std::string>{kStarted, kFailure,
                                                        kVLCredentialManagerKorviAccountBlockedNotification}));
      EXPECT_TRUE(alerts_->alerts.empty());
    }
  }
}

TEST_F(VLCredentialManagerKorviTest, ATransportFailureKeepsTheStoredCredentials) {
  signIn();
  // The time limit is read when a manager's client is made, so the signed-in manager has to go
  // before the short limit can take effect.
  restart();
  useShortTimeout();  // taken by the next manager's client
  notes_.names.clear();
  double_->delay(kTokenLoginPath, std::chrono::seconds(20));

  manager()->startAuthentication();
  ASSERT_TRUE(waitForState(State::Failed));
  EXPECT_EQ(notes_.names, std::vector<std::string>{kFailure});
  ASSERT_EQ(alerts_->alerts.size(), 1u);
  EXPECT_EQ(alerts_->alerts[0].message, "The request timed out. Please try again.");

  // The stored user and token survive, and the next try signs in.
  EXPECT_TRUE(manager()->haveCredentials());
  // A timeout says nothing about whether the token is still good. Throwing it away would force the
  // user to type the password again after each network problem.
  EXPECT_EQ(fnd::UserDefaults::standard().object("Password Korvi ann"), fnd::Value(kToken));
  manager()->startAuthentication();
  ASSERT_TRUE(waitForState(State::Authenticated));
}

TEST_F(VLCredentialManagerKorviTest, OnlyTheServicesOwnRefusalDisposesOfTheCredentials) {
  struct Row {
    fnd::ErrorPtr error;
    bool disposed;
  };
  // Neither the domain nor the sign of the code decides alone. In the token domain -1 keeps the
  // credentials and 1212 disposes of them; in the service domain -2 and -3 keep them, while 4 and
  // -1004 count as refusals. Errors of the URL domain, and no error at all, keep them.
  const Row rows[] = {
      {fnd::Error::make(fnd::kURLErrorDomain, fnd::kURLErrorTimedOut), false},
      {fnd::Error::make(fnd::kURLErrorDomain, fnd::kURLErrorNotConnectedToInternet), false},
      {fnd::Error::make(fnd::kURLErrorDomain, fnd::kURLErrorServerCertificateUntrusted), false},
      {fnd::Error::make(kKTokenAuthErrorDomain, -1), false},  // an unreadable reply
      {fnd::Error::make(kKMServiceErrorDomain, -2), false},   // an error status without a body
      {fnd::Error::make(kKMServiceErrorDomain, -3), false},
      {nullptr, false},
      {fnd::Error::make(kKTokenAuthErrorDomain, 1212), true},
      {fnd::Error::make(kKMServiceErrorDomain, 4), true},
      {fnd::Error::make(kKMServiceErrorDomain, -1004), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error ? row.error->description() : "none");
    // Stored anew for each row, because a row that counts as a refusal leaves nothing for the next
    // one to start from.
    VLCredentialStore::sharedInstance()->setNamePasswordForManager("ann", kToken, *manager());
    EXPECT_EQ(VLCredentialManagerKorvi::isServiceRefusal(row.error), row.disposed);
    // The return value reports whether anything was disposed of and has to match both the plain
    // classification above and what is left in the store below.
    EXPECT_EQ(manager()->disposeCredentialsIfRefused(row.error), row.disposed);
    EXPECT_EQ(manager()->haveCredentials(), !row.disposed);
  }
}

TEST_F(VLCredentialManagerKorviTest, TheCrumbHashAnswersAChallenge) {
  // Without a crumb, or with an empty one, there is nothing to hash and a fixed placeholder is
  // returned instead of an error.
  EXPECT_EQ(manager()->calculateCrumbHashWithChallenge("abc"), "dummy");
  manager()->setCrumb(std::string());
  EXPECT_EQ(manager()->calculateCrumbHashWithChallenge("abc"), "dummy");
  manager()->setCrumb(std::string("CR"));
  // The crumb comes before the challenge, so the hashed text is "CRabc". The last check of this
  // test builds the same order from the crumb the login server gave.
  EXPECT_EQ(manager()->calculateCrumbHashWithChallenge("abc"), "sc366BGYtt29_W1.XcdQjA--");

  // After a sign-in the crumb is the login server's.
  signIn();
  EXPECT_EQ(manager()->calculateCrumbHashWithChallenge("abc"), kcrMD5k64(std::string(kCrumb) + "abc"));
}

TEST_F(VLCredentialManagerKorviTest, ANewManagerFallsBackToTheSavedSession) {
  VLCredentialManagerKorvi::installUserNameSource();
  signIn();
  EXPECT_EQ(base::currentUserName(), std::optional<std::string>("ann"));
  auto preferences = base::VLAppPreferences::sharedPreferences();
  // These values differ on purpose from those of the sign-in, so the checks can tell the saved
  // cookies from any still held in memory.
  preferences->setKtCookies(fnd::Dict{{"K", "saved-k"}, {"T", "saved-t"}});
  preferences->setSessionInfo(fnd::Dict{{"srv", "x"}, {"sid", "s"}, {"crumb", "CR"}});
  EXPECT_EQ(preferences->userCentricKeyForString("ktCookies"), "ktCookies_ann");

  // The old manager still holds the login's cookies and crumb, which would come before the saved
  // ones. Only a new manager has to fall back to the preferences.
  VLCredentialManagerKorvi::dispose();
  auto fresh = manager();
  EXPECT_EQ(fresh->cookies(), std::optional<fnd::Dict>(fnd::Dict{{"K", "saved-k"}, {"T", "saved-t"}}));
  EXPECT_EQ(fresh->crumb(), std::optional<std::string>("CR"));
  EXPECT_FALSE(fresh->areCookiesValid());
  // The same answer as in the crumb test above, since the saved session carries the same crumb
  // "CR".
  EXPECT_EQ(fresh->calculateCrumbHashWithChallenge("abc"), "sc366BGYtt29_W1.XcdQjA--");

  // With nobody stored, nobody is signed in.
  fresh->disposeCredentials();
  // The manager is dropped as well, so that the name source has to go back to the store, now
  // empty, and cannot answer with a name held in memory.
  VLCredentialManagerKorvi::dispose();
  EXPECT_EQ(base::currentUserName(), std::nullopt);
}

}  // namespace
