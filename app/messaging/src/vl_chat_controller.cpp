// The registry half of the chat controller: loading the archive, finding and
// creating chats, adding items, the unread summary and removal.
#include "messaging/vl_chat_controller.h"

#include <algorithm>

#include "base/app_preferences.h"
#include "base/core_data_manager.h"
#include "base/mistrel_model.h"
#include "base/preference_keys.h"
#include "fnd/run_loop.h"
#include "messaging/vl_backend_file_transfers.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "model/vl_connector.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity_im_networks.h"

namespace messaging {

using model::VLChat;
using model::VLChatPtr;
using model::VLContactPtr;
using model::VLIdentityPtr;
using model::VLInstantMessagePtr;

namespace {

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

struct SharedSlot {
  std::shared_ptr<VLChatController> controller;
  std::optional<VLChatControllerSeams> seams;
  VLChatScreens* screens = nullptr;
};

SharedSlot& sharedChatController() {
  static SharedSlot slot;
  return slot;
}

// Same participants, in any order.
bool sameParticipants(const std::vector<VLContactPtr>& a, const std::vector<VLContactPtr>& b) {
  if (a.size() != b.size()) return false;
  for (const VLContactPtr& x : b) {
    bool held = false;
    for (const VLContactPtr& y : a) held = held || (x && y && (x == y || y->isEqual(*x)));
    if (!held) return false;
  }
  return true;
}

bool holds(const std::vector<VLChatPtr>& list, const VLChatPtr& chat) {
  return std::find(list.begin(), list.end(), chat) != list.end();
}

}  // namespace

VLChatControllerSeams VLChatController::defaultSeams() {
  VLChatControllerSeams seams;
  seams.archive = [] { return model::VLDataCacheContacts::defaultCache(); };
  seams.contactWithIdentity = [](const VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->contactWithIdentity(identity);
  };
  seams.coalescedContactWithIdentity = [](const VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->coalescedContactWithIdentity(identity);
  };
  seams.smsMe = []() -> VLIdentityPtr { return model::VLConnectorSMS::sharedConnector()->me(); };
  seams.encodeJPEG = [](const ui::Image& image, double quality) { return image.encodeJPEG(quality); };
  seams.userName = []() -> std::optional<std::string> {
    const std::string name = VLCredentialManagerKorvi::defaultManager()->userName();
    return name.empty() ? std::nullopt : std::optional<std::string>(name);
  };
  return seams;
}

std::shared_ptr<VLChatController> VLChatController::create(VLChatControllerSeams seams, VLChatScreens* screens) {
  auto controller = std::make_shared<VLChatController>(std::move(seams), screens);
  VLChat::setController(controller);
  return controller;
}

std::shared_ptr<VLChatController> VLChatController::sharedController() {
  std::lock_guard lock(sharedMutex());
  SharedSlot& slot = sharedChatController();
  if (!slot.controller) slot.controller = create(slot.seams ? *slot.seams : defaultSeams(), slot.screens);
  return slot.controller;
}

void VLChatController::setSharedSeams(VLChatControllerSeams seams, VLChatScreens* screens) {
  std::lock_guard lock(sharedMutex());
  sharedChatController().seams = std::move(seams);
  sharedChatController().screens = screens;
  sharedChatController().controller.reset();
}

void VLChatController::resetShared() {
  std::shared_ptr<VLChatController> controller;
  {
    std::lock_guard lock(sharedMutex());
    controller = sharedChatController().controller;
  }
  if (controller) controller->reset();
}

VLChatController::VLChatController(VLChatControllerSeams seams, VLChatScreens* screens)
    : seams_(std::move(seams)), screens_(screens) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  completionObserver_ = fnd::ObserverHandle(
      center, center.addObserver(model::kVLInstantMessageDocumentProgressCompletionNotification, nullptr,
                                 [this](const fnd::Notification& n) { fileTransferCompleted(n); }));
}

VLChatController::~VLChatController() {
  if (tabletTimer_) tabletTimer_->invalidate();
}

void VLChatController::reset() {
  chats_.reset();
  base::VLCoreDataManager::sharedRemoveAllAddRequests();
}

// ---- lists ----

std::vector<VLChatPtr>& VLChatController::loadedChats() {
  if (!chats_) loadArchive();
  return *chats_;
}

