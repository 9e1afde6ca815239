// The messenger backend against the messenger double: the sign-in paths with
// stored cookies, the login body, polling, the service's session end (code
// 28), transport failures and sign-out.
#include "messaging/vl_backend_im_korvi.h"

#include <gtest/gtest.h>

#include "base/app_preferences.h"
#include "base/server_hosts.h"
#include "base/user_name_source.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "messaging/alert_presenter.h"
#include "messaging/config.h"
#include "messaging/km_display_image_service.h"
#include "messaging/km_file_transfer_service.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "display_image_double/display_image_double.h"
#include "messenger_double/messenger_double.h"
#include "model/vl_identity_im_networks.h"
#include "support/test_common.h"
#include "toolkit/request_additions.h"

namespace messaging {
namespace {

using messaging::testing::kLimit;
using messaging::testing::kDay;
using messaging::testing::RecordingAlerts;



// Runs the shared backend on the main run loop against a local double. Tests store cookies or a
// session, sign in, and then wait on the state, the requests the double recorded, the posted
// notifications and the alerts. Configuration, bundle overrides, defaults, preferences and the
// backend are shared by the whole process, so SetUp and TearDown both reset what a test could
// leave behind.
class BackendTest : public ::testing::Test {
 protected:
  // Order matters: stored values and shared objects are reset first, then the server host is
  // pointed at the double, and only then is the shared backend fetched and given its seams. The
  // observers are in place before any sign-in, so posted_ holds the notifications from the first
  // one on.
  void SetUp() override {
    setConfig(Config());
    fnd::Bundle::resetOverrides();
    fnd::UserDefaults::standard().resetPersistentDomain();
    base::VLAppPreferences::dispose();
    base::setUserNameSource([] { return std::optional<std::string>("ann"); });
    double_ = std::make_unique<messenger_double::MessengerDouble>();
    messenger_double::Buddy bob;
    bob.id = "bob";
    bob.groups = {"Friends"};
    double_->addBuddy(bob);
    // The server host is looked up as a localized string, so overriding that string is what sends
    // the backend's requests to the double.
    fnd::Bundle::setLocalized("URLs", base::hosts::kMessengerServer, double_->host());
    setAlertPresenter(alerts_);
    auto& center = fnd::NotificationCenter::defaultCenter();
    for (const char* name : {kVLConnectorIMKorviConnecting, kConnectorIMKorviConnectedSuccessfully,
                             kConnectorIMKorviDisconnected}) {
      observers_.emplace_back(center, center.addObserver(name, nullptr, [this](const fnd::Notification& n) {
                                posted_.push_back(n.name);
                              }));
    }
    backend_ = VLBackendIMKorvi::sharedBackend();
    VLBackendSeams seams;
    // Reads features_ when called, not now, so a test can still set it after SetUp.
    seams.deviceFeatures = [this] { return features_; };
    seams.displayName = [] { return std::string("Chat"); };
    backend_->setSeams(seams);
  }
  void TearDown() override {
    // The login reply's buddy list is converted on a thread of its own.
    fnd::RunLoop::main().runUntil([] { return VLBackendIMKorvi::contactListsInFlight() == 0; }, kLimit);
    observers_.clear();
    VLBackendIMKorvi::dispose();
    // The backend may still be held by work in progress after dispose() and reset(). The weak
    // pointer shows when the last holder is gone, and the loop runs until then or until kLimit, so
    // that the double is not destroyed under a backend still using it.
    std::weak_ptr<VLBackendIMKorvi> gone = backend_;
    backend_.reset();
    fnd::RunLoop::main().runUntil([&] { return gone.expired(); }, kLimit);
    double_.reset();
    VLCredentialManagerKorvi::dispose();
    setAlertPresenter(nullptr);
    base::VLAppPreferences::dispose();
    base::setUserNameSource({});
    fnd::UserDefaults::standard().resetPersistentDomain();
    fnd::Bundle::resetOverrides();
  }

