// KMService: the client of the messenger web service. Every public operation
// queues one request on the client's serial queue and reports its outcome to
// the delegate on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fnd/http.h"
#include "fnd/object.h"
#include "fnd/operation_queue.h"
#include "fnd/run_loop.h"
#include "fnd/value.h"
#include "messaging/config.h"
#include "messaging/km_service_delegate.h"

namespace messaging {

// The reply of a fetch: the parsed object (null for an empty body) or an error.
struct KMServiceReply {
  fnd::Value object;
  fnd::ErrorPtr error;
  long status = 0;  // HTTP status of the last try; 0 when none came
  // The body is the service's JSON, readable or not: labelled as JSON, or
  // opening like a JSON map or list. A page from something in between (a
  // proxy's or captive portal's HTML), or no body, is not.
  bool serviceJson = false;
};

// Threads: the fields may be read and set from any thread (one lock guards
// them). Public operations return at once; the work runs on queue()'s thread
// and every callback runs on the main thread while that work waits (see
// KMServiceDelegate). A queued operation keeps the client alive until it has
// run, so releasing the client (even inside a callback) never cuts an
// operation short; the client goes away with the last of them.
class KMService : public fnd::Object {
 protected:
  struct Key {
    explicit Key() = default;
  };

 public:
  // Makes a client with the login cookies ("K" and "T"), a serial queue, the
  // configured time-out and tries, and writes the application banner to the
  // session log. The creator then sets delegate, server, session and user agent.
  static std::shared_ptr<KMService> initWithCookies(fnd::Dict cookies);
  KMService(Key, fnd::Dict cookies);
  ~KMService() override;

  // ---- fields ----
  // Held weakly; null stops every callback.
  void setDelegate(std::weak_ptr<KMServiceDelegate> delegate);
  std::shared_ptr<KMServiceDelegate> delegate() const;
  fnd::OperationQueue& queue() { return *queue_; }
  fnd::Dict cookies() const;
  void setCookies(fnd::Dict cookies);  // rebuilds cookiesString unless unchanged
  std::string cookiesString() const;   // "K=<K>; T=<T>"
  std::string server() const;
  void setServer(std::string server);  // rebuilds baseUrl unless unchanged
  std::string baseUrl() const;         // "http://<server>/v1"
  std::string crumb() const;
  void setCrumb(std::string crumb);
  std::string sessionId() const;
  void setSessionId(std::string sessionId);
  uint32_t sequence() const;  // the first notification sequence number not yet seen
  void setSequence(uint32_t sequence);
  uint32_t retryCount() const;
  void setRetryCount(uint32_t count);
  double timeout() const;           // seconds
  void setTimeout(double seconds);  // 0 or less is refused and the value kept
  std::string userAgent() const;
  void setUserAgent(std::string userAgent);  // empty: no User-Agent header
  std::string relayServerIpAddress() const;
  void setRelayServerIpAddress(std::string address);
  // {"srv", "sid", "seq", "crumb"}; nothing while the session id or crumb is missing.
  std::optional<fnd::Dict> sessionInfo() const;
  // Sets server, session id, sequence (0 when absent) and crumb from the map.
  void setSessionInfo(const fnd::Dict& info);

  // ---- transport (any thread; these block for the whole exchange) ----
  fnd::HttpRequest requestForUrlStringMethodBody(const std::string& url, const std::string& method,
                                                 const std::string& body) const;
  fnd::HttpRequest requestForUrlString(const std::string& url) const {
    return requestForUrlStringMethodBody(url, {}, {});
  }
  // Sends the request (again while the status is 500 or more, up to
  // retryCount tries), logs the last try and parses the reply.
  KMServiceReply fetchObjectForRequest(const fnd::HttpRequest& request);
  // The same, but anything other than a map fails with -1.
  KMServiceReply fetchDictionaryForRequest(const fnd::HttpRequest& request);
  // The value under one key of the fetched map; a missing key fails with -2.
  KMServiceReply fetchDictionaryObjectForKeyRequest(std::string_view key, const fnd::HttpRequest& request);
  // The exchange's error (none on success) and its reply data.
  std::pair<fnd::ErrorPtr, std::string> executeUrlWithData(const fnd::HttpRequest& request);
  fnd::ErrorPtr executeUrl(const fnd::HttpRequest& request) { return executeUrlWithData(request).first; }
  // The JSON of a reply (with the "type" of each notification added); empty
  // data gives nothing and no error.
  static KMServiceReply objectForReturnedData(std::string_view data);
  // On the caller's thread: whether the service accepts the current session.
  bool areCookiesValid();
  static std::optional<std::string> ipAddressForHost(const std::string& host);
  static long endpointStateForMpopState(const fnd::Value& state);