const std::vector<VLChatPtr>& VLChatController::chats() { return loadedChats(); }

void VLChatController::setChats(std::vector<VLChatPtr> list) { chats_ = std::move(list); }

uint64_t VLChatController::addListObserver(ListObserver observer) {
  listObservers_[++nextObserver_] = std::make_shared<const ListObserver>(std::move(observer));
  return nextObserver_;
}

void VLChatController::removeListObserver(uint64_t token) { listObservers_.erase(token); }

void VLChatController::announce(const std::string& key, bool willChange) {
  // The observers there were when the announcement began, in the order they
  // came; one removed by an earlier one's call is not told. Each is held
  // while it runs, as it may remove itself.
  const uint64_t last = nextObserver_;
  for (auto it = listObservers_.begin(); it != listObservers_.end() && it->first <= last;) {
    const uint64_t token = it->first;
    std::shared_ptr<const ListObserver> observer = it->second;
    (*observer)(key, willChange);
    it = listObservers_.upper_bound(token);
  }
}

model::VLContactPtr VLChatController::contactFor(const VLIdentityPtr& identity) const {
  if (!identity || !seams_.contactWithIdentity) return nullptr;
  return seams_.contactWithIdentity(identity);
}

// ---- loading ----

void VLChatController::loadArchive() {
  chats_.emplace();
  std::vector<VLChatPtr> kept;
  std::vector<std::string> dropped;
  if (auto store = archive()) {
    const auto user = seams_.userName ? seams_.userName() : std::nullopt;
    const VLIdentityPtr defaultLocal = user ? model::VLIdentityKIM::identityWithIdentifier(*user) : nullptr;
    const fnd::Value counts = base::VLAppPreferences::sharedPreferences()->objectForUserKey(base::prefs::kUnreadMessageCounts);
    std::vector<std::string> seen;
    for (const model::VLArchivedChat& record : store->archivedChatsWithDefaultLocalID(defaultLocal)) {
      // A chat stored with two participant identities comes back twice: one chat.
      if (std::find(seen.begin(), seen.end(), record.chatID) != seen.end()) continue;
      seen.push_back(record.chatID);
      if (!record.lastMessage || record.lastMessage->empty()) {
        dropped.push_back(record.chatID);
        continue;
      }
      std::vector<VLContactPtr> participants;
      if (VLContactPtr contact = contactFor(record.participantID)) participants.push_back(std::move(contact));
      VLChatPtr chat = VLChat::chatWithUniqueIDLocalIdentityAndParticipants(record.chatID, record.localID, participants);
      auto placeholder = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(*record.lastMessage, nullptr,
                                                                                          nullptr, true);
      placeholder->setDate(record.lastMessageDate.value_or(fnd::Date{}));
      chat->mutableInstantMessages().push_back(nullptr);
      chat->setLastIncomingMessage(placeholder);
      const int64_t count = counts[record.chatID].toInteger(0);
      chat->setNumberOfUnreadMessages(count > 0 ? static_cast<uint32_t>(std::min<int64_t>(count, UINT32_MAX)) : 0);
      kept.push_back(std::move(chat));
    }
    for (const std::string& id : dropped) store->deleteChatWithID(id);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const VLChatPtr& a, const VLChatPtr& b) {
    return a->lastIncomingMessage()->date().secondsSince2001 > b->lastIncomingMessage()->date().secondsSince2001;
  });
  chats_ = std::move(kept);
  emptyChats_.clear();
  restorePendingFileOffers();
  restoreReceivedFiles();
  loadArchivedAddRequests();
}