  // Fetched anew on each call, because the shared preferences are disposed of between tests and a
  // kept reference would dangle.
  base::VLAppPreferences& prefs() { return *base::VLAppPreferences::sharedPreferences(); }
  // validFor counts seconds from now and is stored as an absolute date. The resource id is
  // optional and any fixed number will do; tests only check whether it is still there.
  void storeCookies(double validFor, bool resourceId) {
    fnd::Dict cookies;
    cookies.set("K", "kv");
    cookies.set("T", "tv");
    prefs().setKtCookies(cookies);
    prefs().setKtCookiesExpirationDate(fnd::Date{fnd::Clock::secondsSince2001() + validFor});
    if (resourceId) prefs().setMpopResourceId(11);
  }
  // A session of the double's, stored as the last run left it.
  void storeSession() {
    fnd::Dict info;
    info.set("srv", double_->host());
    // The session is really opened at the double, so a resumed poll carries an id the double
    // knows. This is a direct call and no request, so it does not show up in countOf.
    info.set("sid", double_->openSession());
    info.set("seq", int64_t{0});
    info.set("crumb", "CR");
    prefs().setSessionInfo(info);
  }
  // Runs the main run loop while waiting, which lets replies and notifications be delivered; a
  // plain sleep would hold them up. Gives false when kLimit passes first.
  bool waitFor(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, kLimit); }
  // Matches a part of the path, so "/session" counts "/v1/session" as well as any longer path
  // containing it. The method keeps a login (POST) apart from a crumb check (GET) on the same
  // path.
  size_t countOf(const std::string& method, const std::string& fragment) const {
    size_t n = 0;
    for (const auto& request : double_->requests())
      if (request.method == method && request.decodedPath().find(fragment) != std::string::npos) ++n;
    return n;
  }
  // Returns the first POST with exactly this path, or an empty record if there is none. A check
  // that something is absent from the body would pass on that empty record, so pair it with one
  // that needs something present.
  messenger_double::RecordedRequest postOf(const std::string& path) const {
    for (const auto& request : double_->requests())
      if (request.method == "POST" && request.decodedPath() == path) return request;
    return {};
  }

  std::unique_ptr<messenger_double::MessengerDouble> double_;
  std::shared_ptr<RecordingAlerts> alerts_ = std::make_shared<RecordingAlerts>();
  // The handles keep the observers registered. Their callbacks write to posted_, so TearDown
  // clears them before it takes the backend down.
  std::vector<fnd::ObserverHandle> observers_;
  std::vector<std::string> posted_;
  std::shared_ptr<VLBackendIMKorvi> backend_;
  uint64_t features_ = 0;
};

TEST_F(BackendTest, StoredCookiesLogInThenPollAndSaveTheSession) {
  // Sets the two lowest bits of the device features, which the seam reports when the login body is
  // built. The body must then name the first list below and none of the second.
  features_ = 3;
  // With a second more than twelve days left on the cookies, sign-in uses them as they are: the
  // last check finds no request for a token.
  storeCookies(12 * kDay + 1, true);
  backend_->signIn();
  // The state changes inside signIn(), before any reply. Other tests rely on this when they wait
  // for Disconnected straight after signing in.
  EXPECT_EQ(backend_->connectionState(), VLBackendIMKorvi::LoggingIn);
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected() && countOf("GET", "/notifications") >= 1; }));
  auto login = postOf("/v1/session");
  for (const char* announced : {"\"voice\"", "\"video\"", "\"mpop\"", "\"fileXfer\"", "\"sms\""})
    EXPECT_NE(login.body.find(announced), std::string::npos) << announced << " in " << login.body;
  for (const char* unannounced : {"videoDevice", "richText"})
    EXPECT_EQ(login.body.find(unannounced), std::string::npos) << unannounced << " in " << login.body;
  EXPECT_EQ(posted_, (std::vector<std::string>{kVLConnectorIMKorviConnecting, kConnectorIMKorviConnectedSuccessfully}));
  // Being connected does not mean that the session is stored yet, so this is waited for
  // separately.
  ASSERT_TRUE(waitFor([&] { return prefs().sessionInfo().has_value(); }));
  EXPECT_TRUE(backend_->pollSchedule().hasScheduledPoll() ||
              waitFor([&] { return backend_->pollSchedule().hasScheduledPoll(); }));
  EXPECT_EQ(countOf("POST", "/token"), 0u);
}