  // ---- session ----
  void requestCrumb();
  void loginWithPresenceContactInfoFlagsClientCapabilities(KMPresencePtr presence, uint32_t contactInfoFlags,
                                                           uint32_t clientCapabilities);
  void requestLoginInfo();
  void sendKeepAlive();
  void logoutWithType(int32_t type);
  // Synchronous: runs at once on the caller's thread (its callback too).
  void logoutWithTypeSynchronous(int32_t type, bool synchronous);

  // ---- notifications ----
  void requestNotificationsWithMaxCount(uint32_t count);

  // ---- messages, presence, conversations ----
  void sendMessage(KMMessagePtr message);
  void ackConversationWithParticipantsFrom(KMIdentityList participants, KMIdentityPtr own);
  void closeConversationWithParticipantsFrom(KMIdentityList participants, KMIdentityPtr own);
  void setPresence(KMPresencePtr presence);
  void setPresenceSyncronous(KMPresencePtr presence, bool synchronous);
  void requestPresence();
  void subscribePresenceWithRefresh(bool refresh);
  // A new operation, not queued; the caller owns it.
  std::shared_ptr<fnd::Operation> subscribePresenceOperationWithRefresh(bool refresh);
  // The contact list, then the presence subscription, which waits for it.
  void requestBuddyListAndPresence();
  void requestSummaries();

  // ---- contacts and groups ----
  // The identities are accepted and change nothing in the request.
  void requestContactsChangedSinceFlags(KMIdentityList identities, std::optional<fnd::Date> since, uint32_t flags);
  std::shared_ptr<fnd::Operation> requestContactsOperationChangedSinceFlags(KMIdentityList identities,
                                                                            std::optional<fnd::Date> since,
                                                                            uint32_t flags);
  void requestContactInfoFlags(KMIdentityPtr identity, uint32_t flags);
  void setContactInfoForIdentity(std::optional<fnd::Dict> info, KMIdentityPtr identity);
  void deleteBuddy(KMIdentityPtr identity);
  void deleteBuddyFromGroupName(KMIdentityPtr identity, std::string group);
  // Empty message: none.
  void addBuddyFromGroupNameMessageContactInfo(KMIdentityPtr identity, KMIdentityPtr own, std::string group,
                                               std::string message, std::optional<fnd::Dict> info);
  void requestGroupsFlags(std::vector<std::string> names, uint32_t flags);
  void requestGroupInfoFlags(std::string group, uint32_t flags);
  void createGroupName(std::string group);
  void deleteGroupName(std::string group);
  void renameGroupNameTo(std::string group, std::string newName);

  // ---- buddy requests and the ignore list (empty reason: none) ----
  void acceptBuddyAuthorizationFromReason(KMIdentityPtr asker, KMIdentityPtr own, std::string reason);
  void denyBuddyAuthorizationFromReason(KMIdentityPtr asker, KMIdentityPtr own, std::string reason);
  // One low-priority denial per identity, each reported by itself.
  void denyBuddyAuthorizationForUsersFrom(KMIdentityList askers, KMIdentityPtr own);
  void addToIgnoreList(KMIdentityPtr identity);
  void addUsersToIgnoreListMarkAsSpim(KMIdentityList identities, bool markAsSpim);
  void deleteFromIgnoreList(KMIdentityPtr identity);
  void requestIgnoreList();

  // ---- preferences, reports, push channel, state transfer, endpoints ----
  void setPreferences(fnd::Dict preferences);
  void requestAllPreferences() { requestPreferencesForCategoryKey({}, {}); }
  // An empty category is "general"; an empty key asks for the whole category.
  void requestPreferencesForCategoryKey(std::string category, std::string key);
  void reportSpamFromSpammedAsInitiatedBySpammerMessages(KMIdentityPtr spammer, KMIdentityPtr own,
                                                         bool initiatedBySpammer, KMMessageList messages);
  // Nothing is reported, whatever happens.
  void reportProblemComment(std::string report, std::string comment);
  void registerForNotifications(fnd::Data deviceToken);
  void requestStateTransfer();
  void activateMpopEndpoint();