void VLChatController::loadArchivedAddRequests() {
  auto records = base::VLCoreDataManager::sharedManager().allAddRequests();
  if (!records) return;
  const std::vector<VLChatPtr> restored = chats_ ? *chats_ : std::vector<VLChatPtr>{};
  auto text = [](const objstore::ManagedObjectPtr& record, const char* key) {
    const auto& value = record->value(key);
    const std::string* s = std::get_if<std::string>(&value);
    return s ? *s : std::string();
  };
  bool counted = false;
  for (const auto& record : *records) {
    const std::string remote = text(record, base::mistrel::kRemoteIdentity);
    auto sender = model::VLIdentityIM::identityWithRawIdentifier(remote);
    auto recipient = model::VLIdentityIM::identityWithRawIdentifier(text(record, base::mistrel::kLocalIdentity));
    if (!sender) continue;
    auto request = model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(
        text(record, base::mistrel::kMessage), sender, recipient, text(record, base::mistrel::kFirstName),
        text(record, base::mistrel::kLastName));
    const auto& stamp = record->value(base::mistrel::kTimestamp);
    if (const double* seconds = std::get_if<double>(&stamp)) request->setDate(fnd::Date{*seconds});
    request->setArchived(true);
    auto requester = model::VLIdentityIM::identityWithRawIdentifier(remote);
    addAuthorizationMessageForContactWithIdentity(request, requester);
    // A restored chat's saved count already holds its request. A chat that
    // held nothing but the request was not kept in the archive, so its count
    // was lost with it: the waiting request is its one unread item.
    VLChatPtr chat = chatWithIdentity(requester);
    // One seen in its conversation before stays read.
    if (chat && chat->authorizationRequest() == request && !holds(restored, chat) && !chat->delegate() &&
        chat->numberOfUnreadMessages() == 0 && !wasAddRequestSeen(*request)) {
      chat->setNumberOfUnreadMessages(1);
      counted = true;
    }
  }
  // The summary went out as each request was added, before its count.
  if (counted) updateUnreadMessageCount();
}

void VLChatController::willLoadViewForChat(const VLChatPtr& chat) {
  if (!chat) return;
  auto& list = chat->mutableInstantMessages();
  if (!list.empty() && list.front() == nullptr) {
    list.clear();
    auto archived = archivedInstantMessagesForChatSinceDateWithMax(chat, std::nullopt, kVLChatArchiveLoadCount);
    for (auto it = archived.rbegin(); it != archived.rend(); ++it) {
      const VLInstantMessagePtr& message = *it;
      bool live = false;
      for (const auto& transfer : fileTransfers_) {
        const bool sameSender = (!transfer->sender() && !message->sender()) ||
                                (transfer->sender() && message->sender() && transfer->sender()->isEqual(*message->sender()));
        if (transfer->date() == message->date() && transfer->text() == message->text() && sameSender) {
          // A photo received in an earlier run gets its picture from its
          // kept file, decoded away from the window's thread: the
          // conversation opens with its placeholders.
          if (auto photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(transfer);
              photo && !photo->image() && photo->path()) {
            VLBackendFileTransfers::loadPhotoFromPath(photo, *photo->path());
          }
          addInstantMessageToChatShouldArchiveAndNotifyCheckDuplicate(transfer, chat, false, false, true);
          live = true;
        }
      }
      if (!live) addInstantMessageToChatShouldArchiveAndNotifyCheckDuplicate(message, chat, false, false, false);
    }
  }
  if (!chat->localIdentity() && seams_.meForIdentity) {
    if (VLIdentityPtr me = seams_.meForIdentity(chat->remoteIdentity())) chat->updateLocalIdentityTo(me);
  }
}

// ---- finding and creating ----

VLChatPtr VLChatController::findChatWithParticipants(const std::vector<VLContactPtr>& contacts) {
  // The very contact objects first: a lookup for a contact the registry has
  // seen before is answered without comparing every chat's contacts, which
  // reads their identity sets. An empty chat wins over a chat with messages.
  auto samePointers = [&contacts](const VLChatPtr& chat) {
    const auto& held = chat->participants();
    if (held.size() != contacts.size()) return false;
    for (const VLContactPtr& c : contacts) {
      if (std::find(held.begin(), held.end(), c) == held.end()) return false;
    }
    return true;
  };
  auto& list = loadedChats();
  for (const auto* group : {&emptyChats_, &list}) {
    for (const VLChatPtr& chat : *group) {
      if (samePointers(chat)) return chat;
    }
    for (const VLChatPtr& chat : *group) {
      if (sameParticipants(chat->participants(), contacts)) return chat;
    }
  }
  return nullptr;
}

