// Showing errors: the alert's message, its buttons from recovery options or
// "Continue", which presses recover, and the media errors' pages.
#include "calls/vl_error_alert_view.h"
#include "fnd/http.h"
#include "fnd/value.h"

#include <gtest/gtest.h>

#include "calls/kmedia_account.h"
#include "fnd/bundle.h"
#include "ui/application.h"
#include "ui/window.h"

namespace {

using calls::VLErrorAlertView;

// Reports success without opening anything, so a test can tell from attempts alone whether a
// button press led to recovery.
class RecordingRecoveryAttempter : public calls::VLErrorRecoveryAttempter {
 public:
  bool attemptRecoveryFromErrorOptionIndex(const fnd::ErrorPtr& error, int optionIndex) override {
    attempts.emplace_back(error, optionIndex);
    return true;
  }
  // The error and the option index of each attempt, in the order they came.
  std::vector<std::pair<fnd::ErrorPtr, int>> attempts;
};

class ErrorAlertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application and the bundle overrides are shared by the whole process. Starting from a
    // reset keeps URLs opened by an earlier test out of openedURLs.
    ui::Application::shared().resetForTesting();
    fnd::Bundle::resetOverrides();
    window_ = ui::Window::create();
  }
  void TearDown() override {
    // Alerts still showing are dismissed first, before the application state is reset.
    ui::AlertView::dismissAllForTesting();
    ui::Application::shared().resetForTesting();
    fnd::Bundle::resetOverrides();
  }
  std::shared_ptr<ui::Window> window_;
};

// Carries a description but no recovery options, so an alert for it falls back to the single
// "Continue" button.
fnd::ErrorPtr mediaError(long code) {
  return fnd::Error::make(calls::kKMediaErrorDomain, code, "Not enough credit");
}

TEST_F(ErrorAlertTest, TwoRecoveryOptionsGiveTwoButtonsAndOnlyTheFirstRecovers) {
  fnd::Dict info{{fnd::kLocalizedDescriptionKey, "Failed"},
                 {calls::kLocalizedRecoveryOptionsKey, fnd::Array{"Try again?", "Cancel"}}};
  auto error = fnd::Error::make("OtherDomain", 5, info);
  auto alert = calls::reportError(*window_, error);
  auto attempter = std::make_shared<RecordingRecoveryAttempter>();
  // Set by hand because an error outside the media domain gets no attempter by default, and
  // without one a press would leave nothing to count.
  alert->setRecoveryAttempter(attempter);

  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->title(), "Error");
  EXPECT_EQ(alert->message(), "Failed");
  ASSERT_EQ(alert->numberOfButtons(), 2);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "Try again?");
  // The last option becomes the cancel button: with two options that is index 1, which leaves
  // index 0 as the one that recovers.
  EXPECT_EQ(alert->cancelButtonIndex(), 1);
  alert->clickButtonAtIndex(0);
  ASSERT_EQ(attempter->attempts.size(), 1u);
  EXPECT_EQ(attempter->attempts[0].second, 0);
  // Compares pointers, so the attempter must be handed the very error that was reported.
  EXPECT_EQ(attempter->attempts[0].first, error);

  // A second alert for the same error, sharing the attempter: the count staying at 1 shows that
  // the cancel button asked for no recovery.
  auto again = calls::reportError(*window_, error);
  again->setRecoveryAttempter(attempter);
  again->clickButtonAtIndex(1);
  EXPECT_EQ(attempter->attempts.size(), 1u);
}