TEST_F(BackendTest, ASavedSessionResumesWithoutLogin) {
  storeCookies(12 * kDay + 1, true);
  storeSession();
  backend_->signIn();
  // Connecting, as a login is, until the first poll answers.
  EXPECT_EQ(backend_->connectionState(), VLBackendIMKorvi::LoggingIn);
  // Waits for the second notification rather than for the state, so the list can then be compared
  // as a whole.
  ASSERT_TRUE(waitFor([&] { return posted_.size() == 2; }));
  EXPECT_EQ(posted_, (std::vector<std::string>{kVLConnectorIMKorviConnecting, kConnectorIMKorviConnectedSuccessfully}));
  EXPECT_TRUE(backend_->isConnected());
  EXPECT_EQ(countOf("POST", "/session"), 0u);
}

// A start with the service unreachable ends the same whether it logs in or
// resumes a stored session: connecting, then disconnected with the login's
// alert and nothing polling. The stored session stays for the next attempt.
TEST_F(BackendTest, AStartWhileTheServiceIsUnreachableFailsTheSameWhetherItLogsInOrResumes) {
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume" : "log in");
    // Stored again in each round, so that both begin with the same valid cookies whatever the
    // failed start did to them.
    storeCookies(20 * kDay, true);
    if (resume) storeSession();
    // Suspended only after storeSession(), which needs the double to open a session. The sign-in
    // then finds nobody answering.
    double_->suspend();
    backend_->signIn();
    ASSERT_TRUE(waitFor([&] { return backend_->connectionState() == VLBackendIMKorvi::Disconnected; }));
    EXPECT_EQ(posted_, (std::vector<std::string>{kVLConnectorIMKorviConnecting, kConnectorIMKorviDisconnected}));
    ASSERT_EQ(alerts_->alerts.size(), 1u);
    EXPECT_EQ(alerts_->alerts[0].title, "Sign-In Problem");
    EXPECT_FALSE(backend_->pollSchedule().hasScheduledPoll());
    // Logging in never got a session, so none may be stored; resuming must leave the stored one
    // where it was.
    EXPECT_EQ(prefs().sessionInfo().has_value(), resume);
    ASSERT_TRUE(double_->resume());
    // Both rounds share one fixture, so the notifications, alerts and stored session are cleared
    // by hand. Otherwise the second round would count the first one's alert as well.
    posted_.clear();
    alerts_->alerts.clear();
    prefs().setSessionInfo(std::nullopt);
  }
}