VLChatPtr VLChatController::chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
    const VLIdentityPtr& localIdentity, const std::vector<VLContactPtr>& contacts, bool create, bool display,
    bool pictureMode, bool animation, bool smsMode) {
  VLChatPtr found = findChatWithParticipants(contacts);
  if (found && localIdentity) found->setLocalIdentity(localIdentity);
  bool created = false;
  if (!found && create && !contacts.empty()) {
    VLIdentityPtr local = localIdentity;
    if (!local) {
      announce("emptyChats", true);
      // On the tablet at most one conversation waits without messages.
      if (isTablet()) emptyChats_.clear();
      announce("emptyChats", false);
      auto accounts = contacts.front()->IMAccounts();
      if (!accounts.empty()) local = seams_.meForIdentity ? seams_.meForIdentity(accounts.front()) : nullptr;
      else local = seams_.messengerMe ? seams_.messengerMe() : nullptr;
    }
    found = VLChat::chatAsIdentityWithParticipants(local, contacts);
    announce("emptyChats", true);
    emptyChats_.push_back(found);
    announce("emptyChats", false);
    archiveChatAsActive(found, true);
    created = true;
  }
  if (found && display) {
    found->setUsingSMSMode(smsMode);
    bringChatToFrontUsingModeAnimated(found, pictureMode ? kVLChatScreenModePicture : kVLChatScreenModeNormal,
                                      animation);
    if (created && isTablet()) scheduleOrRearrangeChatViews();
  }
  return found;
}

VLChatPtr VLChatController::chatAsIdentityWithParticipantsShouldCreateShouldDisplayShowAnimation(
    const VLIdentityPtr& localIdentity, const std::vector<VLIdentityPtr>& identities, bool create, bool display,
    bool animation) {
  std::vector<VLContactPtr> contacts;
  for (const VLIdentityPtr& identity : identities) {
    if (VLContactPtr contact = contactFor(identity)) contacts.push_back(std::move(contact));
  }
  return chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
      localIdentity, contacts, create, display, false, animation, false);
}

VLChatPtr VLChatController::chatAsIdentityWithRemoteIdentity(const VLIdentityPtr& localIdentity,
                                                             const VLIdentityPtr& remote) {
  VLContactPtr contact = contactFor(remote);
  if (!contact) return nullptr;
  return chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
      localIdentity, {contact}, true, false, false, false, false);
}

VLChatPtr VLChatController::chatAsIdentityWithContact(const VLIdentityPtr& localIdentity, const VLContactPtr& contact) {
  if (!contact) return nullptr;
  return chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
      localIdentity, {contact}, true, false, false, false, false);
}

std::vector<VLChatPtr> VLChatController::chatsWithSomethingOtherThanAddBuddy() {
  std::vector<VLChatPtr> out;
  chatsWithSomethingOtherThanAddBuddy(out);
  return out;
}

void VLChatController::chatsWithSomethingOtherThanAddBuddy(std::vector<VLChatPtr>& out) {
  // Loading the archive announces the restored add requests, and an
  // observer reads these lists again: it is loaded before the lock is taken.
  const std::vector<VLChatPtr>& list = loadedChats();
  std::lock_guard lock(snapshotMutex_);
  size_t n = 0;
  for (const VLChatPtr& chat : list) {
    if (chat->instantMessages().empty()) continue;
    if (n == out.size()) out.push_back(chat);
    else if (out[n] != chat) out[n] = chat;
    ++n;
  }
  out.resize(n);
}

std::vector<VLChatPtr> VLChatController::addBuddyRequestChats() {
  const std::vector<VLChatPtr>& list = loadedChats();  // outside the lock, as above
  std::lock_guard lock(snapshotMutex_);
  std::vector<VLChatPtr> out;
  for (const VLChatPtr& chat : list) {
    if (chat->authorizationRequest()) out.push_back(chat);
  }
  return out;
}

// ---- adding and removing ----

void VLChatController::addInstantMessageToChatShouldArchiveAndNotifyCheckDuplicate(const VLInstantMessagePtr& message,
                                                                                   const VLChatPtr& chat, bool archive,
                                                                                   bool notify, bool checkDuplicate) {
  if (!message || !chat) return;
  interrogateInstantMessageForParsedContent(message);
  if (checkDuplicate && isDuplicateMessage(message)) return;
  chat->addInstantMessage(message, notify);
  if (notify) moveChatToFront(chat, message);
  if (archive) archiveInstantMessageForChat(message, chat);
}

