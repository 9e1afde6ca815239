// The voice account tests' fixture: the voice account double, the web
// application host pointed at it, redirects inside 127.0.0.1 allowed, a
// credentials source standing in for the media controller, LANG chosen per
// test, and a record of the loaders' notifications.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/kmedia_account.h"
#include "fnd/notification.h"
#include "voice_account_double/voice_account_double.h"

namespace calls_test {

// The media controller's part the account needs: the login credentials.
class FakeVoiceCredentials : public calls::KMediaCredentialsSource {
 public:
  fnd::Dict loginCredentials() const override { return credentials; }
  fnd::Dict credentials;
};

struct RecordedVoiceNotification {
  std::string name;
  fnd::Dict userInfo;
  long errorCode() const;  // -1 when the user info has no error
};

class VoiceAccountFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets LANG for this test (restored afterwards).
  void useLocale(const char* name);
  // Serves the main loop until done() holds (10 s at most).
  bool waitFor(const std::function<bool()>& done);
  // Until n notifications were recorded.
  bool waitForNotifications(size_t n);
  // The recorded notifications' names.
  std::vector<std::string> notificationNames() const;
  // The requests the double has seen, as "METHOD route" lines.
  std::vector<std::string> requestLines() const;

  std::unique_ptr<voice_account_double::VoiceAccountDouble> double_;
  std::shared_ptr<FakeVoiceCredentials> credentials_;
  std::vector<RecordedVoiceNotification> notifications_;

 private:
  std::vector<fnd::ObserverHandle> handles_;
  std::optional<std::string> savedLang_;
  bool hadLang_ = false;
};

}  // namespace calls_test