TEST_F(BackendTest, UserActivityActivatesTheEndpointOnlyWhenConnectedWithAState) {
  // Looks through every recorded request, whatever its path, and adds one for each "action" value
  // that equals mpop-activate.
  auto activations = [&] {
    size_t n = 0;
    for (const auto& request : double_->requests())
      for (const auto& action : request.queryValues("action")) n += action == "mpop-activate";
    return n;
  };
  // The endpoint state is set here so that the lacking connection is the only thing that can hold
  // the activation back.
  prefs().setIntegerForUserKey(1, "kVLBackendEndpointState");
  VLBackendIMKorvi::userActivityHandler();  // not connected: nothing
  // (A state at the resumed session's first poll would activate by itself.)
  prefs().setIntegerForUserKey(0, "kVLBackendEndpointState");
  storeCookies(12 * kDay + 1, true);
  storeSession();
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected(); }));
  // A keep-alive sent after the activity shows what the activity sent.
  auto thenKeepAlive = [&](size_t keepAlives) {
    // Gives work already queued on the main loop its turn before the keep-alive goes out, so that
    // an activation would be sent ahead of it. The number passed in is the total since the start,
    // hence 1 and later 2.
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    backend_->messengerService()->sendKeepAlive();
    return waitFor([&] { return countOf("POST", "/keepalive") == keepAlives; });
  };
  VLBackendIMKorvi::userActivityHandler();  // no endpoint state: nothing
  ASSERT_TRUE(thenKeepAlive(1));
  // Nothing can be waited for when nothing should happen; the keep-alive's arrival is what makes a
  // count of 0 meaningful. It covers both calls so far, the one before connecting and the one
  // without a state.
  EXPECT_EQ(activations(), 0u);
  prefs().setIntegerForUserKey(1, "kVLBackendEndpointState");
  VLBackendIMKorvi::userActivityHandler();
  ASSERT_TRUE(waitFor([&] { return activations() == 1; }));
  VLBackendIMKorvi::userActivityHandler();  // within 30 s of the last: nothing
  ASSERT_TRUE(thenKeepAlive(2));
  EXPECT_EQ(activations(), 1u);
}

TEST_F(BackendTest, Code28SignsOutAndForgetsTheSession) {
  storeCookies(20 * kDay, true);
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected() && countOf("GET", "/notifications") >= 1; }));
  // The poll after login has to be over before the refusal is scripted, or it could take the
  // scripted reply in place of the poll asked for below.
  ASSERT_TRUE(waitFor([&] { return backend_->pollSchedule().hasScheduledPoll(); }));
  double_->script("GET", "/v1/notifications", {401, R"({"error":{"code":28}})"});
  backend_->pollSchedule().pollForNotifications();
  ASSERT_TRUE(waitFor([&] { return backend_->connectionState() == VLBackendIMKorvi::Disconnected; }));
  // Code 28 forgets everything a later start could use: cookies, session and resource id. That is
  // unlike an unreachable service, which leaves the stored session alone.
  EXPECT_EQ(prefs().ktCookies(), std::nullopt);
  EXPECT_EQ(prefs().sessionInfo(), std::nullopt);
  EXPECT_EQ(prefs().mpopResourceId(), std::nullopt);
  ASSERT_EQ(alerts_->alerts.size(), 1u);
  EXPECT_EQ(alerts_->alerts[0].title, "You have been signed out.");
  EXPECT_EQ(posted_.back(), kConnectorIMKorviDisconnected);
  EXPECT_FALSE(backend_->pollSchedule().hasScheduledPoll());
}

// A refusal of the cookies while a sign-in is in progress or has failed
// cannot refresh them: the session ends as a failed refresh ends it.
TEST_F(BackendTest, Code4WhileTheCredentialsCannotRefreshEndsTheSession) {
  using State = VLCredentialManager::State;
  for (State state : {State::InProgress, State::Failed}) {
    SCOPED_TRACE(VLCredentialManager::toString(state));
    storeCookies(20 * kDay, true);
    backend_->signIn();
    ASSERT_TRUE(waitFor([&] { return backend_->isConnected() && backend_->pollSchedule().hasScheduledPoll(); }));
    posted_.clear();
    // Set only once connected, since the sign-in itself needs a working credential manager.
    VLCredentialManagerKorvi::defaultManager()->setState(state);
    double_->script("GET", "/v1/notifications", {401, R"({"error":{"code":4}})"});
    backend_->pollSchedule().pollForNotifications();
    ASSERT_TRUE(waitFor([&] { return backend_->connectionState() == VLBackendIMKorvi::Disconnected; }));
    // Exactly one notification: a second "connecting" here would mean that the backend had tried
    // to sign in again with credentials it can't renew.
    EXPECT_EQ(posted_, std::vector<std::string>{kConnectorIMKorviDisconnected});
    EXPECT_FALSE(backend_->pollSchedule().hasScheduledPoll());
    EXPECT_EQ(prefs().ktCookies(), std::nullopt);
    // The manager is shared and would carry the state forced on it into the next round, so the
    // next sign-in gets a fresh one.
    VLCredentialManagerKorvi::dispose();
  }
}

