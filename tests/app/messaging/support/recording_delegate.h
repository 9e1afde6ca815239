// A KMServiceDelegate for tests: records every callback it answers with its
// arguments, the thread it ran on and whether the client's queue was busy.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fnd/run_loop.h"
#include "fnd/value.h"
#include "messaging/km_service.h"

namespace messaging_test {

using namespace messaging;

struct Event {
  std::string name;  // the callback without "messengerService", e.g. "DidSendMessage"
  fnd::Array args;   // the arguments after the client, as values (objects as objects)
  bool onMainThread = false;
  size_t queuePending = 0;  // the client's queued and running operations during the call

  // An argument that is an object of a class, or null.
  template <class T>
  std::shared_ptr<T> object(size_t i) const {
    return i < args.size() ? args[i].asObjectOf<T>() : nullptr;
  }
};

class RecordingDelegate : public KMServiceDelegate {
 public:
  // Callbacks it does not answer; answerNothing() makes it answer none.
  void ignore(KMServiceCallback callback) { unanswered_.insert(callback); }
  void answerNothing() { answersNothing_ = true; }
  bool respondsToCallback(KMServiceCallback callback) const override {
    return !answersNothing_ && !unanswered_.count(callback);
  }

  // Runs after each recorded event, inside the callback (main thread).
  std::function<void(KMService&, const Event&)> onEvent;

  std::vector<Event> events() const;
  std::vector<std::string> names() const;
  size_t count() const;
  // The events of one name.
  std::vector<Event> named(const std::string& name) const;
  void clear();

