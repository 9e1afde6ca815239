/*
 * Runs one signed-in messaging session: it picks a way to sign in from what is stored, builds the
 * network services from the cookies, and then keeps a poll loop going that carries the session.
 * Control moves through connectionState_, and the service's replies come back as delegate calls
 * which check that state, advance it, store the session in the preferences and schedule the next
 * poll. A stored session counts as logging in until its first poll is answered; a fresh login
 * counts as connected at once. Sign-out, expiry and failed cookie refreshes lead back to
 * Disconnected. Services must be built before a login, a resume or a poll can do anything.
 */
#include "messaging/vl_backend_im_korvi.h"

#include "base/app_preferences.h"
#include "base/session_logger.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "messaging/alert_presenter.h"
#include "messaging/k_fb_cookie_manager.h"
#include "messaging/km_presence.h"
#include "messaging/km_service_errors.h"
#include "messaging/km_service_keys.h"
#include "messaging/vl_backend_conversions.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_session_store.h"
#include "messaging/vl_backend_sign_in.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "toolkit/request_additions.h"
#include "ui/application.h"

namespace messaging {
namespace {

// Both values are stored per user in the preferences, so the last endpoint count and state survive
// this object and can be read before the service has reported again.
constexpr const char* kNumberOfEndpointsKey = "kVLBackendNumberOfEndpoints";
constexpr const char* kEndpointStateKey = "kVLBackendEndpointState";
constexpr uint32_t kPollMaxCount = 100;
constexpr uint32_t kWholeListFlags = 30;
constexpr double kActivateEvery = 30;  // seconds, strictly more

// The one place the shared instance lives. Reading the slot directly, as dispose() and
// userActivityHandler() do, does not create a backend; only sharedBackend() fills it.
std::shared_ptr<VLBackendIMKorvi>& sharedSlot() {
  static std::shared_ptr<VLBackendIMKorvi> backend;
  return backend;
}

base::VLAppPreferences& prefs() { return *base::VLAppPreferences::sharedPreferences(); }

double nowSince1970() { return fnd::Clock::secondsSince1970(); }

// Gives 0 for a value that is neither an integer nor text, so callers can treat an absent key and
// a zero alike.
long integerOf(const fnd::Value& value) {
  if (auto i = value.asInteger()) return static_cast<long>(*i);
  if (const std::string* text = value.asString()) {
    // Service values arrive as text at times; anything not a whole number is 0.
    try {
      // stol stops at the first character it cannot use, so the used length is compared with the
      // whole text: "12" gives 12, while "12a" uses 2 of 3 characters and gives 0. Empty text and
      // numbers too large for a long throw and end up as 0 as well.
      size_t used = 0;
      long parsed = std::stol(*text, &used);
      return used == text->size() ? parsed : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

// The object has to be owned by a shared_ptr, because weak_from_this() is handed to the service
// and to run loop blocks. After dispose() the next call builds a fresh backend.
std::shared_ptr<VLBackendIMKorvi> VLBackendIMKorvi::sharedBackend() {
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_shared<VLBackendIMKorvi>();
  return slot;
}

// Drops only the slot's reference, so the backend lives on while someone else holds one. Blocks
// still queued on the run loop hold weak pointers and do nothing once it is gone.
void VLBackendIMKorvi::dispose() { sharedSlot().reset(); }

// Looks at the slot instead of calling sharedBackend(), so user activity cannot bring a backend
// into being. An endpoint state of 0 needs no activation.
void VLBackendIMKorvi::userActivityHandler() {
  const auto& backend = sharedSlot();
  if (backend && backend->isConnected() && backend->endpointState() != 0) backend->sendMpopActivate();
}

// The schedule works through four callbacks: poll, keep-alive, the background test, and the last
// keep-alive date. That date is stored in seconds since 2001 and shifted here to seconds since
// 1970. The first two test messengerService_ because none exists until a sign-in builds it.
VLBackendIMKorvi::VLBackendIMKorvi()
    : schedule_({[this] {
                   if (messengerService_) messengerService_->requestNotificationsWithMaxCount(kPollMaxCount);
                 },
                 [this] {
                   if (messengerService_) messengerService_->sendKeepAlive();
                 },
                 [this] { return seams_.isInBackground && seams_.isInBackground(); },
                 [] { return prefs().lastKeepAliveDate().secondsSince2001 + fnd::kSecondsFrom1970To2001; }}) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  // No sender is named, since refreshCookies() replaces the credential manager and the
  // notification then comes from the new one. These four observers capture a plain this, so their
  // handles are kept in members.
  refreshSuccess_ = fnd::ObserverHandle(
      center, center.addObserver(kVLCredentialManagerKorviRefreshCookiesSuccessNotification, nullptr,
                                 [this](const fnd::Notification&) { refreshCookiesSucceeded(); }));
  background_ = fnd::ObserverHandle(center, center.addObserver(ui::kApplicationDidEnterBackgroundNotification, nullptr,
                                                              [this](const fnd::Notification&) { endPeriodicals(); }));
  foreground_ = fnd::ObserverHandle(
      center, center.addObserver(ui::kApplicationWillEnterForegroundNotification, nullptr,
                                 [this](const fnd::Notification&) { applicationWillEnterForeground(); }));
  unreadSummary_ = fnd::ObserverHandle(
      center, center.addObserver(kVLChatUnreadMessageSummaryNotification, nullptr,
                                 [this](const fnd::Notification& summary) { unreadMessageAlert(summary); }));
}

VLBackendIMKorvi::~VLBackendIMKorvi() {
  // The service may be held elsewhere and outlive this object, so its link back is cut first.
  if (messengerService_) messengerService_->setDelegate({});
}

void VLBackendIMKorvi::post(const char* name) { fnd::NotificationCenter::defaultCenter().post(name); }

void VLBackendIMKorvi::updateSelfAvailability() {
  // The seams are optional hooks; one that is not set is skipped.
  if (seams_.updateSelfAvailabilityStateOrMessage) seams_.updateSelfAvailabilityStateOrMessage();
}

long VLBackendIMKorvi::numberOfEndpoints() const { return prefs().integerForUserKey(kNumberOfEndpointsKey); }
// Folds the stored number to 0 or 1, so a stored 2 reads as 1.
long VLBackendIMKorvi::endpointState() const { return prefs().integerForUserKey(kEndpointStateKey) != 0 ? 1 : 0; }

// Takes a snapshot of what is stored and lets signInPathFor() choose. The resume flag is cleared
// first, because a flag left over from an earlier session would make a plain login look like a
// resume.
void VLBackendIMKorvi::signIn() {
  resumeSession_ = false;
  auto& p = prefs();
  VLStoredSignInState stored;
  auto cookies = p.ktCookies();
  stored.hasCookies = cookies.has_value();
  stored.cookiesExpirationDate = p.ktCookiesExpirationDate();
  stored.hasResourceId = p.mpopResourceId().has_value();
  stored.hasSessionInfo = p.sessionInfo().has_value();
  // The Resume and LogIn branches dereference the cookies, so signInPathFor() may return them only
  // when hasCookies is true. Both build the services first, since polling and logging in go
  // through messengerService_.
  switch (signInPathFor(stored, fnd::Date{fnd::Clock::secondsSince2001()})) {
    case VLSignInPath::Resume:
      initializeAllMessengerServicesWithCookies(*cookies);
      resumeExistingSession();
      break;
    case VLSignInPath::LogIn:
      initializeAllMessengerServicesWithCookies(*cookies);
      logIntoNetworks();
      break;
    case VLSignInPath::Authenticate:
      authenticate();
      break;
  }
}

// Replaces the services with ones that use the given cookies. It runs on each sign-in, so it must
// cope with services left from an earlier one.
void VLBackendIMKorvi::initializeAllMessengerServicesWithCookies(const fnd::Dict& cookies) {
  // Detaches the old service, so a late reply to it is not taken for an answer in the new session.
  if (messengerService_) messengerService_->setDelegate({});
  messengerService_ = KMService::initWithCookies(cookies);
  messengerService_->setDelegate(weak_from_this());
  messengerService_->setServer(prefs().messengerServerAddress());
  // A stored session is put back into the new service, which is what lets a resume poll without
  // logging in again.
  if (auto info = prefs().sessionInfo()) messengerService_->setSessionInfo(*info);
  messengerService_->setUserAgent(toolkit::userAgentString());
  // The file relay is sent no User-Agent; the web service and the display
  // images are.
  fileTransferService_ = KMFileTransferService::initWithCookies(cookies);
  fileTransferService_->setDelegate(fileTransfers_);
  // The transfers object outlives the services, so it is given the new pair each time.
  fileTransfers_->setServices(messengerService_, fileTransferService_);
  displayImageService_ = KMDisplayImageService::initWithCookies(cookies);
  // Copies the agent from the web service, so this has to come after setUserAgent() above.
  displayImageService_->setUserAgent(messengerService_->userAgent());
  // Made once and kept across sign-ins. It cannot be made in the constructor, where
  // weak_from_this() is still empty; the weak pointer also keeps the two objects from owning each
  // other.
  if (!displayImages_) {
    std::weak_ptr<VLBackendIMKorvi> weak = weak_from_this();
    displayImages_ = std::make_shared<VLBackendDisplayImages>(model::VLDataCacheImages::defaultCache(), [weak] {
      auto self = weak.lock();
      return self && self->seams_.messengerIdentity ? self->seams_.messengerIdentity() : nullptr;
    });
    // The others are told of a new own picture once it is there to fetch:
    // the choice is sent again, also when it stays the custom picture, and
    // the service tells each buddy to fetch the picture afresh.
    displayImages_->setOwnPictureUploaded([weak] {
      if (auto self = weak.lock()) self->updateDisplayImagePreference();
    });
  }
  // On later sign-ins only the service behind the existing object changes.
  displayImages_->setService(displayImageService_);
  displayImageService_->setDelegate(displayImages_);
}

// Goes by the credential manager's state. Failed returns with nothing changed, Authenticated goes
// straight on with the cookies the manager holds, and the other two wait for its outcome.
void VLBackendIMKorvi::authenticate() {
  auto manager = VLCredentialManagerKorvi::defaultManager();
  using State = VLCredentialManager::State;
  switch (manager->state()) {
    case State::Failed:
      return;
    case State::Authenticated:
      // The state matters later: messengerServiceDidCheckForExistingLogin() resumes the stored
      // session only when it finds Authenticating.
      connectionState_ = Authenticating;
      authenticationSucceeded();
      return;
    case State::None:
    case State::InProgress:
      break;
  }
  connectionState_ = Authenticating;
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Both observers are in place before startAuthentication(), so an outcome posted during that
  // call is not lost. They listen to this manager only.
  loginSuccess_ = fnd::ObserverHandle(center, center.addObserver(kVLCredentialManagerLoginSuccess, manager.get(),
                                                                [this](const fnd::Notification&) {
                                                                  authenticationSucceeded();
                                                                }));
  loginFailure_ = fnd::ObserverHandle(center, center.addObserver(kVLCredentialManagerLoginFailure, manager.get(),
                                                                [this](const fnd::Notification&) {
                                                                  authenticationFailed();
                                                                }));
  manager->startAuthentication();
}

// Stores the new cookies, rebuilds the services on them, and then either continues a stored
// session or logs in.
void VLBackendIMKorvi::authenticationSucceeded() {
  // Success and failure exclude each other, so whichever arrives removes both observers.
  loginSuccess_.reset();
  loginFailure_.reset();
  auto manager = VLCredentialManagerKorvi::defaultManager();
  auto& p = prefs();
  p.setKtCookies(manager->cookies());
  p.setKtCookiesExpirationDate(manager->expirationDate());
  initializeAllMessengerServicesWithCookies(manager->cookies().value_or(fnd::Dict()));
  // With a stored session only a crumb is asked for and connectionState_ stays Authenticating;
  // without one a full login is needed to get a session.
  if (p.sessionInfo()) {
    messengerService_->requestCrumb();
  } else {
    logIntoNetworks();
  }
}

void VLBackendIMKorvi::authenticationFailed() {
  loginSuccess_.reset();
  loginFailure_.reset();
  disconnected();
}

// The state changes before anyone is told, so an observer that asks isConnected() gets the new
// answer. The schedule is not stopped here; refreshCookies() ends it before it comes to this.
void VLBackendIMKorvi::disconnected() {
  connectionState_ = Disconnected;
  updateSelfAvailability();
  post(kConnectorIMKorviDisconnected);
}

// Does nothing when connected or when there is no service. A second call while already logging in
// sends the request again but does not announce the connecting state twice.
void VLBackendIMKorvi::logIntoNetworks() {
  if (connectionState_ == Connected || !messengerService_) return;
  if (connectionState_ != LoggingIn) {
    connectionState_ = LoggingIn;
    post(kVLConnectorIMKorviConnecting);
  }
  uint64_t features = seams_.deviceFeatures ? seams_.deviceFeatures() : 0;
  KMPresencePtr presence;
  // The presence stays null when the stored state has no login equivalent, and the login is then
  // sent without one.
  if (auto state = loginPresenceStateFor(prefs().presenceState())) presence = KMPresence::initWithState(*state);
  messengerService_->loginWithPresenceContactInfoFlagsClientCapabilities(presence, kVLLoginContactInfoFlags,
                                                                        loginCapabilitiesForDeviceFeatures(features));
}

// Turns the login reply into a running session. The order counts: the state is set first, because
// beginPeriodicals() and connectedWithPendingItems() both check it, and the contacts are handled
// before polling starts and queued messages go out.
void VLBackendIMKorvi::messengerServiceDidBeginLogin(KMService&, const fnd::Dict& result) {
  connectionState_ = Connected;
  if (displayImages_) displayImages_->resetSelfDisplayImages();
  auto& p = prefs();
  if (const fnd::Dict* mpop = result.get(KMServiceMpopInfoKey).asDict()) {
    const fnd::Value& resource = mpop->get("resourceId");
    if (auto id = resource.asInteger()) {
      // An integer id is stored as it is. Text is stored only if it parses to something other than
      // 0: "17" stores 17, while "x7" leaves the earlier id in place.
      p.setMpopResourceId(*id);
    } else if (const std::string* text = resource.asString(); text && integerOf(resource) != 0) {
      p.setMpopResourceId(integerOf(resource));
    }
    p.setIntegerForUserKey(integerOf(mpop->get("totalEndpoints")), kNumberOfEndpointsKey);
    p.setIntegerForUserKey(integerOf(mpop->get("state")), kEndpointStateKey);
    saveSessionState();
  }
  // The login counts as a keep-alive, so the schedule measures the next one from this moment.
  p.setLastKeepAliveDate(fnd::Date{fnd::Clock::secondsSince2001()});
  p.save();
  post(kConnectorIMKorviConnectedSuccessfully);
  if (seams_.playSoundForEvent) seams_.playSoundForEvent("login.aif");
  auto me = seams_.messengerIdentity ? seams_.messengerIdentity() : nullptr;
  if (me)
    model::VLContactController::sharedController()->setAvailabilityForIdentity(static_cast<int32_t>(p.presenceState()),
                                                                               me);
  updateSelfAvailability();
  // The own picture, unless its download is already under way.
  if (KMIdentityPtr own = me ? kmIdentityForVLIdentity(me) : nullptr;
      own && displayImageService_ && !displayImageService_->isDownloadingDisplayImageForIdentity(own))
    displayImageService_->downloadDisplayImageForIdentitySizePriority(own, kVLDisplayImageSize, 0);
  if (messengerService_) messengerService_->requestAllPreferences();
  if (const fnd::Array* contacts = result.get(KMServiceContactsKey).asArray()) {
    // The backend takes in the contacts itself before it passes the same list to onContacts.
    handleContacts(*contacts);
    if (onContacts) onContacts(*contacts);
  }
  registerForRemoteNotifications();
  beginPeriodicals();
  // Messages queued while offline go first, then a presence that is still waiting.
  connectedWithPendingItems();
  sendPendingPresence();
}

void VLBackendIMKorvi::messengerServiceDidFailBeginLogin(KMService&, const fnd::ErrorPtr& error) {
  // Only a login still under way can fail. A failure that arrives after a sign-out must not show
  // an alert or touch the credentials.
  if (connectionState_ != LoggingIn) return;
  signInFailed(error);
  // A refusal by the service forgets the stored name and token; a login that
  // failed for transport reasons keeps them for the next attempt.
  bool transport = !error || error->domain() != kKMServiceErrorDomain;
  // Has to run before dispose(), while the manager that holds the credentials is still the default
  // one.
  if (!transport) VLCredentialManagerKorvi::defaultManager()->disposeCredentials();
  VLCredentialManagerKorvi::dispose();
}

// Shared by a failed login and a resume whose first poll went unanswered. A null error is looked
// up as an empty domain with code 0.
void VLBackendIMKorvi::signInFailed(const fnd::ErrorPtr& error) {
  connectionState_ = Disconnected;
  std::string name = seams_.displayName ? seams_.displayName() : std::string();
  VLSignInAlert text = loginFailureAlertFor(error ? error->domain() : std::string(), error ? error->code() : 0, name);
  showAlert(Alert{text.title, text.message, {"Continue"}});
  updateSelfAvailability();
  post(kConnectorIMKorviDisconnected);
}

// A stored session is signing in until its first poll answers: connecting
// as a login is, and connected (or failed, with the login's alert) then.
void VLBackendIMKorvi::resumeExistingSession() {
  // The flag and the LoggingIn state must both be set before beginPeriodicals(), whose guard lets
  // an unconnected backend poll only while resuming() is true.
  resumeSession_ = true;
  if (connectionState_ != LoggingIn) {
    connectionState_ = LoggingIn;
    post(kVLConnectorIMKorviConnecting);
  }
  KM_SESSION_LOG(3, "enter");
  beginPeriodicals();
  saveSessionState();
  prefs().save();
}

void VLBackendIMKorvi::requestWholeBuddyList() {
  if (messengerService_) messengerService_->requestContactsChangedSinceFlags({}, std::nullopt, kWholeListFlags);
}

// The flag alone is not enough: a sign-out during a resume leaves it set, and the state check is
// what makes this false from then on.
bool VLBackendIMKorvi::resuming() const { return connectionState_ == LoggingIn && resumeSession_; }

// Safe to call from any state in the sense that it is ignored unless connected or resuming, which
// its callers rely on after a delay.
void VLBackendIMKorvi::beginPeriodicals() {
  if (!isConnected() && !resuming()) return;
  KM_SESSION_LOG(3, "enter");
  schedule_.beginPeriodicals();
}

// Copies the service's current session into the preferences without writing them out; each caller
// follows with save().
void VLBackendIMKorvi::saveSessionState() {
  if (messengerService_) prefs().setSessionInfo(messengerService_->sessionInfo());
}

// Handles an answered poll, which also completes a resume. Answers that arrive after the session
// ended are dropped by the first check. The reply may be null, and is then treated as one that
// carries none of the keys read here.
void VLBackendIMKorvi::messengerServiceDidReceiveNotifications(KMService&, const fnd::Dict* reply) {
  KM_SESSION_LOG(3, "enter");
  if (!isConnected() && !resuming()) {
    KM_SESSION_LOG(3, "Received notification with connection state: ", connectionState_);
    return;
  }
  if (schedule_.isFirstPoll()) {
    KM_SESSION_LOG(3, "First time poll");
    // Cleared at once, so the steps below run for the first answer and not for later ones.
    schedule_.setFirstPoll(false);
    if (resumeSession_) {
      KM_SESSION_LOG(3, "Resuming existing session");
      // The first answer proves the stored session still works. From here it is treated like a
      // login, with the state set before the notification goes out.
      resumeSession_ = false;
      connectionState_ = Connected;
      post(kConnectorIMKorviConnectedSuccessfully);
      if (seams_.playSoundForEvent) seams_.playSoundForEvent("login.aif");
      // The buddy list came with the reply to a login, but a resume has none, so it is requested
      // when no sync status is stored.
      if (!prefs().contactSyncStatus()) requestWholeBuddyList();
      registerForRemoteNotifications();
      updateSelfAvailability();
      connectedWithPendingItems();
    }
    // Either source is enough: a reply with "1" activates, and a reply without the key still
    // activates if the stored state is not 0.
    long mpopState = reply ? integerOf(reply->get("@mpopState")) : 0;
    if (mpopState != 0 || endpointState() != 0) sendMpopActivate();
  }
  if (reply && integerOf(reply->get("@stateTransfer")) == 1 && messengerService_)
    messengerService_->requestStateTransfer();
  // Saved after each accepted answer, so a later resume starts from the latest session and not
  // from the one at login.
  saveSessionState();
  prefs().save();
  // This keeps the loop going; a failed poll reaches the same call through its ScheduleNextPoll
  // branch.
  schedule_.scheduleNextPoll();
  // The service answers again: a presence it could not be reached for goes now.
  sendPendingPresence();
}

// pollFailureActionFor() sorts the failure into try again, signed out, or cookies no longer
// accepted. A null error is looked up as an empty domain with code 0.
void VLBackendIMKorvi::messengerServiceDidFailReceiveNotifications(KMService&, const fnd::ErrorPtr& error) {
  if (!isConnected() && !resuming()) return;
  switch (pollFailureActionFor(error ? error->domain() : std::string(), error ? error->code() : 0)) {
    case VLPollFailureAction::ScheduleNextPoll:
      if (resuming()) {
        // The stored session's first poll went unanswered: the sign-in
        // failed, as a login to an unreachable service fails. The session
        // stays stored for the next attempt.
        resumeSession_ = false;
        endPeriodicals();
        signInFailed(error);
        break;
      }
      schedule_.scheduleNextPoll();
      break;
    // The service has ended the session, so the stored one is forgotten before the user is told; a
    // later sign-in then does not try to resume it.
    case VLPollFailureAction::SignedOut:
      connectionState_ = Disconnected;
      endPeriodicals();
      updateSelfAvailability();
      forgetExpiredSession(prefs());
      showAlert(Alert{"You have been signed out.", "", {"OK"}});
      post(kConnectorIMKorviDisconnected);
      VLCredentialManagerKorvi::dispose();
      break;
    // connectionState_ is left as it is, so the user is not shown as disconnected while new
    // cookies are fetched. Polling stops meanwhile, as it would go out with the refused cookies.
    case VLPollFailureAction::RefreshCookies:
      endPeriodicals();
      prefs().setKtCookies(std::nullopt);
      prefs().setKtCookiesExpirationDate(std::nullopt);
      refreshCookies();
      break;
  }
}

// Only a manager in state None or Authenticated can refresh. Polling stops in either case and the
// old cookies are forgotten.
void VLBackendIMKorvi::refreshCookies() {
  using State = VLCredentialManager::State;
  auto state = VLCredentialManagerKorvi::defaultManager()->state();
  endPeriodicals();
  if (state != State::None && state != State::Authenticated) {
    // A sign-in in progress or failed cannot refresh: the cookies are gone
    // and nothing polls, so the session ends as a failed refresh would end it
    // (rather than a "connected" backend that never polls again).
    prefs().setKtCookies(std::nullopt);
    prefs().setKtCookiesExpirationDate(std::nullopt);
    disconnected();
    return;
  }
  prefs().setKtCookies(std::nullopt);
  prefs().setKtCookiesExpirationDate(std::nullopt);
  // The refresh runs on a new manager, so the state read above belongs to the old one and must not
  // be used after this.
  VLCredentialManagerKorvi::dispose();
  auto manager = VLCredentialManagerKorvi::defaultManager();
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Registered before refreshCookies() is called, so a failure posted during the call is caught.
  // Success has its own observer from the constructor.
  refreshFailure_ = fnd::ObserverHandle(
      center, center.addObserver(kVLCredentialManagerKorviRefreshCookiesFailureNotification, nullptr,
                                 [this](const fnd::Notification&) {
                                   refreshFailure_.reset();
                                   disconnected();
                                 }));
  manager->refreshCookies();
}

void VLBackendIMKorvi::refreshCookiesSucceeded() {
  refreshFailure_.reset();
  auto manager = VLCredentialManagerKorvi::defaultManager();
  // The cookies are stored even when there is no service yet, so the next signIn() can use them.
  prefs().setKtCookies(manager->cookies());
  prefs().setKtCookiesExpirationDate(manager->expirationDate());
  if (!messengerService_) return;
  // Every client sends the new cookies: the web service, the display images
  // and the file relay.
  const fnd::Dict cookies = manager->cookies().value_or(fnd::Dict());
  messengerService_->setCookies(cookies);
  if (displayImageService_) displayImageService_->setCookies(cookies);
  if (fileTransferService_) fileTransferService_->setCookies(cookies);
  // Asked for last, so the request already carries the new cookies.
  messengerService_->requestCrumb();
}

// Keeps the crumb in two places, the credential manager and the saved session, which have to
// agree. An empty crumb changes neither.
void VLBackendIMKorvi::messengerServiceDidReceiveCrumb(KMService&, const std::string& crumb) {
  if (crumb.empty()) return;
  VLCredentialManagerKorvi::defaultManager()->setCrumb(crumb);
  replaceSavedCrumb(prefs(), crumb);
}

void VLBackendIMKorvi::messengerServiceDidCheckForExistingLogin(KMService&, bool) {
  KM_SESSION_LOG(3, "Connection state ", connectionState_);
  // Authenticating means a sign-in is being completed, so the stored session is resumed. In other
  // states, such as after a cookie refresh, polling just starts again, and beginPeriodicals()
  // ignores the call if the session has ended.
  if (connectionState_ == Authenticating) {
    resumeExistingSession();
  } else {
    beginPeriodicals();
  }
}

// The cookies were refused, so they are removed from the preferences as well as from the services;
// otherwise the next signIn() would find them and try them again.
void VLBackendIMKorvi::messengerServiceDidFailCheckForExistingLogin(KMService&, const fnd::ErrorPtr&) {
  prefs().setKtCookies(std::nullopt);
  prefs().setKtCookiesExpirationDate(std::nullopt);
  // No client keeps sending the refused cookies.
  if (messengerService_) messengerService_->setCookies(fnd::Dict());
  if (displayImageService_) displayImageService_->setCookies(fnd::Dict());
  if (fileTransferService_) fileTransferService_->setCookies(fnd::Dict());
  disconnected();
  VLCredentialManagerKorvi::dispose();
}

void VLBackendIMKorvi::messengerServiceDidSendKeepAlive(KMService&) {
  // The schedule reads this date back through the callback given to it in the constructor.
  prefs().setLastKeepAliveDate(fnd::Date{fnd::Clock::secondsSince2001()});
}

// Sends at most one activation in a little over 30 seconds. After one at second 100, a call at 130
// is dropped, since 30 is not more than 30, and one at 131 goes out. The test runs inside the
// block, so of several calls queued together the first updates lastActivateSent_ and the rest stop
// there.
void VLBackendIMKorvi::sendMpopActivate() {
  std::weak_ptr<VLBackendIMKorvi> weak = weak_from_this();
  fnd::RunLoop::main().perform([weak] {
    auto self = weak.lock();
    if (!self || nowSince1970() - self->lastActivateSent_ <= kActivateEvery) return;
    self->lastActivateSent_ = nowSince1970();
    if (self->messengerService_) self->messengerService_->activateMpopEndpoint();
    self->schedule_.resetPollingScheduleForActivityEvent();
  });
}

// With state 1 and count 1 this is the only endpoint, so it activates itself and neither mutes nor
// stores the state. With state 1 and count 2 it mutes and stores 1; state 0 unmutes. Other states
// are stored without touching the sound. The count is stored in each case.
void VLBackendIMKorvi::messengerServiceDidReceiveEndpointStateNumberOfEndpoints(KMService&, long state, long count) {
  if (state != 0 && count == 1) {
    sendMpopActivate();
  } else {
    if (state == 0 && seams_.setMute) seams_.setMute(false);
    if (state == 1 && seams_.setMute) seams_.setMute(true);
    prefs().setIntegerForUserKey(state, kEndpointStateKey);
  }
  prefs().setIntegerForUserKey(count, kNumberOfEndpointsKey);
}

void VLBackendIMKorvi::applicationWillEnterForeground() {
  if (!isConnected() && !resuming()) return;
  std::weak_ptr<VLBackendIMKorvi> weak = weak_from_this();
  // Put off to the run loop, by which time the session may have ended; beginPeriodicals() checks
  // the state again.
  fnd::RunLoop::main().perform([weak] {
    if (auto self = weak.lock()) self->beginPeriodicals();
  });
}

// The state changes first, so poll answers still on their way are ignored by the checks in their
// handlers. The logout is handed to the service before clearSignInState() wipes what is stored.
void VLBackendIMKorvi::signOutWithTypeSynchronous(int32_t type, bool synchronous) {
  connectionState_ = Disconnected;
  endPeriodicals();
  // What this user queued is never sent in the next user's session.
  pendingMessages_.clear();
  pendingPresence_.reset();
  if (messengerService_) messengerService_->logoutWithTypeSynchronous(type, synchronous);
  // A synchronous sign-out posts no notification and leaves the availability alone, so its caller
  // has to deal with both.
  if (!synchronous) {
    post(kConnectorIMKorviDisconnected);
    updateSelfAvailability();
  }
  clearSignInState(prefs());
  KFBCookieManager::dispose();
}

// Differs from signOutWithTypeSynchronous() in two ways: it also disposes of the stored
// credentials, and it tells the observers although the logout is synchronous.
void VLBackendIMKorvi::signOutAndReset() {
  connectionState_ = Disconnected;
  endPeriodicals();
  pendingMessages_.clear();
  pendingPresence_.reset();
  if (messengerService_) messengerService_->logoutWithTypeSynchronous(0, true);
  clearSignInState(prefs());
  VLCredentialManagerKorvi::defaultManager()->disposeCredentials();
  KFBCookieManager::dispose();
  post(kConnectorIMKorviDisconnected);
  updateSelfAvailability();
}

void VLBackendIMKorvi::messengerServiceDidLogout(KMService&) {
  KM_SESSION_LOG(3, "enter");
  forgetLoggedOutSession(prefs());
  VLCredentialManagerKorvi::dispose();
  KM_SESSION_LOG(3, "Deleted session info");
}

void VLBackendIMKorvi::messengerServiceDidFailLogout(KMService& service, const fnd::ErrorPtr&) {
  KM_SESSION_LOG(3, "enter");
  // Puts the address from the preferences back into both the live service and the saved session,
  // so the two do not point at different servers.
  std::string server = prefs().messengerServerAddress();
  service.setServer(server);
  pointSavedSessionAt(prefs(), server);
  VLCredentialManagerKorvi::dispose();
}

void VLBackendIMKorvi::messengerServiceDidFailReceiveContacts(KMService&, const fnd::ErrorPtr& error) {
  KM_SESSION_LOG(1, "Failed to get contacts ", error ? error->localizedDescription() : std::string());
  // Without contacts the session is ended, not retried, unlike a failed poll, which may be
  // scheduled again.
  signOutWithType(0);
}

}  // namespace messaging
