/*
 * Checks the decisions made in signing in, each a function of plain values: which path to take
 * from the stored state, what the login announces, and which alert a failed login shows. No
 * service, preferences or run loop is involved, so the time is passed in as well.
 */
#include "messaging/vl_backend_sign_in.h"

#include <gtest/gtest.h>

#include "messaging/km_service_errors.h"

namespace messaging {
namespace {

TEST(VLBackendSignIn, PathByCookieAgeResourceIdAndSession) {
  const fnd::Date now{800'000'000};
  const double day = 86'400;
  struct Case {
    const char* name;
    bool cookies;
    // An empty value leaves the state's expiry date unset, which is a different case from a date
    // already past.
    std::optional<double> expiresIn;  // seconds from now
    bool resourceId;
    bool session;
    VLSignInPath path;
  };
  // The limit is strict: exactly 12 days (1,036,800 s) left still asks for a token login, and one
  // second more allows a resume, or a login when no session is saved.
  const Case cases[] = {
      {"12 days + 1 s, id, session: resume", true, 12 * day + 1, true, true, VLSignInPath::Resume},
      {"12 days + 1 s, id, no session: log in", true, 12 * day + 1, true, false, VLSignInPath::LogIn},
      {"exactly 12 days: token login", true, 12 * day, true, true, VLSignInPath::Authenticate},
      {"20 days without resource id", true, 20 * day, false, true, VLSignInPath::Authenticate},
      {"expiry without cookies", false, 20 * day, true, true, VLSignInPath::Authenticate},
      {"cookies without expiry", true, std::nullopt, true, true, VLSignInPath::Authenticate},
      {"expired", true, -1, true, true, VLSignInPath::Authenticate},
  };
  for (const Case& c : cases) {
    VLStoredSignInState state;
    state.hasCookies = c.cookies;
    if (c.expiresIn) state.cookiesExpirationDate = fnd::Date{now.secondsSince2001 + *c.expiresIn};
    state.hasResourceId = c.resourceId;
    state.hasSessionInfo = c.session;
    EXPECT_EQ(signInPathFor(state, now), c.path) << c.name;
  }
}

TEST(VLBackendSignIn, LoginCapabilitiesAndPresence) {
  EXPECT_EQ(loginCapabilitiesForDeviceFeatures(0), 0x843Eu);
  EXPECT_EQ(loginCapabilitiesForDeviceFeatures(1), 0x843Eu | 0x10000u);
  EXPECT_EQ(loginCapabilitiesForDeviceFeatures(2), 0x843Eu | 0x400000u);
  EXPECT_EQ(loginCapabilitiesForDeviceFeatures(4), 0x843Eu | 0x1000000u);
  EXPECT_EQ(loginCapabilitiesForDeviceFeatures(0xF8), 0x843Eu);  // other bits announce nothing
  // All three feature bits add up: 0x10000, 0x400000 and 0x1000000 make 0x1410000 on top of the
  // fixed 0x843E.
  EXPECT_EQ(loginCapabilitiesForDeviceFeatures(7), 0x843Eu | 0x1410000u);
  EXPECT_EQ(kVLLoginContactInfoFlags, 6u);
  // Just state 6 is announced at login, as -1; for the others tried here no presence is given.
  for (long state : {0L, 1L, 2L, 5L, 7L}) EXPECT_EQ(loginPresenceStateFor(state), std::nullopt) << state;
  EXPECT_EQ(loginPresenceStateFor(6), -1);
}

TEST(VLBackendSignIn, LoginFailureAlerts) {
  auto version = loginFailureAlertFor(kKMServiceErrorDomain, -1004, "Chat");
  EXPECT_EQ(version.title, "Version Expired");
  EXPECT_EQ(version.message, "This version of Chat is no longer supported. Please update to the current release.");
  EXPECT_EQ(loginFailureAlertFor(kKMServiceErrorDomain, 53, "Chat").title, "Session Limit Exceeded");
  // The URL error of the same number is a transport failure, not an old version.
  EXPECT_EQ(loginFailureAlertFor("NSURLErrorDomain", -1004, "Chat").title, "Sign-In Problem");
  auto other = loginFailureAlertFor(kKMServiceErrorDomain, 2, "Chat");
  EXPECT_EQ(other.title, "Sign-In Problem");
  EXPECT_EQ(other.message, "Unable to login right now, please try again later.");
}

}  // namespace
}  // namespace messaging