  // ---- file transfers (negotiation; the bytes go through the relay client) ----
  // files: a list of {"fileName", "fileSize"} maps.
  void sendFileTransferInvitationToIdentityFromSessionIdFiles(KMIdentityPtr peer, KMIdentityPtr own,
                                                              std::string sessionId, fnd::Value files);
  void sendFileTransferResponseToIdentityFromSessionIdAccept(KMIdentityPtr peer, KMIdentityPtr own,
                                                             std::string sessionId, bool accept);
  void sendFileTransferToIdentityFromSessionIdFileName(KMIdentityPtr peer, KMIdentityPtr own, std::string sessionId,
                                                       std::string fileName);
  void receiveFileTransferFromIdentityToSessionIdFileNameToken(KMIdentityPtr own, KMIdentityPtr peer,
                                                               std::string sessionId, std::string fileName,
                                                               std::string token);
  void cancelFileTransferToIdentityFromSessionId(KMIdentityPtr peer, KMIdentityPtr own, std::string sessionId);
  // Main thread. Stops the initialisation timer of every session, or of the
  // one session.
  void invalidateFileTransferInitTimer();
  void invalidateFileTransferInitTimer(const std::string& sessionId);
  // Main thread. Sessions whose initialisation timer runs.
  size_t fileTransferInitTimerCount() const;

 private:
  friend class KMNotificationProcessor;
  using Callback = KMServiceCallback;
  enum class Rand { WithL, Bare };  // ".rand=<n>l" or ".rand=<n>"

  std::shared_ptr<fnd::Operation> makeOperation(std::function<void(KMService&)> body);
  void enqueue(std::function<void(KMService&)> body, int priority = fnd::Operation::Normal);
  // Asks the delegate, then runs call on the main thread and waits for it.
  void tell(KMServiceCallback which, const std::function<void(KMServiceDelegate&)>& call);
  // Reports callback C with the client and the arguments, as tell does.
  template <Callback C, class... Args>
  void report(const Args&... args) {
    tell(C, [&](KMServiceDelegate& d) { (d.*KMServiceCallbackMethod<C>::value)(*this, args...); });
  }
  static constexpr Callback kNoCallback = Callback::Count;
  // Reports an exchange's outcome: Fail when there is an error, otherwise Did
  // (none for kNoCallback). Fail gets the arguments and the error, or just the
  // error, or just the arguments, whichever its method takes; Did gets the
  // arguments. Returns the error.
  template <Callback Did, Callback Fail, class... Args>
  fnd::ErrorPtr reportOutcome(fnd::ErrorPtr error, const Args&... args) {
    using FailMethod = decltype(KMServiceCallbackMethod<Fail>::value);
    if (error) {
      if constexpr (std::is_invocable_v<FailMethod, KMServiceDelegate&, KMService&, const Args&...,
                                        const fnd::ErrorPtr&>) {
        report<Fail>(args..., error);
      } else if constexpr (std::is_invocable_v<FailMethod, KMServiceDelegate&, KMService&, const fnd::ErrorPtr&>) {
        report<Fail>(error);
      } else {
        report<Fail>(args...);
      }
    } else if constexpr (Did != kNoCallback) {
      report<Did>(args...);
    }
    return error;
  }
  // Sends the request (executeUrl) and reports its outcome as reportOutcome does.
  template <Callback Did, Callback Fail, class... Args>
  fnd::ErrorPtr executeThenReport(const fnd::HttpRequest& request, const Args&... args) {
    return reportOutcome<Did, Fail>(executeUrl(request), args...);
  }
  // base + path + "?" + lead + "c=<crumb>&sid=<sid>" + tail + "&.rand=<now>[l]".
  std::string resourceUrl(std::string_view path, std::string_view lead, std::string_view tail, Rand rand) const;
  // A request for resourceUrl(path, "", "", Rand::WithL) with the method and body.
  fnd::HttpRequest resourceRequest(std::string_view path, const std::string& method,
                                   const std::string& body = {}) const;
  static std::string randText(Rand rand);
  static std::string encodeQuery(std::string_view value);
  static std::string encodePathSegment(std::string_view segment);
  static std::string identityPath(const KMIdentity& identity);  // "<network>/<uid>"
  struct Exchange {
    fnd::HttpResult last;
  };
  enum class RequestLog { Write, Skip };
  Exchange exchange(const fnd::HttpRequest& request, RequestLog log = RequestLog::Write);
  void logRequest(const fnd::HttpRequest& request, const fnd::HttpResult& result) const;