TEST_F(BackendTest, RefreshedCookiesReachEveryClient) {
  storeCookies(20 * kDay, true);
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected(); }));
  fnd::Dict fresh;
  fresh.set("K", "k2");
  fresh.set("T", "t2");
  // The manager must hold the new cookies before the notification is posted, because the post
  // itself only says that a refresh succeeded and carries nothing (its object is null).
  VLCredentialManagerKorvi::defaultManager()->setCookies(fresh);
  fnd::NotificationCenter::defaultCenter().post(kVLCredentialManagerKorviRefreshCookiesSuccessNotification, nullptr);
  // Checked without running the loop: notifications are delivered during post(), so all three
  // clients have to be updated by the time it returns.
  EXPECT_EQ(backend_->messengerService()->cookies(), fresh);
  EXPECT_EQ(backend_->displayImageService()->cookies(), fresh);
  EXPECT_EQ(backend_->fileTransferService()->cookies(), fresh);
}

// A refused crumb check ends the session: no client keeps the cookies.
TEST_F(BackendTest, ARefusedCrumbCheckLeavesEveryClientWithoutCookies) {
  storeCookies(20 * kDay, true);
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected(); }));
  fnd::Dict fresh;
  fresh.set("K", "k2");
  fresh.set("T", "t2");
  VLCredentialManagerKorvi::defaultManager()->setCookies(fresh);
  // After a refresh the backend checks the crumb with a GET on the session path. Refusing that
  // request is what sets this test apart from the one above, where the new cookies are kept.
  double_->script("GET", "/v1/session", {401, R"({"error":{"code":4}})"});
  fnd::NotificationCenter::defaultCenter().post(kVLCredentialManagerKorviRefreshCookiesSuccessNotification, nullptr);
  ASSERT_TRUE(waitFor([&] { return backend_->connectionState() == VLBackendIMKorvi::Disconnected; }));
  // An empty dictionary, neither the old cookies nor the fresh ones, which the clients may already
  // have been given when the check was refused.
  EXPECT_EQ(backend_->messengerService()->cookies(), fnd::Dict());
  EXPECT_EQ(backend_->displayImageService()->cookies(), fnd::Dict());
  EXPECT_EQ(backend_->fileTransferService()->cookies(), fnd::Dict());
  EXPECT_EQ(prefs().ktCookies(), std::nullopt);
}

TEST_F(BackendTest, TheLoginReplyStartsTheOwnPictureDownload) {
  display_image_double::DisplayImageDouble pictures;
  fnd::Bundle::setLocalized("URLs", config()->displayImageHost, pictures.host());
  // Starts from the seams already set and adds one, so the device features and display name from
  // SetUp stay in force. Passing a new VLBackendSeams would drop them.
  VLBackendSeams seams = backend_->seams();
  // The picture's path ends in the user's own id, so the backend needs an identity to ask for.
  // This has to be set before signing in, as the login reply starts the download.
  seams.messengerIdentity = [] { return model::VLIdentityKIM::identityWithIdentifier("ann"); };
  backend_->setSeams(seams);
  storeCookies(20 * kDay, true);
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected(); }));
  ASSERT_TRUE(pictures.waitForRequestCount(1, std::chrono::milliseconds(kLimit.count())));
  const auto request = pictures.requests().front();
  EXPECT_EQ(request.path, "/v1/displayImage/korvi/ann");
  EXPECT_EQ(request.header("User-Agent"), toolkit::userAgentString());
}

