// The messenger program's core end to end against both doubles on loopback,
// the messenger double playing its demo script: sign-in, the buddy list in
// the group and the store, a message to bob and his answer, carol's presence
// change, sign-out; and two runs on one home, which resume the saved session
// or log in again with the stored token.
#include <gtest/gtest.h>

#include <mutex>

#include "base/app_preferences.h"
#include "base/user_name_source.h"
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

namespace {

using messenger_double::MessengerDouble;
using token_login_double::TokenLoginDouble;
constexpr fnd::Ms kLimit{15000};
constexpr long kDay = 86'400;

// Forgets every process-wide object of a run, as the end of the process does;
// what was saved stays in the home folder.
void endOfProcess() {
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
  static void SetUpTestSuite() {
    certificate_ = token_login_double::makeSelfSignedCertificate(fnd::Paths::tmp() / "e2e-tls");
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
        messenger::CoreSettings{messenger_->host(), login_->host(), certificate_->certificate.string()},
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
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

TEST_F(MessengerEndToEnd, DemoSessionFromSignInToSignOut) {
  run();
  ASSERT_TRUE(waitFor([&] { return said(messaging::kConnectorIMKorviConnectedSuccessfully); }));
  EXPECT_EQ(loginRequests("/config/pwtoken_get"), 1u);

  // The buddy list: on the terminal, in the group and, after the group's
  // write pass, in the store. The log-in reply carries no presence; the
  // first poll brings it.
  ASSERT_TRUE(waitFor([&] { return said("  bob in Friends: offline"); }));
  EXPECT_TRUE(said("  dave in Co workers: offline"));
  ASSERT_TRUE(waitFor([&] { return said("presence: bob is available \"Around today\""); }));
  auto group = model::VLGroupController::korviMessengerGroup();
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Co workers", "Friends"}));
  advance(fnd::Ms(3001));
  group->waitForWritePass();
  auto store = model::VLDataCacheContacts::defaultCache();
  EXPECT_EQ(store->numberOfBuddies(), 3);
  EXPECT_EQ(store->messengerGroupNamesForIdentity(model::VLIdentityKIM::identityWithIdentifier("bob")),
            (std::set<std::string>{"Friends"}));
  auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController();
  EXPECT_EQ(connector->numberOfUniqueIdentities(), 3);

  // Bob's greeting comes with the first poll.
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Hi there! Good to see you online."); }));

  // A message to bob through the connector, and his scripted answer.
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  connector->sendInstantMessage(
      model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("Hello Bob", connector->me(), bob, true));
  ASSERT_TRUE(waitFor([&] { return requestsTo("POST", "/v1/message/korvi/bob").size() == 1; }));
  EXPECT_NE(requestsTo("POST", "/v1/message/korvi/bob")[0].body.find("\"Hello Bob\""), std::string::npos);
  pollOnce();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Sounds good to me."); }));

  // A minute of the double's clock: carol's presence changes.
  messenger_->advanceClock(std::chrono::seconds(60));
  pollOnce();
  ASSERT_TRUE(waitFor([&] { return said("presence: carol is busy \"In a meeting\""); })) << transcript();

  // Sign-out from this endpoint.
  connector->signoutFromCurrentEndpointSync(false);
  EXPECT_TRUE(said(messaging::kConnectorIMKorviDisconnected));
  ASSERT_TRUE(waitFor([&] { return requestsTo("DELETE", "/v1/session").size() == 1; }));
  EXPECT_EQ(requestsTo("DELETE", "/v1/session")[0].body, R"({"logoffType":0})");
  EXPECT_FALSE(connector->isConnected());
}

TEST_F(MessengerEndToEnd, ADoubleOffTheNetworkChangesNothingAndItsQueueArrivesOnceAfter) {
  run();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Hi there! Good to see you online."); }));
  pollOnce();
  const std::string seq = savedSeq();
  auto backend = messaging::VLBackendIMKorvi::sharedBackend();

  messenger_->suspend();
  messenger_->advanceClock(std::chrono::seconds(60));  // carol changes while the double is away
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(waitFor([&] { return backend->pollSchedule().hasScheduledPoll(); }));
    advance(fnd::Ms(33'000));
    // The refused poll fails and the next one is scheduled; nothing is lost.
    ASSERT_TRUE(waitFor([&] { return backend->pollSchedule().hasScheduledPoll(); }));
    EXPECT_TRUE(backend->isConnected());
    EXPECT_EQ(savedSeq(), seq);
  }
  EXPECT_FALSE(said("presence: carol is busy \"In a meeting\""));

  ASSERT_TRUE(messenger_->resume());
  messenger_->clearRequests();
  pollOnce();
  auto polls = requestsTo("GET", "/v1/notifications");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0].queryValues("seq"), std::vector<std::string>{seq}) << "the same sequence is asked again";
  ASSERT_TRUE(waitFor([&] { return said("presence: carol is busy \"In a meeting\""); }));
  pollOnce();
  std::lock_guard lock(linesMutex_);
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "presence: carol is busy \"In a meeting\""), 1) << "once";
}