  // One per public operation; each runs on the queue's thread (or on the
  // caller's thread when called through a synchronous variant).
  struct CrumbAnswer {
    bool loggedIn = false;
    fnd::ErrorPtr error;
  };
  CrumbAnswer operationRequestCrumb();
  void operationCheckForExistingLogin();
  void operationLoginWithPresenceContactInfoFlagsClientCapabilities(const KMPresencePtr& presence, uint32_t flags,
                                                                    uint32_t capabilities);
  void operationRequestLoginInfo();
  void operationSendKeepAlive();
  void operationLogoutWithType(int32_t type);
  void operationRequestNotificationsWithMaxCount(uint32_t count);
  void operationSendMessage(const KMMessagePtr& message);
  fnd::ErrorPtr sendConversationAckWithUrlStringParticipantsFrom(const std::string& url,
                                                                 const KMIdentityList& participants,
                                                                 const KMIdentityPtr& own);
  void operationSetPresence(const KMPresencePtr& presence);
  void operationRequestPresence();
  void operationSubscribePresenceWithRefresh(bool refresh);
  void operationRequestSummaries();
  void operationRequestContactsChangedSinceFlags(std::optional<fnd::Date> since, uint32_t flags);
  void operationRequestContactInfoFlags(const KMIdentityPtr& identity, uint32_t flags);
  void operationRequestGroupsFlags(const std::vector<std::string>& names, uint32_t flags);
  void operationRequestGroupInfoFlags(const std::string& group, uint32_t flags);
  void operationAcceptOrDenyBuddyAuthorization(bool accept, const KMIdentityPtr& asker, const KMIdentityPtr& own,
                                               const std::string& reason);
  void operationAddUsersToIgnoreListMarkAsSpim(const KMIdentityList& identities, bool markAsSpim);
  void operationRequestIgnoreList();
  void operationSetPreferences(const fnd::Dict& preferences);
  void operationRequestPreferencesForCategoryKey(const std::string& category, const std::string& key);
  void operationReportSpam(const KMIdentityPtr& spammer, const KMIdentityPtr& own, bool initiatedBySpammer,
                           const KMMessageList& messages);
  void operationReportProblemComment(const std::string& report, const std::string& comment);
  void operationSendFileTransferOperation(int action, const KMIdentityPtr& target, const KMIdentityPtr& source,
                                          const std::string& sessionId, const fnd::Value& files,
                                          const std::string& fileName, const std::string& token);
  std::optional<std::string> relayAddressForSend();
  void startFileTransferInitTimer(const std::string& sessionId);

  // A value that is only reached under its own lock.
  template <class T>
  class Guarded {
   public:
    // Runs f on the value under the lock and returns what f returns.
    template <class F>
    decltype(auto) with(F&& f) const {
      std::lock_guard lock(mutex_);
      return f(value_);
    }
    template <class F>
    decltype(auto) with(F&& f) {
      std::lock_guard lock(mutex_);
      return f(value_);
    }
    template <class M>
    M get(M T::*member) const {
      return with([&](const T& v) { return v.*member; });
    }
    template <class M>
    void set(M T::*member, std::type_identity_t<M> value) {
      with([&](T& v) { v.*member = std::move(value); });
    }

   private:
    mutable std::mutex mutex_;
    T value_;
  };
  // The fields behind the accessors above.
  struct Fields {
    std::weak_ptr<KMServiceDelegate> delegate;
    fnd::Dict cookies;
    std::string cookiesString;
    std::string server;
    std::string baseUrl;
    std::string crumb;
    std::string sessionId;
    uint32_t sequence = 0;
    uint32_t retryCount = 3;
    double timeout = kDefaultRequestTimeout;
    std::string userAgent;
    std::string relayServerIpAddress;
  };
  Guarded<Fields> fields_;

  // One initialisation timer per session (main thread only).
  std::map<std::string, std::shared_ptr<fnd::Timer>> fileTransferInitTimers_;

  std::unique_ptr<fnd::OperationQueue> queue_;
};

}  // namespace messaging
