// The backend's handling of the service callbacks that reach the model:
// buddy list, presence, own status, messages, buddy requests, group changes,
// ignore-list failures, server preferences and the unread sounds.
#include "messaging/vl_backend_im_korvi.h"
#include "text_helpers.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <typeinfo>
#include <utility>

#include "base/app_preferences.h"
#include "base/preference_keys.h"
#include "base/session_logger.h"
#include "fnd/bundle.h"
#include "fnd/thread.h"
#include "messaging/alert_presenter.h"
#include "messaging/km_service_keys.h"
#include "messaging/vl_backend_conversions.h"
#include "model/vl_chat.h"
#include "model/vl_connector.h"
#include "model/vl_contact_info.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_instant_message_authorization.h"

namespace messaging {
namespace {

using model::VLContactController;
using model::VLIdentityPtr;

constexpr const char* kFriendsGroup = "Friends";
constexpr const char* kDismiss = "OK";
constexpr long kUserDoesNotExist = 3;

VLContactController& contacts() { return *VLContactController::sharedController(); }

std::atomic<int> gContactListsInFlight{0};

void postContactNote(const char* name, const model::VLContactPtr& contact) {
  fnd::NotificationCenter::defaultCenter().post(name, nullptr, {}, contact);
}

}  // namespace

model::VLIdentityPtr VLBackendIMKorvi::smsSelf() const { return model::VLConnectorSMS::sharedConnector()->me(); }

void VLBackendIMKorvi::playSound(const char* name) {
  if (seams_.playSoundForEvent) seams_.playSoundForEvent(name);
}

// ---- contact list ----

int VLBackendIMKorvi::contactListsInFlight() { return gContactListsInFlight.load(); }

void VLBackendIMKorvi::messengerServiceDidReceiveContacts(KMService&, const fnd::Array& contacts) {
  handleContacts(contacts);
}

void VLBackendIMKorvi::handleContacts(const fnd::Array& list) {
  // What the thread uses is taken here, on the main thread, and held by the
  // thread itself, so it does not depend on the backend living on.
  auto controller = VLContactController::sharedController();
  auto inform = seams_.informOfIdentitiesAndDetails;
  // The list sets the buddies' presence on their identities and takes its
  // turn among the presence batches here, in the order the service's
  // replies came, so that a presence update that came after the list is
  // never overwritten by it.
  model::VLPresenceBatch batch = presenceBatchForContacts(list);
  const uint64_t turn = batch.empty() ? 0 : controller->takePresenceTurn();
  auto holder = std::make_shared<std::unique_ptr<fnd::Thread>>();
  auto started = std::make_shared<std::mutex>();
  std::unique_lock startLock(*started);
  ++gContactListsInFlight;
  *holder = fnd::Thread::start("contact list", [batch = std::move(batch), turn, controller, inform, holder,
                                                started]() mutable {
    { std::lock_guard wait(*started); }
    if (!batch.empty()) {
      controller->processPresenceAndGroupsForIdentitiesInTurn(batch, turn);
      if (inform) inform(batch);
    }
    --gContactListsInFlight;
    holder->reset();  // lets go on the thread itself: detached
  });
}

// ---- presence ----

void VLBackendIMKorvi::messengerServiceDidReceivePresenceUpdatesClientCapabilities(
    KMService&, const KMPresenceUpdates& presences, const KMClientCapabilityUpdates& bits) {
  model::VLPresenceBatch batch;
  batch.reserve(presences.size());
  for (const auto& [kmIdentity, presence] : presences) {
    auto identity = vlIdentityForKMIdentity(kmIdentity);
    if (!identity || !presence) continue;
    fnd::Dict details;
    if (const fnd::Value* capabilities = bits.empty() ? nullptr : bits.find(*kmIdentity))
      details.set(model::vlci_clientCapabilities, *capabilities);
    if (auto* im = dynamic_cast<model::VLIdentityIM*>(identity.get())) {
      im->setAvailability(vlAvailabilityForKMPresence(*presence));
      if (auto contact = contacts().contactWithIdentityCoalescedAllowCreate(identity, false, false)) {
        im->setFirstName(contact->firstName());
        im->setLastName(contact->lastName());
      }
      std::string display = presence->displayMessage();
      if (!display.empty()) im->setStatus(model::VLStatusMessage::initWithText(display));
    }
    batch.emplace_back(std::move(identity), std::move(details));
  }
  contacts().processPresenceAndGroupsForIdentities(std::move(batch));
}

void VLBackendIMKorvi::messengerServiceDidReceiveSelfPresenceUpdate(KMService&, const KMPresencePtr& presence) {
  if (!presence || !seams_.setSelfStatusMessagePresenceState) return;
  model::VLStatusMessagePtr status;
  if (!presence->message().empty()) status = model::VLStatusMessage::initWithText(presence->displayMessage());
  seams_.setSelfStatusMessagePresenceState(status, vlAvailabilityForKMPresence(*presence));
}

void VLBackendIMKorvi::messengerServiceDidReceiveVisibilityStateTypeEcho(KMService&, long state, long, bool) {
  constexpr long kInvisible = 2;
  if (state == kInvisible && seams_.setSelfStatusMessagePresenceState)
    seams_.setSelfStatusMessagePresenceState(nullptr, 6);
}

void VLBackendIMKorvi::messengerServiceDidReceiveTriggerMobileIdle(KMService&, long state) {
  if (state != 0 && seams_.markAllChatsAsRead) seams_.markAllChatsAsRead();
  if (seams_.setMute) seams_.setMute(state != 0);
}

// ---- messages ----

void VLBackendIMKorvi::messengerServiceDidReceiveMessages(KMService&, const KMMessageList& messages) {
  for (const KMMessagePtr& received : messages) {
    if (!received) continue;
    if (received->type() == kKMMessageSystem) {
      showAlert(Alert{fnd::localized("Message from Korvi!"), received->content(), {fnd::localized(kDismiss)}});
      continue;
    }
    auto message = vlMessageForKMMessage(received, smsSelf());
    if (!message || !message->sender() || message->sender()->rawID().empty()) continue;
    const VLIdentityPtr& sender = message->sender();
    const model::VLIdentity& sender_object = *sender;
    if (typeid(sender_object) == typeid(model::VLIdentityKIM)) {
      VLIdentityPtr party = message->isEcho() ? message->recipient() : sender;
      if (party && seams_.addInstantMessageForContactWithIdentity)
        seams_.addInstantMessageForContactWithIdentity(message, party);
      continue;
    }
    auto contact = contacts().coalescedContactWithIdentity(sender);
    if (!contact || !seams_.chatWithContact || !seams_.addInstantMessageToChatShouldArchiveAndNotify) continue;
    if (auto chat = seams_.chatWithContact(contact))
      seams_.addInstantMessageToChatShouldArchiveAndNotify(message, chat, true, true);
  }
  schedule_.resetPollingScheduleForActivityEvent();
}

// ---- buddy requests ----

void VLBackendIMKorvi::messengerServiceDidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage(
    KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& firstName,
    const std::string& lastName, const std::string& message) {
  auto requester = vlIdentityForKMIdentity(from);
  if (!requester || !seams_.addAuthorizationMessageForContactWithIdentity) return;
  auto request = model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(
      message, requester, vlIdentityForKMIdentity(to), firstName, lastName);
  seams_.addAuthorizationMessageForContactWithIdentity(request, requester);
}

void VLBackendIMKorvi::messengerServiceDidReceiveAddRequestResponseFromIdentityToIdentityIsEcho(
    KMService&, long response, const KMIdentityPtr& from, const KMIdentityPtr& to, bool isEcho) {
  if (isEcho) {
    auto answered = vlIdentityForKMIdentity(to);
    if (answered && seams_.removeAuthorizationMessageForContactWithIdentity)
      seams_.removeAuthorizationMessageForContactWithIdentity(answered);
    return;
  }
  auto requester = vlIdentityForKMIdentity(from);
  if (!requester || !to || to->uid().empty()) return;
  contacts().handleAddBuddyRequest(requester, model::VLIdentityKIM::identityWithIdentifier(to->uid()), fnd::Dict(),
                                   static_cast<int>(response), false);
}

void VLBackendIMKorvi::messengerServiceDidReceivePendingBuddyResponse(KMService&, const KMIdentityPtr& pending) {
  if (!pending || pending->uid().empty()) return;
  auto identity = model::VLIdentityKIM::identityWithIdentifier(pending->uid());
  VLContactController& controller = contacts();
  if (!controller.contactWithIdentityCoalescedAllowCreate(identity, false, false)) {
    const std::string& first = identity->firstName();
    const std::string& last = identity->lastName();
    fnd::Dict information;
    if (!first.empty()) information.set(model::vlci_firstName, first);
    if (!last.empty()) information.set(model::vlci_lastName, last);
    std::string display = !first.empty() && !last.empty() ? first + " " + last
                          : !first.empty()                ? first
                          : !last.empty()                 ? last
                                                          : identity->rawID();
    information.set(model::vlci_displayName, display);
    auto contactIdentity = model::VLIdentityContact::init();
    controller.addContactWithIdentityAndInformation(contactIdentity, information);
    controller.addIdentityForContactIdentity(identity, contactIdentity);
  }
  if (!controller.isIdentityInBuddyList(identity)) {
    std::set<std::string> groups = controller.messengerGroupNames();
    const std::string friends = fnd::localized(kFriendsGroup);
    std::string group = groups.empty() || groups.contains(friends) ? friends : *groups.begin();
    model::VLGroupController::korviMessengerGroup()->setMessengerGroupNamesForIdentity(std::vector<std::string>{group},
                                                                                       identity);
  }
  if (seams_.updateContactsTableForSearchString) seams_.updateContactsTableForSearchString();
}

// ---- groups and buddies ----

void VLBackendIMKorvi::messengerServiceDidReceiveBuddyMoves(KMService&, const fnd::Array& moves) {
  std::vector<fnd::Dict> converted;
  converted.reserve(moves.size());
  for (const fnd::Value& entry : moves) {
    const fnd::Dict* move = entry.asDict();
    if (!move) continue;
    auto identity = vlIdentityForKMIdentity(move->get(KMServiceBuddyMoveIdentifierKey).asObjectOf<KMIdentity>());
    if (!identity) continue;
    fnd::Dict moved;
    moved.set(KMServiceBuddyMoveIdentifierKey, identity);
    moved.set(KMServiceBuddyMoveFromGroupKey, move->get(KMServiceBuddyMoveFromGroupKey));
    moved.set(KMServiceBuddyMoveToGroupKey, move->get(KMServiceBuddyMoveToGroupKey));
    converted.push_back(std::move(moved));
  }
  contacts().moveBuddies(converted);
}

void VLBackendIMKorvi::messengerServiceDidReceiveRenameGroupNewGroupName(KMService&, const std::string& oldName,
                                                                         const std::string& newName) {
  contacts().renameGroupNewGroupName(oldName, newName);
}

void VLBackendIMKorvi::messengerServiceDidAddBuddyFromGroupName(KMService&, const KMIdentityPtr& buddy,
                                                                const KMIdentityPtr&, const std::string& group) {
  auto identity = vlIdentityForKMIdentity(buddy);
  if (!identity) return;
  // The new buddy's names, presence and groups come as a log-in's list
  // brings them (no notification tells them): shown now, and stored with
  // her presence, so that a resumed session lists her as this one does.
  requestWholeBuddyList();
  VLContactController& controller = contacts();
  auto existing = controller.contactWithIdentityCoalescedAllowCreate(identity, false, false);
  controller.setMessengerGroupNamesForIdentity(std::vector<std::string>{group}, identity);
  if (existing) {
    postContactNote(model::kVLContactDidChangeNotification, existing);
    return;
  }
  fnd::Dict information;
  information.set(model::vlci_displayName, identity->rawID());
  auto contactIdentity = model::VLIdentityContact::init();
  controller.addContactWithIdentityAndInformation(contactIdentity, information);
  controller.addIdentityForContactIdentity(identity, contactIdentity);
  postContactNote(model::kVLContactWasCreatedNotification, nullptr);
}

void VLBackendIMKorvi::messengerServiceDidFailAddBuddyFromGroupNameError(KMService&, const KMIdentityPtr& buddy,
                                                                         const KMIdentityPtr&, const std::string&,
                                                                         const fnd::ErrorPtr&) {
  auto identity = vlIdentityForKMIdentity(buddy);
  if (!identity) return;
  VLContactController& controller = contacts();
  auto contact = controller.contactWithIdentityCoalescedAllowCreate(identity, false, false);
  if (!contact) return;
  controller.setMessengerGroupNamesForIdentity(std::nullopt, identity);
  controller.removeContactWithIdentity(identity);
  postContactNote(model::kVLContactWasDeletedNotification, contact);
}

void VLBackendIMKorvi::deletedBuddy(const VLIdentityPtr& identity, const std::string& group) {
  VLContactController& controller = contacts();
  auto contact = controller.contactWithIdentityCoalescedAllowCreate(identity, false, false);
  if (!contact) return;
  std::set<std::string> names = controller.messengerGroupNamesForIdentity(identity);
  names.erase(group);
  if (!names.empty()) {
    // Storing the remaining names only adds memberships: the deleted one is
    // taken out of the buddy list by name, or the buddy would stay listed there.
    if (auto buddyList = std::dynamic_pointer_cast<model::VLGroupSmartKMsgr>(controller.messengerCache()))
      buddyList->deleteIdentityFromGroup(identity, group);
    controller.setMessengerGroupNamesForIdentity(std::vector<std::string>(names.begin(), names.end()), identity);
    return;
  }
  controller.removeContactWithIdentityAndSetAvailabilityUnknown(identity);
  postContactNote(model::kVLContactWasDeletedNotification, contact);
}

void VLBackendIMKorvi::messengerServiceDidDeleteBuddyFromGroupName(KMService&, const KMIdentityPtr& buddy,
                                                                   const std::string& group) {
  if (auto identity = vlIdentityForKMIdentity(buddy)) deletedBuddy(identity, group);
}

void VLBackendIMKorvi::messengerServiceDidFailDeleteBuddyFromGroupNameError(KMService&, const KMIdentityPtr& buddy,
                                                                            const std::string& group,
                                                                            const fnd::ErrorPtr& error) {
  // The service no longer knows the user: the buddy is gone all the same.
  if (!error || error->code() != kUserDoesNotExist) return;
  if (auto identity = vlIdentityForKMIdentity(buddy)) deletedBuddy(identity, group);
}

// ---- ignore list and preferences ----

void VLBackendIMKorvi::messengerServiceDidFailAddToIgnoreListError(KMService&, const KMIdentityPtr& identity,
                                                                   const fnd::ErrorPtr&) {
  showAlert(Alert{fnd::localized("Error"),
                  filled(fnd::localized("There was an error blocking %@. Please try again."),
                         identity ? identity->uid() : std::string()),
                  {fnd::localized(kDismiss)}});
}

void VLBackendIMKorvi::messengerServiceDidFailAddUsersToIgnoreListError(KMService&, const KMIdentityList&,
                                                                        const fnd::ErrorPtr&) {
  showAlert(Alert{fnd::localized("Error"),
                  fnd::localized("There was an error blocking some users. Please try again."),
                  {fnd::localized(kDismiss)}});
}

void VLBackendIMKorvi::messengerServiceDidReceivePreferences(KMService&, const fnd::Dict& preferences) {
  auto& prefs = *base::VLAppPreferences::sharedPreferences();
  const fnd::Value& displayImage = preferences.get(KMServicePreferenceDisplayImageKey);
  if (auto state = displayImage.asInteger()) {
    prefs.setDisplayImageState(static_cast<long>(*state));
  } else if (auto real = displayImage.asReal()) {
    prefs.setDisplayImageState(static_cast<long>(*real));
  }
  const fnd::Value& filter = preferences.get(KMServiceFilterIMNonBuddiesKey);
  if (auto flag = filter.asBool()) {
    prefs.setFilterNonBuddyIMs(*flag);
  } else if (auto number = filter.asInteger()) {
    prefs.setFilterNonBuddyIMs(*number != 0);
  }
}

void VLBackendIMKorvi::messengerServiceDidReceiveDisplayImageUpdates(KMService&, const KMDisplayImageUpdates& updates) {
  if (!seams_.resetDisplayImageForIdentities && !displayImages_) return;
  std::vector<KMIdentityPtr> identities;
  identities.reserve(updates.size());
  for (const auto& entry : updates) identities.push_back(entry.first);
  if (seams_.resetDisplayImageForIdentities) {
    seams_.resetDisplayImageForIdentities(identities);
  } else {
    displayImages_->resetDisplayImageForIdentities(identities);
  }
}

// ---- unread sounds ----

namespace {

// The conversation a count belongs to, across its chat objects: the person
// (a conversation that is only a restored add request is made anew at each
// sign-in), else the chat's ID.
std::string unreadCountKey(const model::VLChat& chat) {
  if (auto remote = chat.remoteIdentity()) return remote->identifier();
  return chat.uniqueID();
}

}  // namespace

int64_t VLBackendIMKorvi::heardUnreadCount(const model::VLChat& chat) const {
  if (auto heard = heardUnread_.find(unreadCountKey(chat)); heard != heardUnread_.end()) return heard->second.count;
  // Nothing heard yet this run: the count the last one saved, and an add
  // request restored from the archive, were received before.
  const fnd::Value saved = base::VLAppPreferences::sharedPreferences()->objectForUserKey(base::prefs::kUnreadMessageCounts);
  int64_t received = saved[chat.uniqueID()].toInteger(0);
  if (const auto& request = chat.authorizationRequest(); request && request->isArchived())
    received = std::max<int64_t>(received, 1);
  return received;
}

void VLBackendIMKorvi::unreadMessageAlert(const fnd::Notification& summary) {
  const fnd::Value& countValue = summary.userInfo.get("count");
  int32_t count = 0;
  if (auto whole = countValue.asInteger()) count = static_cast<int32_t>(*whole);
  const fnd::Array* chats = summary.userInfo.get("unreadChats").asArray();
  // The summary sounds when a conversation counts more unread messages than
  // it was heard with: a message arrived. Counts restored at a sign-in or a
  // start are the messages received before, and stay quiet.
  bool arrived = false;
  std::map<std::string, HeardUnread> heard;
  if (chats) {
    // A conversation left out was read, unless it is carried over a
    // sign-out and not yet listed again.
    for (const auto& [key, was] : heardUnread_)
      heard[key] = was.carried ? was : HeardUnread{.requestHeard = was.requestHeard};
    for (const fnd::Value& entry : *chats) {
      auto chat = entry.asObjectOf<model::VLChat>();
      if (!chat) continue;
      const int64_t unread = chat->numberOfUnreadMessages();
      const bool request = chat->authorizationRequest() != nullptr;
      int64_t known = heardUnreadCount(*chat);
      // An add request heard before a sign-out and sent again after it.
      if (auto was = heardUnread_.find(unreadCountKey(*chat));
          request && was != heardUnread_.end() && was->second.carried && was->second.requestHeard)
        known = std::max<int64_t>(known, was->second.count + 1);
      if (unread > known) arrived = true;
      heard[unreadCountKey(*chat)] = HeardUnread{unread, false, request};
    }
  }
  if (count > 0 && arrived) {
    int32_t buzzes = 0;
    for (const fnd::Value& entry : *chats) {
      auto chat = entry.asObjectOf<model::VLChat>();
      if (!chat || !chat->buzzPending()) continue;
      chat->setBuzzPending(false);
      ++buzzes;
    }
    if (buzzes == count) {
      playSound("buzz.aif");
    } else {
      if (buzzes > 0) playSound("buzz.aif");
      playSound("receive_message.aif");
    }
  }
  // A summary without conversations (the clearing at a sign-out) leaves what
  // was heard, carried to the next sign-in.
  if (chats) {
    heardUnread_ = std::move(heard);
  } else {
    for (auto& entry : heardUnread_) entry.second.carried = true;
  }
  unreadMessageCount_ = count;
}

}  // namespace messaging