TEST_F(ErrorAlertTest, WithoutOptionsOneContinueButtonRecoversNothing) {
  auto alert = calls::reportError(*window_, mediaError(3001));
  EXPECT_EQ(alert->recoveryAttempter(), calls::VLMediaErrorRecoveryAttempter::defaultMediaErrorRecoveryAttempter());
  ASSERT_EQ(alert->numberOfButtons(), 1);
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "Continue");
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  alert->clickButtonAtIndex(0);
  // Code 3001 does have a page, as the table in MediaErrorsOpenTheAccountPagesByCode shows.
  // Nothing opened therefore means that "Continue" never attempted recovery, not that there was no
  // page to open.
  EXPECT_TRUE(ui::Application::shared().openedURLs().empty());
  // Only media errors get the media attempter.
  EXPECT_EQ(calls::reportError(*window_, fnd::Error::make("OtherDomain", 3001, "x"))->recoveryAttempter(), nullptr);
}

TEST_F(ErrorAlertTest, TheMessageFallsBackToTheUnderlyingErrorThenTheErrorItself) {
  auto underlying = fnd::Error::make(fnd::kURLErrorDomain, -1004, "Could not connect to the server.");
  // The wrapping error has no description of its own, so the message has to come from the
  // underlying one.
  auto wrapped = fnd::Error::make(calls::kKMediaErrorDomain, 0, fnd::Dict{{fnd::kUnderlyingErrorKey, underlying}});
  EXPECT_EQ(calls::errorAlertMessage(wrapped), "Could not connect to the server.");
  // An empty description counts as none. With no underlying error either, the last resort is the
  // error's own description().
  auto bare = fnd::Error::make("OtherDomain", 9, fnd::Dict{{fnd::kLocalizedDescriptionKey, ""}});
  EXPECT_EQ(calls::errorAlertMessage(bare), bare->description());
}

TEST_F(ErrorAlertTest, MediaErrorsOpenTheAccountPagesByCode) {
  // Only the phone calls page is redirected. Codes 3000 and 3002 therefore give the local address,
  // while 3001 goes to a page of its own that this override does not touch.
  fnd::Bundle::setLocalized("URLs", calls::VLMediaErrorRecoveryAttempter::kPhoneCallsPage,
                            "http://127.0.0.1:9/phone_calls.php");
  auto attempter = calls::VLMediaErrorRecoveryAttempter::defaultMediaErrorRecoveryAttempter();
  struct Case {
    long code;
    const char* page;
  };
  const Case cases[] = {{3000, "http://127.0.0.1:9/phone_calls.php"},
                        {3001, "http://voice.korvi.example/r.php?pg=16&intl=us"},
                        {3002, "http://127.0.0.1:9/phone_calls.php"},
                        {3003, nullptr}};
  for (const Case& c : cases) {
    // Clears the URLs of the case before, since each case expects a list of exactly one. Without
    // it 3001 would find the page of 3000 in front of its own.
    ui::Application::shared().resetForTesting();
    EXPECT_EQ(attempter->attemptRecoveryFromErrorOptionIndex(mediaError(c.code), 0), c.page != nullptr);
    if (c.page) {
      EXPECT_EQ(ui::Application::shared().openedURLs(), std::vector<std::string>{c.page}) << c.code;
    } else {
      EXPECT_TRUE(ui::Application::shared().openedURLs().empty()) << c.code;
    }
  }
}

TEST_F(ErrorAlertTest, AMediaErrorWithAnOptionRecoversThroughItsPage) {
  fnd::Dict info{{fnd::kLocalizedDescriptionKey, "No credit"},
                 {calls::kLocalizedRecoveryOptionsKey, fnd::Array{"Buy credit", "Later"}}};
  // No attempter is set here, so the press goes through the default one for media errors. Nor is
  // the page redirected, so the URL opened is the kPhoneCallsPage constant itself, which serves
  // both as lookup key and as fallback.
  auto alert = calls::reportError(*window_, fnd::Error::make(calls::kKMediaErrorDomain, 3000, info));
  alert->clickButtonAtIndex(0);
  EXPECT_EQ(ui::Application::shared().openedURLs(),
            std::vector<std::string>{calls::VLMediaErrorRecoveryAttempter::kPhoneCallsPage});
}

}  // namespace
