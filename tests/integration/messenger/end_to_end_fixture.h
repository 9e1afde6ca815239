// The fixture of the messenger program's end-to-end tests: both doubles on
// loopback (the messenger double playing its demo script), a home folder of
// its own per test, the program's core made and started as main() does, and
// the end of a process (what was saved stays in the home folder).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "base/app_preferences.h"
#include "base/core_data_manager.h"
#include "base/user_name_source.h"
#include "contacts/vl_availability_bar_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "core.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/http.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "messaging/alert_presenter.h"
#include "messaging/k_fb_cookie_manager.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messaging/vl_credential_store.h"
#include "messenger_double/messenger_double.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_self.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_data_cache_images.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_instant_message.h"
#include "token_login_double/self_signed_certificate.h"
#include "token_login_double/token_login_double.h"

namespace messenger_e2e {

using messenger_double::MessengerDouble;
using token_login_double::TokenLoginDouble;
inline constexpr fnd::Ms kLimit{15000};
inline constexpr long kDay = 86'400;

// Forgets every process-wide object of a run, as the end of the process does;
// what was saved stays in the home folder.
inline void endOfProcess() {
  // The screens' process-wide objects first: they observe the messaging
  // objects below and would make them anew.
  contacts::VLContactsNavigationController::resetShared();
  contacts::VLAvailabilityBarController::resetShared();
  auto backend = messaging::VLBackendIMKorvi::sharedBackend();
  messaging::VLBackendIMKorvi::dispose();
  std::weak_ptr<messaging::VLBackendIMKorvi> gone = backend;
  backend.reset();
  fnd::RunLoop::main().runUntil([&] { return gone.expired(); }, kLimit);
  messaging::VLConnectorIMKorvi::resetForTesting();
  model::VLContactController::disposeForTesting();
  model::VLGroupController::disposeForTesting();
  model::VLConnectorController::resetForTesting();
  model::VLContactSelf::dispose();
  model::VLDataCacheContacts::dispose();
  model::VLDataCacheImages::dispose();
  messaging::VLCredentialManagerKorvi::dispose();
  messaging::KFBCookieManager::dispose();
  messaging::VLCredentialStore::dispose();
  base::VLCoreDataManager::sharedManager().dispose();
  messaging::setAlertPresenter(nullptr);
  base::VLAppPreferences::dispose();
  base::setUserNameSource({});
  fnd::UserDefaults::standard().synchronize();
  fnd::UserDefaults::standard().reloadFromDisk();
  fnd::Bundle::resetOverrides();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
}

class MessengerEndToEnd : public ::testing::Test {
 protected:
  // One certificate for the process: the TLS layer keeps the first one it
  // was given, so each suite made a new one it would no longer trust.
  static void SetUpTestSuite() {
    if (!certificate_) certificate_ = token_login_double::makeSelfSignedCertificate(fnd::Paths::tmp() / "e2e-tls");
  }
  void SetUp() override {
    ASSERT_TRUE(certificate_) << "openssl could not make the test certificate";
    static int counter = 0;
    previousHome_ = fnd::Paths::home();
    fnd::Paths::setHome(previousHome_ / ("e2e-" + std::to_string(++counter)));
    fnd::UserDefaults::standard().resetPersistentDomain();
    clock_ = std::make_unique<fnd::ManualClock>();
    messenger_ = std::make_unique<MessengerDouble>();
    messenger_->playDemo();
    startLoginDouble(14 * kDay);
  }
  void TearDown() override {
    core_.reset();
    endOfProcess();
    login_.reset();
    messenger_.reset();
    clock_.reset();
    fnd::UserDefaults::standard().resetPersistentDomain();
    fnd::Paths::setHome(previousHome_);
  }

  void startLoginDouble(long cookieValidFor) {
    TokenLoginDouble::Options options;
    options.cookieValidFor = cookieValidFor;
    login_ = std::make_unique<TokenLoginDouble>(certificate_->certificate, certificate_->key, options);
  }
  // One run of the program: its core made and started as main() does.
  void run() {
    {
      std::lock_guard lock(linesMutex_);
      lines_.clear();
    }
    core_ = std::make_unique<messenger::MessengerCore>(
        messenger::CoreSettings{messenger_->host(), login_->host(), certificate_->certificate.string(), addressBook_},
        [this](const std::string& line) {
          std::lock_guard lock(linesMutex_);
          lines_.push_back(line);
        });
    core_->start("ann", "secret");
  }
  // The end of a run: saved as at termination, then the process ends.
  void endRun() {
    core_->stop();
    core_.reset();
    endOfProcess();
  }

  bool waitFor(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, kLimit); }
  bool said(const std::string& line) {
    std::lock_guard lock(linesMutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  std::string transcript() {
    std::lock_guard lock(linesMutex_);
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
  }
  std::vector<messenger_double::RecordedRequest> requestsTo(const std::string& method, const std::string& path) const {
    std::vector<messenger_double::RecordedRequest> found;
    for (const auto& request : messenger_->requests())
      if (request.method == method && request.decodedPath() == path) found.push_back(request);
    return found;
  }
  size_t loginRequests(const std::string& path) const {
    size_t n = 0;
    for (const auto& request : login_->requests()) n += request.path == path;
    return n;
  }
  // Moves the manual clock on and serves what fell due.
  void advance(fnd::Ms delta) {
    clock_->advance(delta);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  // Polls once more (the next scheduled poll, by the clock) and waits for it.
  void pollOnce() {
    size_t before = requestsTo("GET", "/v1/notifications").size();
    ASSERT_TRUE(
        waitFor([&] { return messaging::VLBackendIMKorvi::sharedBackend()->pollSchedule().hasScheduledPoll(); }));
    advance(fnd::Ms(33'000));
    ASSERT_TRUE(waitFor([&] { return requestsTo("GET", "/v1/notifications").size() > before; }));
    ASSERT_TRUE(
        waitFor([&] { return messaging::VLBackendIMKorvi::sharedBackend()->pollSchedule().hasScheduledPoll(); }));
  }
  std::string savedSeq() {
    auto info = base::VLAppPreferences::sharedPreferences()->sessionInfo();
    return info ? info->get("seq").toString() : std::string();
  }

  static inline std::optional<token_login_double::CertificateFiles> certificate_;
  std::filesystem::path previousHome_;
  std::unique_ptr<fnd::ManualClock> clock_;
  std::unique_ptr<MessengerDouble> messenger_;
  std::unique_ptr<TokenLoginDouble> login_;
  std::unique_ptr<messenger::MessengerCore> core_;
  std::string addressBook_;  // the device address book's file; empty: none given
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

}  // namespace messenger_e2e
