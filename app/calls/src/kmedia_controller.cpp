// The media controller's life: the service's creation, login and shutdown,
// and placing calls.
#include "calls/kmedia_controller.h"

#include <algorithm>
#include <string_view>

#include "base/session_logger.h"
#include "calls/call_environment.h"
#include "calls/kmedia_account.h"
#include "calls/kmedia_additions.h"
#include "calls/vl_call_history_controller.h"
#include "kmsdk/kmsdk.h"
#include "model/vl_contact_controller.h"

#include "fnd/bundle.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "fnd/text.h"
#include "ui/device.h"
#include "widgets/device_additions.h"
#include "ui/system_services.h"

namespace calls {

namespace {

// Carries the media service from sign-in to takedown. Credentials lead to initializeConnection,
// which creates the SDK service, hooks up its reports and starts it. A placed call becomes an SDK
// session, is wrapped in a call object, listed, and then given its media. Shutdown hangs the calls
// up, drops what the main thread owns and destroys the service on its own thread, which ends by
// posting finishShutdown back to the main thread. Until then handle_ stays set, so shuttingDown_
// is what tells a dying service from a running one.
std::string kmediaPointerText(const void* p) {
  std::string text;
  fnd::appendPointerText(text, p);
  return text;
}

// Only a bare "~" or a leading "~/" is expanded; "~ann/x" comes back unchanged. For "~/Sounds" the
// first two characters are cut, so "Sounds" is joined to the home folder as a relative path and
// not as one starting with a slash.
std::string kmediaExpandTilde(const std::string& path) {
  if (path == "~" || path.rfind("~/", 0) == 0) return (fnd::Paths::home() / path.substr(path.size() > 1 ? 2 : 1)).string();
  return path;
}

// The texts of the creation record, kept alive while kmsdk_create reads them.
struct KMediaCreateTexts {
  // The member empty is never assigned: it supplies the blank text of the record's extra field.
  KPODString userName, identity, cacheDir, soundDir, version, empty;
};

}  // namespace

// The controller comes first because both the account and the record loader are given it. The
// loader gets a plain pointer.
KMediaControllerPtr KMediaController::createWithVoiceAccountAndCallLog() {
  KMediaControllerPtr controller = create();
  auto account = KMediaAccount::create();
  account->setMediaController(controller);
  controller->setUserAccount(account);
  controller->setCallRecordLoader(KMediaCallRecordLoader::initWithMediaController(controller.get()));
  return controller;
}

// The source points straight at this controller's observables, so the controller must outlive
// whoever holds the source. The two functions ask again at each use instead of capturing a result.
VLCallHistorySource KMediaController::callHistorySource() {
  VLCallHistorySource history;
  history.callRecords = &callRecords_;
  history.loadingCallRecords = &loadingCallRecords_;
  history.deviceFeatures = [] { return widgets::deviceFeatures(); };
  history.contactForIdentity = [](const model::VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->contactWithIdentityCoalescedAllowCreate(identity, false,
                                                                                                  true);
  };
  return history;
}

KMediaControllerPtr KMediaController::sharedController() {
  // A static local is built once, even when several threads ask at the same time, and its
  // reference keeps the controller alive for the rest of the process. The history source set below
  // depends on that lifetime.
  static const KMediaControllerPtr shared = [] {
    KMediaControllerPtr controller = createWithVoiceAccountAndCallLog();
    // The Recents rows follow the process's controller.
    VLCallHistoryController::setSharedSource(controller->callHistorySource());
    return controller;
  }();
  return shared;
}

KMediaControllerPtr KMediaController::create() { return create(Config{}); }

// The controller has to be owned by a shared pointer from the start, since self() relies on
// shared_from_this.
KMediaControllerPtr KMediaController::create(Config config) {
  return std::make_shared<KMediaController>(Key{}, std::move(config));
}

KMediaController::KMediaController(Key, Config config) : config_(std::move(config)) {}

// Needed when the controller dies before finishShutdown has run: the posted task then finds its
// weak reference empty, so the sink is taken out here instead.
KMediaController::~KMediaController() {
  if (handle_) unregisterKMediaReportSink(handle_);
  shutdownThread_.reset();
}

// Works only while a shared pointer owns the controller, so neither the constructor nor the
// destructor may call it.
KMediaControllerPtr KMediaController::self() {
  return std::static_pointer_cast<KMediaController>(shared_from_this());
}

// Merges key by key: settings absent from the argument keep their earlier values. The ringtones
// path is read when a service is created, so a later change waits for the next service.
void KMediaController::setConfiguration(const fnd::Dict& configuration) {
  for (const auto& [key, value] : configuration) configuration_.set(key, value);
}

// ---- service and login ----

void KMediaController::setLoginCredentials(const fnd::Dict& credentials) {
  // Keys that are missing leave the stored values alone, so credentials can arrive in several
  // steps.
  for (const char* key : {"mpopResourceId", "username", "password"}) {
    if (const fnd::Value* v = credentials.find(key)) credentials_.set(key, *v);
  }
  // With a service up and not shutting down, a new username is only stored. The second test is
  // needed because handle_ stays set during the takedown.
  if (credentials.contains("username") && (!handle_ || shuttingDown_)) {
    if (shuttingDown_) {
      // The old service is still being taken down: log in once it is gone.
      loginAfterShutdown_ = true;
    } else {
      initializeConnection();
    }
  }
  // These three are taken together or not at all, as the reply to the SDK's challenge needs each
  // of them.
  if (credentials.contains("kCookie") && credentials.contains("tCookie") && credentials.contains("crumbHash")) {
    for (const char* key : {"kCookie", "tCookie", "crumbHash"}) credentials_.set(key, credentials.get(key));
    finishLoginWithSecureCredentials();
  }
  // A token replaces the password. This comes after the copying above, so when both arrive in one
  // dictionary only the token is kept.
  if (const fnd::Value* token = credentials.find("token")) {
    credentials_.set("token", *token);
    credentials_.remove("password");
  }
}

// Answers the SDK's login challenge from the stored cookies. With kCookie "a" and tCookie "b" the
// header reads "K=a; T=b". Without a service nothing is sent, though the cookies stay stored.
void KMediaController::finishLoginWithSecureCredentials() {
  const std::string k = credentials_.get("kCookie").toString();
  const std::string t = credentials_.get("tCookie").toString();
  const KPODString kCookie(k, KPODEncoding::Latin1);
  const KPODString tCookie(t, KPODEncoding::Latin1);
  const KPODString crumb(credentials_.get("crumbHash").toString(), KPODEncoding::Latin1);
  const KPODString header("K=" + k + "; T=" + t, KPODEncoding::Latin1);
  if (!handle_) return;
  // The pods are made from the named strings above, which live until the function returns and so
  // last through the call below.
  const tag_pod_string kPod = kCookie.pod(), tPod = tCookie.pod(), crumbPod = crumb.pod(), headerPod = header.pod();
  kmsdk_challenge_reply(handle_, &kPod, &tPod, &crumbPod, &headerPod, 2);
}

// Builds the creation record from credentials, bundle and configuration, then creates, hooks up
// and starts the service. Callers check first that no service exists, since handle_ is overwritten
// here.
void KMediaController::initializeConnection() {
  const std::string user = credentials_.get("username").toString();
  KMediaCreateTexts texts;
  texts.userName = kPODString(user);
  // User "ann" with resource "r1" gives the identity "ann/r1".
  texts.identity = kPODString(user + "/" + credentials_.get("mpopResourceId").toString());
  // The name becomes a folder under the caches, used below for both cache and data; a bundle
  // without a display name falls back to its executable's name.
  fnd::Value appName = fnd::Bundle::info("CFBundleDisplayName");
  if (appName.isNull()) appName = fnd::Bundle::info("CFBundleExecutable");
  texts.cacheDir = kPODString((fnd::Paths::caches() / appName.toString()).string());
  const fnd::Value& ringtones = configuration_.get("ringtonesPath");
  texts.soundDir = kPODString(kmediaExpandTilde(ringtones.isNull() ? fnd::Paths::resources().string()
                                                                   : ringtones.toString()));
  // With tag "vm", short version "1.2" and bundle version "345" the text is "vm-1.2.345".
  texts.version = kPODString(config_.productTag + "-" + fnd::Bundle::info("CFBundleShortVersionString").toString() +
                             "." + fnd::Bundle::info("CFBundleVersion").toString());

  kmsdk_create_info info{};
  info.user_name = texts.userName.pod();
  info.user_identity = texts.identity.pod();
  info.login_name = texts.userName.pod();
  info.cache_directory = texts.cacheDir.pod();
  info.sound_directory = texts.soundDir.pod();
  info.data_directory = texts.cacheDir.pod();
  info.client_version = texts.version.pod();
  info.extra = texts.empty.pod();
  info.connection_type = 3;
  info.threaded = 1;
  info.required_major = 1;
  info.reserved = 0;

  KM_SESSION_LOG(3, "creating kmsdk");
  handle_ = kmsdk_create(&info);
  KM_SESSION_LOG(3, "kmsdk created ", kmediaPointerText(handle_));
  // A failed creation leaves handle_ null, so the controller is back in its state without a
  // service and a later connect or login can try again.
  if (!handle_) {
    KM_SESSION_LOG(1, "Could not initialize SDK");
    return;
  }
  // The sink is entered under the handle before the callback is registered and the service
  // started, so that the very first report already finds its controller.
  registerKMediaReportSink(handle_, std::static_pointer_cast<KMediaReportSink>(self()));
  KM_SESSION_LOG(3, "registering callbacks");
  kmsdk_register_callback(handle_, &KMediaControllerEventCallback, handle_);
  KM_SESSION_LOG(3, "registered callbacks");
  KM_SESSION_LOG(3, "starting sdk");
  kmsdk_start(handle_);
  KM_SESSION_LOG(3, "started sdk");
}

// Does nothing while a service exists or is being taken down. Unlike setLoginCredentials it does
// not ask for a login after the takedown.
void KMediaController::connect() {
  if (!handle_ && !shuttingDown_) initializeConnection();
}

// Stops the service without destroying it: handle_ and the registrations stay, and shutdown is
// what ends them.
void KMediaController::disconnect() {
  if (!handle_) return;
  KM_SESSION_LOG(3, "Stopping KMSDK ", kmediaPointerText(handle_));
  kmsdk_stop(handle_);
  KM_SESSION_LOG(3, "Stopped KMSDK ", kmediaPointerText(handle_));
  credentials_.clear();
  if (account_) account_->invalidate();
}

// A second request during the takedown returns at once. Without a service the calls, records and
// credentials are still cleared, but no thread is started.
void KMediaController::shutdown() {
  if (shuttingDown_) return;
  // Hang up and wait for the SDK to report every call stopped, but not for
  // ever: an SDK that never reports must not hold the sign-out.
  const auto& spin = CallEnvironment::current().spinRunLoop;
  // At least one millisecond, because a slice of zero would never advance the wait below.
  const int64_t slice = std::max<int64_t>(1, config_.shutdownSlice.count());
  // Turning the run loop lets the SDK's reports be handled, and a finished call then leaves
  // callList_. With a limit of 1000 and a slice of 300 the rounds start at 0, 300, 600 and 900, so
  // the wait may reach 1200 ms. Calls still listed are asked to hang up again each round.
  for (int64_t waited = 0; !callList_.empty() && waited < config_.shutdownWaitLimit.count(); waited += slice) {
    // A copy: a hang-up may change the list through the delegates.
    for (const auto& call : std::vector<KMediaCallPtr>(callList_)) call->hangup();
    spin(fnd::Ms(slice));
  }
  if (!callList_.empty()) KM_SESSION_LOG(2, "Calls still active at shutdown: ", callList_.size());
  setLoadingCallRecords(false);
  clearCallRecords();
  // What the main thread owns is dropped here; the SDK is taken down off it.
  credentials_.clear();
  if (account_) account_->invalidate();
  if (!handle_) return;
  // Set before the thread starts, so that from here on logins are put off and further shutdowns
  // are ignored.
  shuttingDown_ = true;
  tag_service_handle* handle = handle_;
  // The thread works on its own copy of the handle and a weak reference: it reads no members and
  // does not keep the controller alive.
  const std::weak_ptr<KMediaController> weak = self();
  shutdownThread_ = fnd::Thread::start("kmsdk-shutdown", [handle, weak] {
    KM_SESSION_LOG(3, "Stopping KMSDK ", kmediaPointerText(handle));
    kmsdk_stop(handle);
    KM_SESSION_LOG(3, "Stopped KMSDK ", kmediaPointerText(handle));
    KM_SESSION_LOG(3, "Unregistering with KMSDK ", kmediaPointerText(handle));
    // Callback and context must be the pair given at registration. This happens while the handle
    // is still valid, before the destroy below.
    kmsdk_unregister_callback(handle, &KMediaControllerEventCallback, handle);
    KM_SESSION_LOG(3, "Finished Unregistering with KMSDK ", kmediaPointerText(handle));
    KM_SESSION_LOG(3, "Destroying KMSDK ", kmediaPointerText(handle));
    kmsdk_destroy(handle);
    KM_SESSION_LOG(3, "Destroyed KMSDK");
    // Members are touched again only on the main thread. If the controller has gone meanwhile, the
    // task does nothing.
    fnd::MainThread::post([weak] {
      if (auto controller = weak.lock()) controller->finishShutdown();
    });
  });
}

// The last step of a shutdown. The sink is found by its handle, so it is removed before handle_ is
// cleared.
void KMediaController::finishShutdown() {
  unregisterKMediaReportSink(handle_);
  handle_ = nullptr;
  // The SDK's preview went with its system object, and no request of it is left.
  forgetLocalVideo();
  shuttingDown_ = false;
  shutdownThread_.reset();
  // Calls the SDK never reported stopped lost their sessions with it.
  for (const auto& call : std::vector<KMediaCallPtr>(callList_)) {
    // Gives the call the same ending as the SDK's own finished report in handleCallStatus: status
    // first, then removal.
    call->setStatus(KMediaCall::kStatusFinished);
    removeCall(call);
  }
  // Shutdown emptied the credentials before the takedown began, so a username found here was
  // stored during it. The flag and shuttingDown_ are cleared first, leaving the new service a
  // clean start.
  if (loginAfterShutdown_) {
    loginAfterShutdown_ = false;
    if (credentials_.contains("username")) initializeConnection();
  }
}

// Without a service the level is dropped, not kept for the next one.
void KMediaController::setLogLevel(int level) {
  if (handle_) kmsdk_log_level(handle_, level);
}

// A model such as "iPod4,1" matches, and the audio session is asked whether input is available.
// Other models, and an empty one, answer true without asking.
bool KMediaController::isMicrophonePresent() const {
  // "ipod" in any case, looked for in place (every call placed asks).
  const std::string& model = ui::Device::current().profile().model;
  constexpr std::string_view kIpod = "ipod";
  // Only the model's letters are lowered, since the text looked for is lower case already.
  const auto found = std::search(model.begin(), model.end(), kIpod.begin(), kIpod.end(), [](char m, char i) {
    return (m >= 'A' && m <= 'Z' ? static_cast<char>(m - 'A' + 'a') : m) == i;
  });
  if (found == model.end()) return true;
  return ui::AudioSession::shared().inputIsAvailable();
}

// ---- calls ----

KMediaCallPtr KMediaController::startPCToPCCallToUserWithIdentity(const KMediaIdentityPtr& remote) {
  // With a null local identity that field of the session record stays zeroed.
  return placeNewCall(KMediaCall::kTypeVoice, nullptr, remote, nullptr);
}

KMediaCallPtr KMediaController::startPCToPCCallUsingIdentityToUserWithIdentity(const KMediaIdentityPtr& local,
                                                                              const KMediaIdentityPtr& remote) {
  return placeNewCall(KMediaCall::kTypeVoice, local, remote, nullptr);
}

KMediaCallPtr KMediaController::startPhoneCallToPhoneIdentity(const KMediaIdentityPtr& phone) {
  return placeNewCall(KMediaCall::kTypePhone, nullptr, phone, nullptr);
}

KMediaCallPtr KMediaController::startVideoCallToUserWithIdentity(const KMediaIdentityPtr& remote, int mode,
                                                                 ui::View* renderView) {
  (void)mode;
  return placeNewCall(KMediaCall::kTypeVideo, nullptr, remote, renderView);
}

KMediaCallPtr KMediaController::startVideoCallUsingIdentityToUserWithIdentity(const KMediaIdentityPtr& local,
                                                                             const KMediaIdentityPtr& remote,
                                                                             int mode, ui::View* renderView) {
  (void)mode;
  return placeNewCall(KMediaCall::kTypeVideo, local, remote, renderView);
}

// Asks the SDK for a session, wraps it, lists the call and then sets up its media. Returns null
// without a service or when the SDK makes no session; in both cases nothing is added to the list.
KMediaCallPtr KMediaController::placeNewCall(int type, const KMediaIdentityPtr& local,
                                             const KMediaIdentityPtr& remote, ui::View* renderView) {
  kmsdk_session_create_info info{};
  // Voice and video share kind 1; what makes a call a video call is the media added in
  // configureCall.
  info.kind = (type == KMediaCall::kTypeVoice || type == KMediaCall::kTypeVideo) ? 1
              : type == KMediaCall::kTypePhone                                    ? 2
                                                                                  : 0;
  // The texts are held in named variables because the record's pods must stay valid until the
  // session is created.
  const KPODString localText = kPODString(local ? local->stringIdentifier() : std::string());
  if (local) info.local_identity = localText.pod();
  std::string digits;
  // Keeps ASCII digits only: "(0) 12-34" becomes "01234". A number without digits gives an empty
  // text.
  for (const char c : callerIdNumber_) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const KPODString callerId = kPODString(digits);
  info.caller_id = callerId.pod();
  const KPODString remoteText = kPODString(remote ? remote->stringIdentifier() : std::string());
  info.remote_identity = remoteText.pod();
  if (!handle_) {
    // Placing a call is asked for from the UI: refused with a log line, the
    // screens see no call.
    KM_SESSION_LOG(1, "Attempt to place call with no current sdk handle");
    return nullptr;
  }
  void* session = kmsdk_create_session(handle_, &info);
  if (!session) {
    KM_SESSION_LOG(1, "The SDK made no session for the call");
    return nullptr;
  }
  auto call = KMediaCall::initWithNativeHandle(session);
  // Parties, type and controller are filled in before addNewCall publishes the list, so its
  // observers meet a complete call.
  call->setLocalID(local);
  call->setRemoteCallerID(remote);
  call->setCallType(type);
  call->setMediaController(self());
  addNewCall(call);
  const bool video = type == KMediaCall::kTypeVideo;
  configureCall(call, defaultDevices(), video, video, video ? renderView : nullptr);
  return call;
}

// Settings are collected first and applied by the one kmsdk_update_media at the end. An empty
// device list leaves the call's devices as they are.
void KMediaController::configureCall(const KMediaCallPtr& call, const KMediaDeviceList& devices, bool video,
                                     bool capture, ui::View* renderView) {
  if (!devices.empty()) call->setDevices(devices);
  call->sendAudioMedia(true, true);
  if (video) {
    kmsdk_video_media_info media = call->videoMediaInfo(renderView);
    // These fields are set after videoMediaInfo so that they override what it filled in.
    media.direction = capture ? 4 : 2;
    media.flag = false;
    media.service = nullptr;
    kmsdk_set_video_media(handle_, call->nativeHandle(), 1, &media);
  }
  KM_SESSION_LOG(3, "Updating Media for call ", call->description());
  kmsdk_update_media(handle_, call->nativeHandle());
}

// Returns the first match in list order. With activeOnly an inactive match is passed over, and a
// new call may then be created for the same identity. A null identity never creates one.
KMediaCallPtr KMediaController::callWithIdentity(const KMediaIdentityPtr& identity, bool activeOnly,
                                                 bool createIfNecessary) {
  for (const auto& call : callList_) {
    if (identitiesEqual(call->identity(), identity) && (!activeOnly || call->isActive())) return call;
  }
  if (!createIfNecessary || !identity) return nullptr;
  // The identity holds the session as a const pointer, while the call object wants it mutable.
  auto call = KMediaCall::initWithNativeHandle(const_cast<void*>(identity->handleIdentifier()));
  addNewCall(call);
  return call;
}

// Matches the far party, where callWithIdentity matches the call's own identity.
KMediaCallPtr KMediaController::callWithRecipient(const KMediaIdentityPtr& recipient) const {
  for (const auto& call : callList_) {
    if (identitiesEqual(call->remoteCallerID(), recipient)) return call;
  }
  return nullptr;
}

void KMediaController::addNewCall(const KMediaCallPtr& call) {
  // Calls are compared by pointer, so adding the same object twice is harmless and does not
  // publish the list again.
  if (std::find(callList_.begin(), callList_.end(), call) != callList_.end()) return;
  callList_.push_back(call);
  calls_.set(callList_);
}

// A call not in the list is ignored. Each real change to callList_ is followed by setting calls_,
// which keeps observers in step with it.
void KMediaController::removeCall(const KMediaCallPtr& call) {
  const auto found = std::find(callList_.begin(), callList_.end(), call);
  if (found == callList_.end()) return;
  callList_.erase(found);
  calls_.set(callList_);
}

}  // namespace calls