void VLChatController::addInstantMessageForContactWithIdentityAndNotify(const VLInstantMessagePtr& message,
                                                                        const VLIdentityPtr& contactIdentity,
                                                                        bool notify) {
  if (!message) return;
  const VLIdentityPtr local = (message->isEcho() || message->isLocal()) ? message->sender() : message->recipient();
  VLChatPtr chat = chatAsIdentityWithRemoteIdentity(local, contactIdentity);
  addInstantMessageToChatShouldArchiveAndNotifyCheckDuplicate(message, chat, true, notify, true);
}

void VLChatController::removeInstantMessageToChatShouldArchiveAndNotify(const VLInstantMessagePtr& message,
                                                                        const VLChatPtr& chat, bool archive, bool) {
  if (!message || !chat) return;
  interrogateInstantMessageForParsedContent(message);
  chat->removeInstantMessageAndNotify(message, true);
  if (archive) rearchiveInstantMessageForChat(message, chat);
}

void VLChatController::rearchiveInstantMessageForChat(const VLInstantMessagePtr& message, const VLChatPtr& chat) {
  // The item's line is rewritten where it stands, once: the conversation
  // restored in the next run shows it where it stood, not after the lines
  // that came while it was transferred.
  if (auto store = archive(); store && message && chat) store->rearchiveInstantMessageForChatID(message, chat->uniqueID());
}

bool VLChatController::isDuplicateMessage(const VLInstantMessagePtr& message) {
  if (!message || message->isLocal()) return false;
  if (!message->messageId() || message->messageId()->empty()) return false;
  auto store = archive();
  return store && store->doesMessageExist(message);
}

void VLChatController::moveChatToFront(const VLChatPtr& chat, const VLInstantMessagePtr& message) {
  auto& list = loadedChats();
  announce("chats", true);
  if (holds(emptyChats_, chat)) {
    announce("emptyChats", true);
    std::erase(emptyChats_, chat);
    announce("emptyChats", false);
  } else {
    std::erase(list, chat);
  }
  list.insert(list.begin(), chat);
  movedToFront_ = chat;
  announce("chats", false);
  movedToFront_.reset();
  if (isTablet()) scheduleOrRearrangeChatViews();
  updateUnreadMessageCountWithInstantMessage(message);
}

void VLChatController::addAuthorizationMessageForContactWithIdentity(
    const model::VLInstantMessageAuthorizationPtr& request, const VLIdentityPtr& identity) {
  VLChatPtr chat = chatWithIdentity(identity);
  if (!chat) return;
  chat->setAuthorizationRequest(request);
  if (chat->authorizationRequest()) moveChatToFront(chat, chat->authorizationRequest());
}

namespace {

constexpr size_t kMaxSeenAddRequests = 50;

fnd::Dict seenRecord(const model::VLInstantMessageAuthorization& request) {
  fnd::Dict record;
  record.set("sender", request.sender() ? request.sender()->identifier() : std::string());
  record.set("text", request.text());
  return record;
}

}  // namespace

void VLChatController::rememberSeenAddRequest(const model::VLInstantMessageAuthorization& request) {
  if (wasAddRequestSeen(request)) return;
  auto prefs = base::VLAppPreferences::sharedPreferences();
  const fnd::Value saved = prefs->objectForUserKey(base::prefs::kSeenAddRequests);
  fnd::Array seen;
  if (const fnd::Array* held = saved.asArray()) seen = *held;
  seen.emplace_back(seenRecord(request));
  if (seen.size() > kMaxSeenAddRequests) seen.erase(seen.begin(), seen.end() - kMaxSeenAddRequests);
  prefs->setObjectForUserKey(fnd::Value(std::move(seen)), base::prefs::kSeenAddRequests);
}

bool VLChatController::wasAddRequestSeen(const model::VLInstantMessageAuthorization& request) const {
  const fnd::Value saved = base::VLAppPreferences::sharedPreferences()->objectForUserKey(base::prefs::kSeenAddRequests);
  const fnd::Array* seen = saved.asArray();
  if (!seen) return false;
  const fnd::Dict wanted = seenRecord(request);
  for (const fnd::Value& record : *seen) {
    const std::string* sender = record["sender"].asString();
    const std::string* text = record["text"].asString();
    if (sender && text && *sender == *wanted.get("sender").asString() && *text == *wanted.get("text").asString())
      return true;
  }
  return false;
}