TEST_F(MessengerEndToEnd, RestartWithFourteenDayCookiesResumesTheSavedSession) {
  run();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Hi there! Good to see you online."); }));
  pollOnce();
  model::VLGroupController::korviMessengerGroup()->waitForWritePass();
  const std::string sid = messenger_->sessionId();
  const std::string seq = savedSeq();
  ASSERT_FALSE(seq.empty());
  endRun();

  messenger_->clearRequests();
  login_->clearRequests();
  advance(fnd::Ms(60'000));
  run();
  ASSERT_TRUE(waitFor([&] { return said(messaging::kConnectorIMKorviConnectedSuccessfully); }));
  EXPECT_EQ(login_->requestCount(), 0u) << "no token request";
  EXPECT_TRUE(requestsTo("POST", "/v1/session").empty()) << "no new log-in";
  auto polls = requestsTo("GET", "/v1/notifications");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0].queryValues("sid"), std::vector<std::string>{sid});
  EXPECT_EQ(polls[0].queryValues("seq"), std::vector<std::string>{seq});
  // The buddy list had reached the store: it is not asked again.
  pollOnce();
  EXPECT_TRUE(requestsTo("GET", "/v1/contacts").empty());
}

TEST_F(MessengerEndToEnd, ABuddyListNotYetStoredAtTheEndIsAskedWholeAtTheNextStart) {
  run();
  ASSERT_TRUE(waitFor([&] { return said("  bob in Friends: offline"); }));
  // Ended before the group's write-behind delay passed.
  ASSERT_TRUE(model::VLGroupController::korviMessengerGroup()->hasPendingWrites());
  endRun();
  EXPECT_FALSE(base::VLAppPreferences::sharedPreferences()->contactSyncStatus());

  messenger_->clearRequests();
  run();
  ASSERT_TRUE(waitFor([&] { return !requestsTo("GET", "/v1/contacts").empty(); }));
  EXPECT_TRUE(requestsTo("POST", "/v1/session").empty()) << "the session resumed";
  auto fields = requestsTo("GET", "/v1/contacts")[0].queryValues("fields");
  for (const char* field : {"+groups", "+addressbook", "+presence", "+clientcap"})
    EXPECT_NE(std::find(fields.begin(), fields.end(), field), fields.end()) << field;
}

TEST_F(MessengerEndToEnd, RestartWithOneDayCookiesLogsInWithTheStoredToken) {
  startLoginDouble(kDay);
  run();
  ASSERT_TRUE(waitFor([&] { return said("message from bob: Hi there! Good to see you online."); }));
  pollOnce();
  const std::string seq = savedSeq();
  endRun();

  messenger_->clearRequests();
  login_->clearRequests();
  run();
  ASSERT_TRUE(waitFor([&] { return said(messaging::kConnectorIMKorviConnectedSuccessfully); }));
  EXPECT_EQ(loginRequests("/config/pwtoken_get"), 0u) << "no password sent again";
  EXPECT_EQ(loginRequests("/config/pwtoken_login"), 1u) << "the stored token logs in";
  auto sessions = requestsTo("GET", "/v1/session");
  ASSERT_FALSE(sessions.empty());
  EXPECT_TRUE(sessions[0].queryValues("c").empty()) << "the crumb check asks without a crumb";
  EXPECT_TRUE(requestsTo("POST", "/v1/session").empty());
  auto polls = requestsTo("GET", "/v1/notifications");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0].queryValues("seq"), std::vector<std::string>{seq});
}

TEST_F(MessengerEndToEnd, StopWhileTheBuddyListIsConvertedEndsClean) {
  for (int i = 0; i < 2000; ++i) {
    messenger_double::Buddy buddy;
    buddy.id = "buddy" + std::to_string(i);
    buddy.groups = {"Group" + std::to_string(i % 7)};
    messenger_->addBuddy(buddy);
  }
  run();
  ASSERT_TRUE(waitFor([&] { return said(messaging::kConnectorIMKorviConnectedSuccessfully); }));
  // The conversion thread has started with the log-in reply; the program
  // stops and its process-wide objects go while it may still run.
  std::weak_ptr<messaging::VLConnectorIMKorvi> connector = messaging::VLConnectorIMKorvi::sharedKorviIMController();
  endRun();
  // The thread finishes on what it holds (nothing it used is freed under it)
  // and then lets go of the connector.
  EXPECT_TRUE(waitFor([&] { return connector.expired(); }));
}

}  // namespace
