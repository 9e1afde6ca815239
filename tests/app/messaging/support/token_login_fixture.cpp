// The token-login tests' fixture.
#include "token_login_fixture.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "fnd/bundle.h"
#include "fnd/cookie_store.h"
#include "fnd/http.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "messaging/config.h"
#include "messaging/k_fb_cookie_manager.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messaging/vl_credential_store.h"
#include "base/app_preferences.h"
#include "base/server_hosts.h"
#include "base/user_name_source.h"
#include "token_login_double/self_signed_certificate.h"
#include "test_common.h"

namespace messaging_test {

namespace {

using messaging::testing::kLimit;


// Kept in a function-local static so that the suites of one process share a single certificate. It
// is empty until one has been made.
std::optional<token_login_double::CertificateFiles>& certificate() {
  static std::optional<token_login_double::CertificateFiles> files;
  return files;
}

const char* const kNotificationNames[] = {
    messaging::kVLCredentialManagerLoginAttemptStartedNotification,
    messaging::kVLCredentialManagerLoginSuccess,
    messaging::kVLCredentialManagerLoginFailure,
    messaging::kVLCredentialManagerKorviRefreshCookiesSuccessNotification,
    messaging::kVLCredentialManagerKorviRefreshCookiesFailureNotification,
    messaging::kVLCredentialManagerKorviAccountBlockedNotification,
};

// Every shared object of the sign-in back to where a fresh process starts.
void resetSharedState() {
  messaging::VLCredentialManagerKorvi::dispose();
  messaging::KFBCookieManager::dispose();
  messaging::VLCredentialStore::dispose();
  base::VLAppPreferences::dispose();
  base::setUserNameSource({});
  messaging::setAlertPresenter(nullptr);
  fnd::UserDefaults::standard().resetPersistentDomain();
  fnd::CookieStore::shared().removeAll();
  fnd::Http::setCAFile({});
  fnd::Bundle::resetOverrides();
  messaging::setConfig(messaging::Config());
}

}  // namespace

// The observers capture this, so a recorder must stay at one address while they are registered.
CredentialNotificationRecorder::CredentialNotificationRecorder() {
  auto& center = fnd::NotificationCenter::defaultCenter();
  for (const char* name : kNotificationNames) {
    handles_.emplace_back(center, center.addObserver(name, nullptr, [this](const fnd::Notification& n) {
                            names.push_back(n.name);
                          }));
  }
}

// Making the certificate is skipped when an earlier suite has already done it.
void TokenLoginFixture::SetUpTestSuite() {
  if (!certificate()) certificate() = token_login_double::makeSelfSignedCertificate(fnd::Paths::tmp() / "token-login-tls");
}

void TokenLoginFixture::TearDownTestSuite() {}

token_login_double::TokenLoginDouble::Options TokenLoginFixture::accountOptions() {
  token_login_double::TokenLoginDouble::Options options;
  options.user = "ann";
  options.password = kPassword;
  options.token = kToken;
  options.crumb = kCrumb;
  options.k = "Kval-9";
  options.t = "Tval-9";
  options.b = "Bval-9";
  options.f = "Fval-9";
  options.cookieValidFor = 86400;
  return options;
}

void TokenLoginFixture::SetUp() {
  // A fatal failure here returns before the certificate is dereferenced below. GoogleTest then
  // skips the test body but still runs TearDown, which copes with a double that was not created.
  ASSERT_TRUE(certificate()) << "openssl could not make the test certificate";
  resetSharedState();
  // Has to follow the reset, which clears the CA file again. The same goes for the login host that
  // restartDouble sets and for the alert presenter.
  fnd::Http::setCAFile(certificate()->certificate);
  restartDouble(accountOptions());
  alerts_ = std::make_shared<RecordingAlertPresenter>();
  messaging::setAlertPresenter(alerts_);
}

void TokenLoginFixture::TearDown() {
  double_.reset();
  resetSharedState();
  // A cancelled connection may still have events queued on the loop.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
}

void TokenLoginFixture::restartDouble(token_login_double::TokenLoginDouble::Options options) {
  // The old double goes first. Assigning alone would construct the new one while the old one still
  // runs.
  double_.reset();
  double_ = std::make_unique<token_login_double::TokenLoginDouble>(certificate()->certificate, certificate()->key,
                                                                    std::move(options));
  // A fatal assertion in a helper returns from the helper only, so the calling test continues. The
  // login host is then left as it was.
  ASSERT_GT(double_->port(), 0);
  fnd::Bundle::setLocalized("URLs", base::hosts::kLoginProduction, double_->host());
}

size_t TokenLoginFixture::requestsFor(const std::string& path) const {
  size_t n = 0;
  // The comparison adds 0 or 1, and the path must match exactly. The count starts again after
  // restartDouble, since it comes from the current double.
  for (const auto& request : double_->requests()) n += request.path == path;
  return n;
}

bool TokenLoginFixture::waitFor(const std::function<bool()>& done) {
  return fnd::RunLoop::main().runUntil(done, kLimit);
}

void TokenLoginFixture::useShortTimeout() {
  // Starts from a default Config, so this replaces settings a test made earlier. resetSharedState
  // puts the defaults back.
  messaging::Config config;
  config.tokenLoginTimeout = 0.5;
  messaging::setConfig(config);
}

std::string TokenLoginFixture::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that could not be opened adds no characters, so an unreadable file and an empty one
  // both give an empty string.
  out << in.rdbuf();
  return out.str();
}

}  // namespace messaging_test
