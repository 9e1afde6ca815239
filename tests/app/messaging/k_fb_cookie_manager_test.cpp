// The browser cookie manager: writing B and F to the shared cookie store and
// reading them back.
#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "fnd/cookie_store.h"
#include "messaging/config.h"
#include "messaging/k_fb_cookie_manager.h"

namespace {

using messaging::KFBCookieManager;

// The cookie manager, the cookie store and the configuration are shared by the whole process, so
// they are reset both before and after each test. No test then sees another's cookies, and none
// are left for other suites.
class KFBCookieManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    KFBCookieManager::dispose();
    fnd::CookieStore::shared().removeAll();
    messaging::setConfig(messaging::Config());
  }
  static void store(const char* name, const char* value, const char* domain) {
    // The expiry of 2e9 seconds after 1970 falls in 2033, so the cookies count as current under
    // the real clock.
    fnd::CookieStore::shared().set({.name = name, .value = value, .domain = domain, .expiresSince1970 = 2e9});
  }
};

TEST_F(KFBCookieManagerTest, AnUpdateWritesBothCookiesForTwoYears) {
  // The second argument is the wall clock in seconds since 1970. Holding it fixed lets the expiry
  // be compared exactly: 63072000 seconds are 730 days.
  fnd::ManualClock clock(1'000'000, 1'700'000'000.0);
  auto manager = KFBCookieManager::defaultManager();
  EXPECT_EQ(manager->fbCookieString(), std::nullopt);

  manager->updateFCookieAndBCookie("fv", "bv");

  EXPECT_EQ(manager->fbCookieString(), std::optional<std::string>("B=bv; F=fv"));
  EXPECT_EQ(manager->fbCookies(), std::optional<fnd::Dict>(fnd::Dict{{"F", "fv"}, {"B", "bv"}}));
  auto cookies = fnd::CookieStore::shared().cookies();
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].name, "B");  // B is written first
  EXPECT_EQ(cookies[1].name, "F");
  for (const fnd::Cookie& cookie : cookies) {
    EXPECT_EQ(cookie.domain, ".korvi.example");
    EXPECT_EQ(cookie.path, "/");
    EXPECT_EQ(cookie.expiresSince1970, 1'700'000'000.0 + 63072000.0);
  }

  // A new pair replaces the stored one in place.
  manager->updateFCookieAndBCookie("f2", "b2");
  cookies = fnd::CookieStore::shared().cookies();
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].value, "b2");
  EXPECT_EQ(manager->fbCookieString(), std::optional<std::string>("B=b2; F=f2"));
}

TEST_F(KFBCookieManagerTest, AnUpdateWithOneValueClearsTheFieldsAndLeavesTheStore) {
  auto manager = KFBCookieManager::defaultManager();
  manager->updateFCookieAndBCookie("fv", "bv");

  // A pair counts only when both values are present and not empty. Half a pair wipes what the
  // manager holds, and the accepted B is not kept either.
  manager->updateFCookieAndBCookie(std::nullopt, "b2");
  EXPECT_EQ(manager->fbCookieString(), std::nullopt);
  EXPECT_EQ(manager->fbCookies(), std::nullopt);
  manager->updateFCookieAndBCookie("f2", "");
  EXPECT_EQ(manager->fbCookieString(), std::nullopt);

  // The store still has the first pair, so the manager did not fall back on it when its own fields
  // were cleared.
  auto cookies = fnd::CookieStore::shared().cookies();
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].value, "bv");
  EXPECT_EQ(cookies[1].value, "fv");
}

TEST_F(KFBCookieManagerTest, ReadsTheLastCookieOfEachNameFromAnyDomain) {
  store("B", "only", ".korvi.example");
  EXPECT_EQ(KFBCookieManager::defaultManager()->fbCookieString(), std::nullopt);  // B alone is not enough

  // A fresh manager is made so that cookies put straight into the store are read.
  KFBCookieManager::dispose();
  store("F", "f-other", "other.example");
  // Another domain makes this a second B beside the first instead of a replacement, and the one
  // stored later is the one used.
  store("B", "b-last", "elsewhere.example");
  EXPECT_EQ(KFBCookieManager::defaultManager()->fbCookieString(), std::optional<std::string>("B=b-last; F=f-other"));
}

TEST_F(KFBCookieManagerTest, ANewManagerAfterDisposeReadsTheStoredCookiesBack) {
  // Holding on to the first manager keeps its address in use, so the inequality below cannot fail
  // just because a new object landed in the same place.
  auto first = KFBCookieManager::defaultManager();
  first->updateFCookieAndBCookie("fv", "bv");
  KFBCookieManager::dispose();

  auto second = KFBCookieManager::defaultManager();
  EXPECT_NE(first, second);
  EXPECT_EQ(second->fbCookieString(), std::optional<std::string>("B=bv; F=fv"));
  EXPECT_EQ(KFBCookieManager::defaultManager(), second);
}

TEST_F(KFBCookieManagerTest, TheDescriptionShowsNoCookieValue) {
  auto manager = KFBCookieManager::defaultManager();
  // Both values contain "secret", so one search covers them both.
  manager->updateFCookieAndBCookie("secret-f", "secret-b");
  EXPECT_EQ(manager->description().find("secret"), std::string::npos);
}

}  // namespace