void VLChatController::forgetSeenAddRequestsFrom(const VLIdentityPtr& sender) {
  if (!sender) return;
  auto prefs = base::VLAppPreferences::sharedPreferences();
  const fnd::Value saved = prefs->objectForUserKey(base::prefs::kSeenAddRequests);
  const fnd::Array* held = saved.asArray();
  if (!held) return;
  fnd::Array kept;
  for (const fnd::Value& record : *held) {
    const std::string* from = record["sender"].asString();
    if (!from || *from != sender->identifier()) kept.push_back(record);
  }
  if (kept.size() == held->size()) return;
  prefs->setObjectForUserKey(kept.empty() ? fnd::Value() : fnd::Value(std::move(kept)), base::prefs::kSeenAddRequests);
}

void VLChatController::removeAuthorizationMessageForContactWithIdentity(const VLIdentityPtr& identity) {
  forgetSeenAddRequestsFrom(identity);
  VLChatPtr chat = chatWithIdentity(identity);
  if (!chat) return;
  announce("chats", true);
  chat->clearCachedAuthorizationRequest();
  chat->setAuthorizationRequest(nullptr);
  announce("chats", false);
  updateUnreadMessageCount();
}

void VLChatController::removeAuthorizationMessageWithStatusForContactWithIdentity(
    const model::VLInstantMessageAuthorizationPtr& request, int32_t status, const VLIdentityPtr& identity) {
  forgetSeenAddRequestsFrom(identity);
  VLChatPtr chat = chatWithIdentity(identity);
  if (!chat || !request) return;
  chat->removeAuthorizationRequestWithStatus(request, status);
  if (chat->numberOfUnreadMessages() > 0) chat->setNumberOfUnreadMessages(chat->numberOfUnreadMessages() - 1);
  deleteArchivedInstantMessageForChat(request, chat);
  std::string text = status == 1 ? "Add Request Accepted" : status == 2 ? "Add Request Denied" : "";
  auto answer = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(text, request->sender(),
                                                                                 request->recipient(), request->isLocal());
  addInstantMessageToChatShouldArchiveAndNotifyCheckDuplicate(answer, chat, true, true, true);
  std::erase(chat->mutableInstantMessages(), VLInstantMessagePtr(request));
  updateUnreadMessageCount();
}

void VLChatController::clearAllAddRequests() { base::VLCoreDataManager::sharedManager().removeAllAddRequests(); }

// ---- archive ----

void VLChatController::archiveInstantMessageForChat(const VLInstantMessagePtr& message, const VLChatPtr& chat) {
  if (auto store = archive(); store && message && chat) store->archiveInstantMessageForChatID(message, chat->uniqueID());
}

std::vector<VLInstantMessagePtr> VLChatController::archivedInstantMessagesForChatSinceDateWithMax(
    const VLChatPtr& chat, std::optional<fnd::Date>, int max) {
  auto store = archive();
  if (!store || !chat) return {};
  return store->archivedInstantMessagesForChatIDSinceDateMaxCountAscending(chat->uniqueID(), std::nullopt, max, false);
}

void VLChatController::deleteArchivedInstantMessageForChat(const VLInstantMessagePtr& message, const VLChatPtr& chat) {
  if (auto store = archive(); store && message && chat) store->deleteInstantMessageForChatID(message, chat->uniqueID());
}

void VLChatController::deleteAllArchivedChats() {
  if (auto store = archive()) store->deleteAllChats();
}

void VLChatController::deleteArchivedChat(const VLChatPtr& chat) {
  if (auto store = archive(); store && chat) store->deleteChatWithID(chat->uniqueID());
}

void VLChatController::deleteAllMessagesForArchivedChat(const VLChatPtr& chat) {
  if (auto store = archive(); store && chat) store->deleteAllMessagesForChatWithID(chat->uniqueID());
}

void VLChatController::markAllArchivedChatsAsInactive() {
  if (auto store = archive()) store->markAllChatsInactive();
}

void VLChatController::markChatInactive(const VLChatPtr& chat) {
  if (auto store = archive(); store && chat) store->updateChatWithIDAsActive(chat->uniqueID(), false);
}

void VLChatController::archiveChatAsActive(const VLChatPtr& chat, bool active) {
  auto store = archive();
  if (!store || !chat) return;
  std::vector<VLIdentityPtr> participants;
  for (const VLContactPtr& contact : chat->participants()) {
    auto accounts = contact->IMAccounts();
    if (!accounts.empty()) {
      participants.push_back(accounts.front());
    } else if (auto numbers = contact->phoneNumbers(); !numbers.empty()) {
      participants.push_back(numbers.front());
    }
  }
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity(chat->uniqueID(), active, participants,
                                                                chat->localIdentity());
}