// The web service and the display images are sent the User-Agent; the file
// relay is sent none.
TEST_F(BackendTest, TheWebServiceAndDisplayImageClientsSendTheUserAgentTheFileRelayNone) {
  storeCookies(20 * kDay, true);
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected() && countOf("GET", "/notifications") >= 1; }));
  const std::string agent = toolkit::userAgentString();
  // An absent header could compare equal to an empty agent, so the comparisons below mean
  // something only if the agent has text.
  ASSERT_FALSE(agent.empty());
  for (const auto& request : double_->requests())
    EXPECT_EQ(request.header("User-Agent"), agent) << request.method << " " << request.path;
  // These two clients send nothing to this double, so their configured agent is compared instead
  // of a received header.
  EXPECT_EQ(backend_->displayImageService()->userAgent(), agent);
  EXPECT_EQ(backend_->fileTransferService()->userAgent(), "");
}

TEST_F(BackendTest, TransportFailuresKeepTheStateAndTheSchedule) {
  storeCookies(20 * kDay, true);
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected() && backend_->pollSchedule().hasScheduledPoll(); }));
  auto session = prefs().sessionInfo();
  // Three replies for three turns of the loop, so each poll below meets one failure.
  double_->script("GET", "/v1/notifications", {503, "busy"}, 3);
  for (int i = 0; i < 3; ++i) {
    size_t before = countOf("GET", "/notifications");
    backend_->pollSchedule().pollForNotifications();
    // Both conditions are needed. A poll was already scheduled before this turn, so the schedule
    // alone could pass at once; the higher count alone would only show that the request arrived,
    // not that its failure was handled.
    ASSERT_TRUE(waitFor([&] {
      return countOf("GET", "/notifications") > before && backend_->pollSchedule().hasScheduledPoll();
    }));
  }
  EXPECT_TRUE(backend_->isConnected());
  EXPECT_TRUE(prefs().ktCookies().has_value());
  ASSERT_TRUE(prefs().sessionInfo().has_value());
  // The sequence number must not move on a failed poll, since no notifications were received with
  // it.
  EXPECT_EQ(prefs().sessionInfo()->get("seq"), session->get("seq"));
}

TEST_F(BackendTest, SignOutClearsAndTheLogoutReplyForgetsTheSession) {
  storeCookies(20 * kDay, true);
  // Stored only so that the sign-out has a status message to clear.
  prefs().setStatusMessage("busy");
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected(); }));
  posted_.clear();
  backend_->signOutWithTypeSynchronous(2, false);
  // Everything up to the presence state is checked before the loop runs again, so the call itself
  // has to do it. The session and the resource id are waited for, because they go only with the
  // reply to the logout.
  EXPECT_EQ(posted_, std::vector<std::string>{kConnectorIMKorviDisconnected});
  EXPECT_EQ(prefs().ktCookies(), std::nullopt);
  EXPECT_EQ(prefs().statusMessage(), std::nullopt);
  EXPECT_EQ(prefs().presenceState(), 1);
  ASSERT_TRUE(waitFor([&] { return !prefs().sessionInfo().has_value(); }));
  EXPECT_EQ(prefs().mpopResourceId(), std::nullopt);
}

TEST_F(BackendTest, FailedLoginAlerts) {
  storeCookies(20 * kDay, true);
  // Scripted before signIn(), so that it answers the login. Code 53 gets an alert of its own, not
  // the "Sign-In Problem" shown when the service can't be reached.
  double_->script("POST", "/v1/session", {401, R"({"error":{"code":53}})"});
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->connectionState() == VLBackendIMKorvi::Disconnected; }));
  ASSERT_EQ(alerts_->alerts.size(), 1u);
  EXPECT_EQ(alerts_->alerts[0].title, "Session Limit Exceeded");
  EXPECT_EQ(alerts_->alerts[0].buttons, std::vector<std::string>{"Continue"});
}

