// The token-login tests' fixture: a TLS token-login double with a certificate
// made for the run, the client trusting it, the login host pointed at it, and
// every shared object of the sign-in (preferences, cookie store, managers,
// alert presenter, user-name source) clean before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd/notification.h"
#include "messaging/alert_presenter.h"
#include "token_login_double/token_login_double.h"

namespace messaging_test {

// Records every alert it is asked to show.
class RecordingAlertPresenter : public messaging::AlertPresenter {
 public:
  void presentAlert(const messaging::Alert& alert) override { alerts.push_back(alert); }
  std::vector<messaging::Alert> alerts;
};

// Records the names of the credential managers' notifications, any sender.
class CredentialNotificationRecorder {
 public:
  CredentialNotificationRecorder();
  std::vector<std::string> names;

 private:
  std::vector<fnd::ObserverHandle> handles_;
};

class TokenLoginFixture : public ::testing::Test {
 protected:
  // Account secrets chosen so that a leak is easy to find in a file.
  static constexpr const char* kPassword = "pw Secret#1";
  static constexpr const char* kToken = "TOKEN-ann-7f3e";
  static constexpr const char* kCrumb = "CRUMB-5c1";

  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The double's account: user "ann" with the secrets above, K "Kval-9",
  // T "Tval-9", B "Bval-9", F "Fval-9", valid for 86400 s.
  static token_login_double::TokenLoginDouble::Options accountOptions();
  // Replaces the double with one that has these options.
  void restartDouble(token_login_double::TokenLoginDouble::Options options);
  // Requests with this path the double has seen so far.
  size_t requestsFor(const std::string& path) const;

  // Serves the main loop until done() holds (10 s at most).
  bool waitFor(const std::function<bool()>& done);
  // Shortens the login time-out, for tests that let the double stall.
  void useShortTimeout();

  // Reads a whole file ("" when it cannot).
  static std::string readFile(const std::string& path);

  std::unique_ptr<token_login_double::TokenLoginDouble> double_;
  std::shared_ptr<RecordingAlertPresenter> alerts_;
};

}  // namespace messaging_test
