/*
 * Checks what a failed poll leads to and what the helpers erase or rewrite in the preferences when
 * a session expires, is signed out of or cannot be logged out. The fixture stores a complete
 * signed-in state, and its tests run the helpers on it and read the preferences back. Signing out
 * has two steps in a fixed order: clearSignInState drops the cookies and status at once, and
 * forgetLoggedOutSession drops the session and resource id afterwards.
 */
#include "messaging/vl_backend_session_store.h"

#include <gtest/gtest.h>

#include "base/user_name_source.h"
#include "fnd/user_defaults.h"
#include "messaging/km_service_errors.h"

namespace messaging {
namespace {

class SessionStoreTest : public ::testing::Test {
 protected:
  // Every value the helpers may touch is given something other than its cleared form, so that a
  // missing or an extra erasure shows. The saved server differs from the one a test later points
  // the session at.
  void SetUp() override {
    fnd::UserDefaults::standard().resetPersistentDomain();
    base::VLAppPreferences::dispose();
    base::setUserNameSource([] { return std::optional<std::string>("ann"); });
    prefs = base::VLAppPreferences::sharedPreferences();
    fnd::Dict cookies;
    cookies.set("K", fnd::Value("k"));
    cookies.set("T", fnd::Value("t"));
    prefs->setKtCookies(cookies);
    prefs->setKtCookiesExpirationDate(fnd::Date{900'000'000});
    fnd::Dict session;
    session.set("srv", fnd::Value("elsewhere.example:80"));
    session.set("sid", fnd::Value("S1"));
    session.set("seq", fnd::Value(41));
    session.set("crumb", fnd::Value("c1"));
    prefs->setSessionInfo(session);
    prefs->setMpopResourceId(7);
    prefs->setStatusMessage("away for lunch");
    prefs->setPresenceState(6);
  }
  void TearDown() override {
    base::VLAppPreferences::dispose();
    base::setUserNameSource({});
    fnd::UserDefaults::standard().resetPersistentDomain();
  }
  std::string savedString(const char* key) const {
    auto info = prefs->sessionInfo();  // a copy: get() answers into it
    const std::string* text = info ? info->get(key).asString() : nullptr;
    return text ? *text : "<none>";
  }

  std::shared_ptr<base::VLAppPreferences> prefs;
};

// The domain counts as much as the code: 28 and 4 act only under the service's own domain, and the
// same numbers from the URL layer just schedule the next poll.
TEST(VLBackendPollFailure, OnlyCodes28And4OfTheServiceEndTheLoop) {
  struct Case {
    const char* domain;
    long code;
    VLPollFailureAction action;
  };
  for (const Case& c : {Case{kKMServiceErrorDomain, 28, VLPollFailureAction::SignedOut},
                        Case{kKMServiceErrorDomain, 4, VLPollFailureAction::RefreshCookies},
                        Case{kKMServiceErrorDomain, 503, VLPollFailureAction::ScheduleNextPoll},
                        Case{kKMServiceErrorDomain, -1004, VLPollFailureAction::ScheduleNextPoll},
                        Case{"NSURLErrorDomain", 28, VLPollFailureAction::ScheduleNextPoll},
                        Case{"NSURLErrorDomain", 4, VLPollFailureAction::ScheduleNextPoll},
                        Case{"NSURLErrorDomain", -1004, VLPollFailureAction::ScheduleNextPoll}}) {
    EXPECT_EQ(pollFailureActionFor(c.domain, c.code), c.action) << c.domain << " " << c.code;
  }
}

TEST_F(SessionStoreTest, ExpiredSessionForgetsCookiesSessionAndResourceId) {
  forgetExpiredSession(*prefs);
  EXPECT_EQ(prefs->ktCookies(), std::nullopt);
  EXPECT_EQ(prefs->ktCookiesExpirationDate(), std::nullopt);
  EXPECT_EQ(prefs->sessionInfo(), std::nullopt);
  EXPECT_EQ(prefs->mpopResourceId(), std::nullopt);
  EXPECT_EQ(prefs->statusMessage(), "away for lunch");  // not a sign-out
}

TEST_F(SessionStoreTest, SignOutClearsCookiesAndStatusAndKeepsTheSessionUntilTheReply) {
  clearSignInState(*prefs);
  EXPECT_EQ(prefs->ktCookies(), std::nullopt);
  EXPECT_EQ(prefs->ktCookiesExpirationDate(), std::nullopt);
  EXPECT_EQ(prefs->statusMessage(), std::nullopt);
  // The presence state is put back to 1 and not removed; the fixture had stored 6.
  EXPECT_EQ(prefs->presenceState(), 1);
  ASSERT_TRUE(prefs->sessionInfo());
  EXPECT_EQ(prefs->mpopResourceId(), 7);

  // Second step, taken once the logout is answered: the session and resource id that were still
  // there above now go too.
  forgetLoggedOutSession(*prefs);
  EXPECT_EQ(prefs->sessionInfo(), std::nullopt);
  EXPECT_EQ(prefs->mpopResourceId(), std::nullopt);
}

TEST_F(SessionStoreTest, FailedLogoutPointsTheKeptSessionAtTheServer) {
  pointSavedSessionAt(*prefs, "messenger.example:80");
  EXPECT_EQ(savedString("srv"), "messenger.example:80");
  EXPECT_EQ(savedString("sid"), "S1");
  EXPECT_EQ(prefs->sessionInfo().value_or(fnd::Dict()).get("seq").asInteger(), 41);

  // Only the crumb is replaced; the sid stays, so it is still the same session.
  replaceSavedCrumb(*prefs, "c2");
  EXPECT_EQ(savedString("crumb"), "c2");
  EXPECT_EQ(savedString("sid"), "S1");

  // With no session saved, both helpers must leave it that way and not create one holding just a
  // crumb or a server.
  prefs->setSessionInfo(std::nullopt);
  replaceSavedCrumb(*prefs, "c3");
  pointSavedSessionAt(*prefs, "messenger.example:80");
  EXPECT_EQ(prefs->sessionInfo(), std::nullopt);  // nothing invented
}

}  // namespace
}  // namespace messaging