TEST_F(BackendTest, PolledMessagesReachTheirChatAndBringThePollForward) {
  std::vector<std::string> added;
  // A new set of seams replaces the one from SetUp, so only the message seam is filled in for this
  // test.
  VLBackendSeams seams;
  seams.addInstantMessageForContactWithIdentity = [&](const model::VLInstantMessagePtr& message,
                                                      const model::VLIdentityPtr& identity) {
    // Notes the chat's identity together with the text, so the comparison shows that each message
    // went to its sender's chat and that the order was kept.
    added.push_back(identity->rawID() + ": " + message->text());
  };
  backend_->setSeams(seams);
  storeCookies(20 * kDay, true);
  backend_->signIn();
  // The login's own poll has to be finished first. Messages queued before that could be fetched by
  // it instead of by the poll asked for below.
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected() && backend_->pollSchedule().hasScheduledPoll(); }));
  double_->queueNotification("message", {{"sender", "bob"}, {"network", "korvi"}, {"receiver", "ann"}, {"msg", "hello"}});
  double_->queueNotification("message", {{"sender", "bob"}, {"network", "korvi"}, {"receiver", "ann"}, {"msg", "again"}});
  backend_->pollSchedule().pollForNotifications();
  ASSERT_TRUE(waitFor([&] { return added.size() == 2; }));
  EXPECT_EQ(added, (std::vector<std::string>{"bob: hello", "bob: again"}));
  ASSERT_TRUE(waitFor([&] { return backend_->pollSchedule().hasScheduledPoll(); }));
  // Messages make a conversation likely to go on, so the next poll has to come within 8 seconds of
  // them.
  EXPECT_LE(backend_->pollSchedule().secondsUntilNextPoll(), 8.0);
}

TEST_F(BackendTest, TheLoginReplyGivesTheOwnIdentityItsStoredAvailability) {
  auto me = model::VLIdentityKIM::identityWithIdentifier("ann");
  VLBackendSeams seams;
  // Hands out the same object that the check at the end asks about, so both sides speak of one
  // identity.
  seams.messengerIdentity = [me] { return me; };
  backend_->setSeams(seams);
  // Has to be stored before signing in, because the login reply is what applies it to the own
  // identity.
  prefs().setPresenceState(3);
  storeCookies(20 * kDay, true);
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected(); }));
  // The availability reaches the contacts through the presence thread, which
  // may finish after the connection is announced.
  EXPECT_TRUE(waitFor([&] {
    return model::VLContactController::sharedController()->availabilityForIdentity(me) == 3;
  }));
}

TEST_F(BackendTest, OddLoginAndPollRepliesAreSkipped) {
  storeCookies(20 * kDay, true);
  // No contacts, no endpoint information.
  double_->script("POST", "/v1/session", {200, R"({"sessionId":"S9"})"});
  backend_->signIn();
  ASSERT_TRUE(waitFor([&] { return backend_->isConnected() && countOf("GET", "/notifications") >= 1; }));
  ASSERT_TRUE(waitFor([&] { return backend_->pollSchedule().hasScheduledPoll(); }));
  // Each value has the wrong shape for its key: text for the endpoint state and the state
  // transfer, a number as sender, a plain string as an entry, text as contact, and a message
  // without a sender. Each has to be passed over without ending the poll cycle.
  double_->script("GET", "/v1/notifications",
                  {200, R"({"@mpopState":"many","@stateTransfer":"yes","responses":[{"message":{"sender":7}},"odd",)"
                        R"({"buddyInfo":{"contact":"none"}},{"message":{"network":"korvi","msg":"no sender"}}]})"});
  size_t before = countOf("GET", "/notifications");
  backend_->pollSchedule().pollForNotifications();
  ASSERT_TRUE(waitFor([&] { return countOf("GET", "/notifications") > before && backend_->pollSchedule().hasScheduledPoll(); }));
  EXPECT_TRUE(backend_->isConnected());
  // The text "yes" must not be taken for a request to transfer state, so nothing may have been
  // fetched from that path.
  EXPECT_EQ(countOf("GET", "/statetransfer"), 0u);
}

}  // namespace
}  // namespace messaging