// ---- unread counts ----

void VLChatController::updateUnreadMessageCountWithInstantMessage(const VLInstantMessagePtr& message) {
  // Arrivals come in bursts and each one asks for a summary: the summary is
  // read from the chats once, when the queue delivers it, rather than on
  // every arrival (a list of every unread chat each time).
  std::weak_ptr<VLChatController> weak = weak_from_this();
  auto& queue = fnd::NotificationQueue::forLoop(fnd::RunLoop::main());
  if (weak.expired()) {  // not yet (or no longer) held by a pointer: read now
    queue.enqueueWhenIdle(
        fnd::Notification{kVLChatUnreadMessageSummaryNotification, this, nullptr, unreadSummary(message)}, true);
    return;
  }
  queue.enqueueWhenIdle(
      std::string(kVLChatUnreadMessageSummaryNotification), this,
      [weak, message]() -> std::optional<fnd::Notification> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return fnd::Notification{kVLChatUnreadMessageSummaryNotification, self.get(), nullptr,
                                 self->unreadSummary(message)};
      });
}

fnd::Dict VLChatController::unreadSummary(const VLInstantMessagePtr& message) {
  uint64_t sum = 0;
  int64_t addRequests = 0;
  fnd::Array unread;
  VLChatPtr only;
  for (const VLChatPtr& chat : loadedChats()) {
    if (chat->numberOfUnreadMessages() == 0) continue;
    sum += chat->numberOfUnreadMessages();
    unread.emplace_back(chat);
    only = chat;
    if (chat->authorizationRequest()) ++addRequests;
  }
  fnd::Dict info;
  info.set(kUnreadSummaryCount, static_cast<int64_t>(sum));
  info.set(kUnreadSummaryAddRequestCount, addRequests);
  info.set(kUnreadSummaryUnreadChats, unread);
  if (unread.size() == 1 && sum != 0) {
    info.set(kUnreadSummaryChat, only);
    if (message) info.set(kUnreadSummaryIM, message);
  }
  return info;
}

void VLChatController::clearUnreadCount() {
  fnd::NotificationCenter::defaultCenter().post(kVLChatUnreadMessageSummaryNotification, this,
                                                fnd::Dict{{kUnreadSummaryCount, int64_t{0}}});
}

void VLChatController::markAllChatsAsRead() {
  for (const VLChatPtr& chat : loadedChats()) chat->setNumberOfUnreadMessages(0);
  updateUnreadMessageCount();
}

void VLChatController::saveUnreadMessageCounts() {
  // Chats never loaded have not changed since their counts were saved.
  if (!chats_) return;
  fnd::Dict counts;
  for (const VLChatPtr& chat : loadedChats()) {
    if (chat->numberOfUnreadMessages() != 0) {
      counts.set(chat->uniqueID(), static_cast<int64_t>(chat->numberOfUnreadMessages()));
    }
  }
  auto prefs = base::VLAppPreferences::sharedPreferences();
  prefs->setObjectForUserKey(counts.empty() ? fnd::Value() : fnd::Value(std::move(counts)), base::prefs::kUnreadMessageCounts);
}

// ---- removal ----

void VLChatController::removeAllChats() {
  deleteAllArchivedChats();
  // Nothing links to the files received in them any more.
  removeReceivedFilesWhere([](const fnd::Value&) { return true; });
  announce("chats", true);
  loadedChats().clear();
  announce("chats", false);
  updateUnreadMessageCount();
}

void VLChatController::removeChat(const VLChatPtr& chat) {
  if (!chat) return;
  markChatInactive(chat);
  announce("chats", true);
  std::erase(loadedChats(), chat);
  announce("chats", false);
  updateUnreadMessageCount();
}

void VLChatController::deleteAllMessagesForChat(const VLChatPtr& chat) {
  if (!chat) return;
  chat->clearAllMessages();
  chat->setLastIncomingMessage(nullptr);
  deleteAllMessagesForArchivedChat(chat);
  // The files received in it go with its lines: nothing links to them now.
  removeReceivedFilesOfChat(*chat);
}

}  // namespace messaging