  // ---- one recording override per callback (recording_delegate_callbacks.cpp) ----
  // clang-format off
  void messengerServiceDidReceiveCrumb(KMService&, const std::string&) override;
  void messengerServiceDidCheckForExistingLogin(KMService&, bool) override;
  void messengerServiceDidFailCheckForExistingLogin(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidBeginLogin(KMService&, const fnd::Dict&) override;
  void messengerServiceDidFailBeginLogin(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReceiveLoginInfo(KMService&, const fnd::Dict&) override;
  void messengerServiceDidFailReceiveLoginInfo(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidSendKeepAlive(KMService&) override;
  void messengerServiceDidFailSendKeepAlive(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidLogout(KMService&) override;
  void messengerServiceDidFailLogout(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReceiveMessages(KMService&, const KMMessageList&) override;
  void messengerServiceDidReceivePresenceUpdatesClientCapabilities(KMService&, const KMPresenceUpdates&, const KMClientCapabilityUpdates&) override;
  void messengerServiceDidReceiveDisplayImageUpdates(KMService&, const KMDisplayImageUpdates&) override;
  void messengerServiceDidReceiveBuddyMoves(KMService&, const fnd::Array&) override;
  void messengerServiceDidReceiveNotifications(KMService&, const fnd::Dict*) override;
  void messengerServiceDidFailReceiveNotifications(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReceiveSelfPresenceUpdate(KMService&, const KMPresencePtr&) override;
  void messengerServiceDidReceiveVisibilityStateTypeEcho(KMService&, long, long, bool) override;
  void messengerServiceDidReceiveTriggerMobileIdle(KMService&, long) override;
  void messengerServiceDidReceiveEndpointStateNumberOfEndpoints(KMService&, long, long) override;
  void messengerServiceDidReceivePendingBuddyResponse(KMService&, const KMIdentityPtr&) override;
  void messengerServiceDidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string&, const std::string&) override;
  void messengerServiceDidReceiveAddRequestResponseFromIdentityToIdentityIsEcho(KMService&, long, const KMIdentityPtr&, const KMIdentityPtr&, bool) override;
  void messengerServiceDidDeleteBuddyFromGroupName(KMService&, const KMIdentityPtr&, const std::string&) override;
  void messengerServiceDidReceiveRenameGroupNewGroupName(KMService&, const std::string&, const std::string&) override;
  void messengerServiceDidReceiveMessageErrorForIdentity(KMService&, const fnd::ErrorPtr&, const KMIdentityPtr&) override;
  void messengerServiceDidReceiveSMSErrorForIdentity(KMService&, const fnd::ErrorPtr&, const KMIdentityPtr&) override;
  void messengerServiceDidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const fnd::Value&, bool) override;
  void messengerServiceDidReceiveFileTransferCancelFromIdentityToSessionIdIsEcho(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, bool) override;
  void messengerServiceDidReceiveFileTransferAcceptFromIdentityToSessionIdIsEcho(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, bool) override;
  void messengerServiceDidReceiveFileTransferDeclineFromIdentityToSessionIdIsEcho(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, bool) override;
  void messengerServiceDidReceiveIncomingFileTransferFromIdentityToSessionIdFileNameTypeRelayServerToken(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string&, long, const std::string&, const std::string&) override;
  void messengerServiceDidReceiveIncomingFileTransferErrorFromIdentityToSessionIdError(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, long) override;
  void messengerServiceDidReceiveOutgoingFileTransferFromIdentityToSessionIdFileNameTypeToken(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string&, long, const std::string&) override;
  void messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentityToSessionIdError(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, long) override;
  void messengerServiceDidSendMessage(KMService&, const KMMessagePtr&) override;
  void messengerServiceDidFailSendMessageError(KMService&, const KMMessagePtr&, const fnd::ErrorPtr&) override;
  void messengerServiceDidAckConversationWithParticipantsFrom(KMService&, const KMIdentityList&, const KMIdentityPtr&) override;
  void messengerServiceDidFailAckConversationWithParticipantsFrom(KMService&, const KMIdentityList&, const KMIdentityPtr&) override;
  void messengerServiceDidCloseConversationWithParticipantsFrom(KMService&, const KMIdentityList&, const KMIdentityPtr&) override;
  void messengerServiceDidFailCloseConversationWithParticipantsFrom(KMService&, const KMIdentityList&, const KMIdentityPtr&) override;
  void messengerServiceDidSetPresence(KMService&, const KMPresencePtr&) override;
  void messengerServiceDidFailSetPresenceState(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReceivePresence(KMService&, const KMPresencePtr&) override;
  void messengerServiceDidFailReceivePresence(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidFailSubscribePresence(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReceiveContacts(KMService&, const fnd::Array&) override;
  void messengerServiceDidFailReceiveContacts(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReceiveContactInfoForIdentity(KMService&, const fnd::Dict&, const KMIdentityPtr&) override;
  void messengerServiceDidFailReceiveContactInfoError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) override;
  void messengerServiceDidSetContactInfoForIdentity(KMService&, const fnd::Dict*, const KMIdentityPtr&) override;
  void messengerServiceDidFailSetContactInfoForIdentityError(KMService&, const fnd::Dict*, const KMIdentityPtr&, const fnd::ErrorPtr&) override;
  void messengerServiceDidDeleteBuddy(KMService&, const KMIdentityPtr&) override;
  void messengerServiceDidFailDeleteBuddyError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) override;
  void messengerServiceDidFailDeleteBuddyFromGroupNameError(KMService&, const KMIdentityPtr&, const std::string&, const fnd::ErrorPtr&) override;
  void messengerServiceDidAddBuddyFromGroupName(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&) override;
  void messengerServiceDidFailAddBuddyFromGroupNameError(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReceiveGroups(KMService&, const fnd::Array&) override;
  void messengerServiceDidFailReceiveGroups(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReceiveGroupInfoGroupName(KMService&, const fnd::Dict&, const std::string&) override;
  void messengerServiceDidFailReceiveGroupInfoError(KMService&, const std::string&, const fnd::ErrorPtr&) override;
  void messengerServiceDidCreateGroup(KMService&, const std::string&) override;
  void messengerServiceDidFailCreateGroupError(KMService&, const std::string&, const fnd::ErrorPtr&) override;
  void messengerServiceDidDeleteGroup(KMService&, const std::string&) override;
  void messengerServiceDidFailDeleteGroupError(KMService&, const std::string&, const fnd::ErrorPtr&) override;
  void messengerServiceDidRenameGroupTo(KMService&, const std::string&, const std::string&) override;
  void messengerServiceDidFailRenameGroupToError(KMService&, const std::string&, const std::string&, const fnd::ErrorPtr&) override;
  void messengerServiceDidAcceptBuddyAuthorization(KMService&, const KMIdentityPtr&) override;
  void messengerServiceDidFailAcceptBuddyAuthorizationError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) override;
  void messengerServiceDidDenyBuddyAuthorization(KMService&, const KMIdentityPtr&) override;
  void messengerServiceDidFailDenyBuddyAuthorizationError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) override;
  void messengerServiceDidAddToIgnoreList(KMService&, const KMIdentityPtr&) override;
  void messengerServiceDidFailAddToIgnoreListError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) override;
  void messengerServiceDidAddUsersToIgnoreList(KMService&, const KMIdentityList&) override;
  void messengerServiceDidFailAddUsersToIgnoreListError(KMService&, const KMIdentityList&, const fnd::ErrorPtr&) override;
  void messengerServiceDidDeleteFromIgnoreList(KMService&, const KMIdentityPtr&) override;
  void messengerServiceDidFailDeleteFromIgnoreListError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReceiveIgnoreList(KMService&, const KMIdentityList&) override;
  void messengerServiceDidFailReceiveIgnoreList(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReceivePreferences(KMService&, const fnd::Dict&) override;
  void messengerServiceDidFailReceivePreferences(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidSetPreferences(KMService&, const fnd::Dict&) override;
  void messengerServiceDidFailSetPreferences(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidReportSpamFrom(KMService&, const KMIdentityPtr&) override;
  void messengerServiceDidFailReportSpamFromError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) override;
  void messengerServiceDidRegisterForNotifications(KMService&, const fnd::Data&) override;
  void messengerServiceDidFailRegisterForNotifications(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidFailRequestStateTransfer(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidFailMpopActivate(KMService&, const fnd::ErrorPtr&) override;
  void messengerServiceDidFailSendFileTransferInvitationToIdentityFromSessionIdFilesError(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const fnd::Value&, const fnd::ErrorPtr&) override;
  void messengerServiceDidFailSendFileTransferResponseToIdentityFromSessionIdAcceptError(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, bool, const fnd::ErrorPtr&) override;
  void messengerServiceDidFailSendFileTransferToIdentityFromSessionIdFileNameError(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string&, const fnd::ErrorPtr&) override;
  void messengerServiceDidFailReceiveFileTransferFromIdentityToSessionIdFileNameTokenError(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string&, const std::string&, const fnd::ErrorPtr&) override;
  void messengerServiceDidFailCancelFileTransferToIdentityFromSessionIdError(KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const fnd::ErrorPtr&) override;
  void messengerServiceDidTimeoutOnFileTransferInit(KMService&, const std::string&) override;
  // clang-format on

 private:
  template <class... Args>
  void record(KMService& service, const char* name, const Args&... args) {
    Event event{name, {}, fnd::RunLoop::isMainThread(), service.queue().pending()};
    (event.args.push_back(toValue(args)), ...);
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    if (onEvent) onEvent(service, event);
  }

  static fnd::Value toValue(const std::string& s) { return s; }
  static fnd::Value toValue(bool b) { return b; }
  static fnd::Value toValue(long n) { return n; }
  static fnd::Value toValue(const fnd::Value& v) { return v; }
  static fnd::Value toValue(const fnd::Dict& d) { return d; }
  static fnd::Value toValue(const fnd::Dict* d) { return d ? fnd::Value(*d) : fnd::Value(); }
  static fnd::Value toValue(const fnd::Array& a) { return a; }
  static fnd::Value toValue(const fnd::Data& d) { return d; }
  template <class T>
  static fnd::Value toValue(const std::shared_ptr<T>& object) {
    return object ? fnd::Value(fnd::ObjectPtr(object)) : fnd::Value();
  }
  template <class T>
  static fnd::Value toValue(const std::vector<std::shared_ptr<T>>& list) {
    fnd::Array out;
    for (const auto& o : list) out.push_back(toValue(o));
    return out;
  }
  // Identity maps as a list of {"identity", "value"} maps, in order.
  template <class T>
  static fnd::Value toValue(const KMIdentityMap<T>& map) {
    fnd::Array out;
    for (const auto& [identity, value] : map) {
      fnd::Dict entry;
      entry.set("identity", toValue(identity));
      entry.set("value", toValue(value));
      out.emplace_back(std::move(entry));
    }
    return out;
  }

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::set<KMServiceCallback> unanswered_;
  bool answersNothing_ = false;
};

}  // namespace messaging_test
