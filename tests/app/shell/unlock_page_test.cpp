// The account unlock page in the recording web view: its navigations are
// scripted by calling the web-view delegate as the page would.
#include "shell/unlock_page.h"

#include <gtest/gtest.h>

#include "base/application_delegate.h"
#include "fnd/cookie_store.h"
#include "ui_fixture.h"

namespace shell {
namespace {

// Puts the unlock controller in a window and plays the web view's part by calling
// shouldStartLoad() and didFailLoad() by hand. The controller answers through its delegate, here a
// pair of counters, and through the return value that lets a navigation go on or stops it. The
// cookie store and the application delegate are shared by the whole process, so the fixture clears
// the store before and after each test and removes the delegate at the end.
class Recorder : public KPUnlockAccountWebViewControllerDelegate {
 public:
  void UnlockFinished() override { ++finished; }
  void UnlockCancelled() override { ++cancelled; }
  int finished = 0;
  int cancelled = 0;
};

// Reports no network unless online is set, and counts the questions, so a test can tell whether
// the controller asked at all.
class Offline : public base::ApplicationDelegate {
 public:
  bool isNetworkAvailable() override {
    ++checks;
    return online;
  }
  bool online = false;
  int checks = 0;
};

class UnlockPage : public ui::testing::UiFixture {
 protected:
  UnlockPage() {
    fnd::CookieStore::shared().removeAll();
    controller = std::make_shared<KPUnlockAccountWebViewController>();
    controller->setDelegate(recorder);
    // Becoming the window's root brings the controller's view up, so the tests find the web view
    // already there.
    window->setRootViewController(controller);
    driver->runUntilIdle();
  }
  ~UnlockPage() override {
    fnd::CookieStore::shared().removeAll();
    base::setApplicationDelegate(nullptr);
  }

  // The value is a fixed "v" because the tests tell cookies apart by name and domain.
  static fnd::Cookie cookie(std::string name, std::string domain) {
    fnd::Cookie c;
    c.name = std::move(name);
    c.value = "v";
    c.domain = std::move(domain);
    return c;
  }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<KPUnlockAccountWebViewController> controller;
};

// The address asked for carries the return address in its .done parameter. A search anywhere in
// the text would therefore finish on the first page, which is why the return address has to match
// as a prefix.
TEST_F(UnlockPage, LoadsTheCaptchaPageUnderABarWithCancel) {
  ASSERT_TRUE(controller->unlockWebView());
  EXPECT_EQ(controller->unlockWebView()->loads(),
            std::vector<std::string>{"https://login.m.korvi.example?captcha=1&.intl=us&.lang=en-US&.done=http://m.korvi.example/portal"});
  EXPECT_EQ(controller->unlockWebView()->frame().minY(), 44);
  const auto& items = controller->navigateBar()->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->title(), "Unlock Your Account");
  ASSERT_TRUE(items[0]->leftBarButtonItem());
  // Sends the button's action as a tap would; the result tells that there was an action to send.
  EXPECT_TRUE(items[0]->leftBarButtonItem()->sendAction());
  EXPECT_EQ(recorder->cancelled, 1);
  driver->runUntilIdle();
  EXPECT_FALSE(controller->indicatorView()->isAnimating());
}

// Six cookies go in and four remain: T and Y of ".korvi.example" are removed, while the two T
// cookies of other domains stay because the domain must match exactly, dot included.
TEST_F(UnlockPage, TheReturnAddressAsAPrefixFinishesAndKeepsOnlyBAndFOfTheMakersCookies) {
  fnd::CookieStore& store = fnd::CookieStore::shared();
  for (const char* name : {"B", "F", "T", "Y"}) store.set(cookie(name, ".korvi.example"));
  store.set(cookie("T", ".elsewhere.example"));
  store.set(cookie("T", "korvi.example"));  // not the dotted domain

  ui::WebView& page = *controller->unlockWebView();
  EXPECT_TRUE(controller->shouldStartLoad(page, "https://login.m.korvi.example/next?step=2"));
  EXPECT_EQ(recorder->finished, 0);
  // The extra path and query still match as a prefix; false stops the web view from opening the
  // return page itself.
  EXPECT_FALSE(controller->shouldStartLoad(page, "http://m.korvi.example/portal/home?x=1"));
  EXPECT_EQ(recorder->finished, 1);
  EXPECT_TRUE(controller->unblocked());

  std::vector<std::pair<std::string, std::string>> left;
  for (const fnd::Cookie& c : store.cookies()) left.emplace_back(c.name, c.domain);
  // Sorted so that the comparison does not depend on the order in which the store lists its
  // cookies.
  std::sort(left.begin(), left.end());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"B", ".korvi.example"}, {"F", ".korvi.example"}, {"T", ".elsewhere.example"}, {"T", "korvi.example"}};
  EXPECT_EQ(left, expected);

  // Done: later navigations, the return address included, go through.
  EXPECT_TRUE(controller->shouldStartLoad(page, "http://m.korvi.example/portal"));
  EXPECT_EQ(recorder->finished, 1);
  // Another web view's requests are never tested.
  auto other = ui::WebView::create();
  auto fresh = std::make_shared<KPUnlockAccountWebViewController>();
  EXPECT_TRUE(fresh->shouldStartLoad(*other, "http://m.korvi.example/portal"));
}

// Two error codes take different paths: "102" leaves the network question unasked, "-1009" asks it
// once. Neither one finishes or cancels, so the sum of both counters stays 0 and the page remains
// the window's root.
TEST_F(UnlockPage, ALoadFailureAsksAboutTheNetworkAndLeavesThePageOpen) {
  auto app = std::make_shared<Offline>();
  base::setApplicationDelegate(app);
  ui::WebView& page = *controller->unlockWebView();
  controller->didFailLoad(page, "102");
  EXPECT_EQ(app->checks, 0);  // a refused navigation is not a network matter
  controller->didFailLoad(page, "-1009");
  EXPECT_EQ(app->checks, 1);
  EXPECT_EQ(window->rootViewController(), controller);
  EXPECT_EQ(recorder->finished + recorder->cancelled, 0);
}

}  // namespace
}  // namespace shell
