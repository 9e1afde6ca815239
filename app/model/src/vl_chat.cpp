// Conversations: identifiers, unread rules, buzz, add requests, identities.
#include "model/vl_chat.h"

#include "model/kp_add_request.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <typeinfo>

#include "fnd/clock.h"
#include "fnd/notification.h"
#include "base/core_data_manager.h"
#include "base/mistrel_model.h"
#include "model/vl_identity_im.h"

namespace model {

namespace {

std::mutex& controllerMutex() {
  static std::mutex m;
  return m;
}

std::weak_ptr<VLChat::Controller>& controllerSlot() {
  static std::weak_ptr<VLChat::Controller> slot;
  return slot;
}

// Two messaging accounts' identities that read the same everywhere: of one
// class, with the same ids (exactly, not only equal ignoring case), label,
// mark, names, availability and status.
bool interchangeable(const VLIdentityPtr& held, const VLIdentityPtr& arriving) {
  if (!held || !arriving || held == arriving) return false;
  const VLIdentity& a = *held;
  const VLIdentity& b = *arriving;
  if (typeid(a) != typeid(b)) return false;
  auto* imA = dynamic_cast<const VLIdentityIM*>(&a);
  auto* imB = dynamic_cast<const VLIdentityIM*>(&b);
  if (!imA || !imB) return false;
  return a.identifier() == b.identifier() && a.rawID() == b.rawID() && a.label() == b.label() &&
         a.isFavorite() == b.isFavorite() && imA->networkSpecifier() == imB->networkSpecifier() &&
         imA->firstName() == imB->firstName() && imA->lastName() == imB->lastName() &&
         imA->availability() == imB->availability() && imA->status() == imB->status();
}

// A conversation's messages mostly come from and go to the same accounts:
// an arriving message whose sender or recipient reads as the previous
// message's takes that identity, so a long conversation holds one identity
// per account instead of one per message.
void shareIdentitiesWith(const VLInstantMessagePtr& previous, VLInstantMessage& message) {
  if (!previous) return;
  if (interchangeable(previous->sender(), message.sender())) message.setSender(previous->sender());
  if (interchangeable(previous->recipient(), message.recipient())) message.setRecipient(previous->recipient());
}

std::shared_ptr<VLChat::Controller> currentController() {
  std::lock_guard lock(controllerMutex());
  return controllerSlot().lock();
}

// "yyyy-MM-dd HH:mm:ss.A" in local time, A being the milliseconds of the day.
std::string uniqueIDTime() {
  // Whole milliseconds first: splitting the seconds' fraction would lose a
  // millisecond to rounding.
  auto totalMs = static_cast<long long>(std::floor(fnd::Clock::secondsSince1970() * 1000.0 + 0.5));
  long long wholeSeconds = totalMs >= 0 ? totalMs / 1000 : (totalMs - 999) / 1000;
  auto seconds = static_cast<time_t>(wholeSeconds);
  auto millis = static_cast<long>(totalMs - wholeSeconds * 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  long ofDay = ((tm.tm_hour * 60L + tm.tm_min) * 60L + tm.tm_sec) * 1000L + millis;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%ld", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ofDay);
  return text;
}

std::vector<VLContactPtr> withoutDuplicates(std::vector<VLContactPtr> contacts) {
  std::vector<VLContactPtr> out;
  for (auto& contact : contacts) {
    if (!contact) continue;
    bool held = false;
    for (const auto& kept : out) held = held || kept->isEqual(*contact);
    if (!held) out.push_back(std::move(contact));
  }
  return out;
}

std::string identifierOf(const VLIdentityPtr& identity) { return identity ? identity->identifier() : std::string(); }

// The add-request store of the signed-in user.
void storeAddRequest(const VLInstantMessageAuthorization& request) {
  KPAddRequest::addRequestFromIdentityToIdentityMessageTimestampFirstNameLastName(
      identifierOf(request.sender()), identifierOf(request.recipient()), request.text(), request.date(),
      request.firstName(), request.lastName());
}

}  // namespace

void VLChat::setController(std::weak_ptr<Controller> controller) {
  std::lock_guard lock(controllerMutex());
  controllerSlot() = std::move(controller);
}

VLChat::VLChat(Key, std::string uniqueID, VLIdentityPtr localIdentity, std::vector<VLContactPtr> participants)
    : uniqueID_(std::move(uniqueID)),
      localIdentity_(std::move(localIdentity)),
      participants_(withoutDuplicates(std::move(participants))) {}

std::shared_ptr<VLChat> VLChat::chatAsIdentityWithParticipants(VLIdentityPtr localIdentity,
                                                               std::vector<VLContactPtr> participants) {
  participants = withoutDuplicates(std::move(participants));
  std::string id = participants.size() == 1
                       ? "Conversation-" + identifierOf(participants.front()->identity()) + "-" + uniqueIDTime()
                       : "Conference-(null)-" + uniqueIDTime();
  return std::make_shared<VLChat>(Key{}, std::move(id), std::move(localIdentity), std::move(participants));
}

std::shared_ptr<VLChat> VLChat::chatAsIdentityToRemoteIdentity(VLIdentityPtr localIdentity, VLContactPtr remote) {
  return chatAsIdentityWithParticipants(std::move(localIdentity), {std::move(remote)});
}

std::shared_ptr<VLChat> VLChat::chatWithUniqueIDLocalIdentityAndParticipants(std::string uniqueID,
                                                                             VLIdentityPtr localIdentity,
                                                                             std::vector<VLContactPtr> participants) {
  return std::make_shared<VLChat>(Key{}, std::move(uniqueID), std::move(localIdentity), std::move(participants));
}

void VLChat::setParticipants(std::vector<VLContactPtr> participants) {
  participants_ = withoutDuplicates(std::move(participants));
}

VLIdentityPtr VLChat::remoteIdentityIM() const {
  if (participants_.empty()) return nullptr;
  return participants_.front()->firstIMAccount();
}

VLIdentityPtr VLChat::remoteIdentitySMS() const {
  if (participants_.empty()) return nullptr;
  auto numbers = participants_.front()->phoneNumbers();
  for (const auto& number : numbers) {
    if (number->isMobile()) return number;
  }
  return numbers.empty() ? nullptr : numbers.front();
}

VLIdentityPtr VLChat::remoteIdentity() const {
  VLIdentityPtr im = remoteIdentityIM();
  return im ? im : remoteIdentitySMS();
}

bool VLChat::addInstantMessage(const VLInstantMessagePtr& message, bool notify) {
  if (message && !instantMessages_.empty()) shareIdentitiesWith(instantMessages_.back(), *message);
  instantMessages_.push_back(message);
  if (notify && message) {
    if (message->isBuzz()) buzzPending_ = true;
    increaseUnreadMessageCountIfNeeded(message);
    if (auto d = delegate()) d->chatDidAddMessage(*this, message);
  }
  lastIncomingMessage_ = message;
  return true;
}

void VLChat::increaseUnreadMessageCountIfNeeded(const VLInstantMessagePtr& message) {
  // One's own items (sent from here) are never unread.
  if (delegate() || (message && message->isLocal() && !message->isEcho())) return;
  if (message && message->isEcho()) {
    markUnreadMessagesAsRead();
    return;
  }
  ++numberOfUnreadMessages_;
}

void VLChat::removeInstantMessageAndNotify(const VLInstantMessagePtr&, bool) {
  auto controller = currentController();
  if (controller) controller->chatsWillChange();
  if (numberOfUnreadMessages_ > 0) --numberOfUnreadMessages_;
  if (controller) {
    controller->chatsDidChange();
    controller->updateUnreadMessageCount();
  }
}

void VLChat::addFileTransferInvite(const VLInstantMessageDocumentPtr& document) {
  if (auto d = delegate()) d->chatDidReceiveFileTransferInvite(*this, document);
}

void VLChat::setAuthorizationRequest(const VLInstantMessageAuthorizationPtr& request) {
  if (!authorizationRequest_ && request) {
    authorizationRequest_ = request;
    if (auto d = delegate()) {
      d->chatDidReceiveAuthorizationRequest(*this, request);
    } else if (!request->isArchived()) {
      increaseUnreadMessageCountIfNeeded(request);
    }
    if (!request->isArchived()) storeAddRequest(*request);
  } else if (authorizationRequest_ && !request) {
    VLInstantMessageAuthorizationPtr held = std::move(authorizationRequest_);
    authorizationRequest_.reset();
    if (auto d = delegate()) {
      d->chatDidReceiveDismissAuthorizationRequestWithStatus(*this, held, 1);
    } else if (numberOfUnreadMessages_ > 0) {
      --numberOfUnreadMessages_;
    }
  }
}

void VLChat::clearCachedAuthorizationRequest() {
  if (!authorizationRequest_) return;
  KPAddRequest::removeAddRequestFromIdentityToIdentity(identifierOf(authorizationRequest_->sender()),
                                                     identifierOf(authorizationRequest_->recipient()));
}

void VLChat::removeAuthorizationRequestWithStatus(const VLInstantMessageAuthorizationPtr& request, int32_t status) {
  if (auto d = delegate()) d->chatDidReceiveDismissAuthorizationRequestWithStatus(*this, request, status);
}

void VLChat::updateLocalIdentityTo(const VLIdentityPtr& identity) {
  auto d = delegate();
  if (!d || !d->willUpdateLocalIdentityTo(identity)) return;
  localIdentity_ = identity;
  d->didUpdateLocalIdentityTo(identity);
}

void VLChat::updateParticipantsWithParticipants(const std::vector<VLContactPtr>& participants) {
  auto d = delegate();
  if (!d) return;
  std::vector<VLContactPtr> result = participants_;
  for (const VLContactPtr& contact : participants) {
    if (!contact) continue;
    auto old = std::find_if(result.begin(), result.end(), [&](const VLContactPtr& c) { return c->isEqual(*contact); });
    VLContactPtr oldContact = old == result.end() ? nullptr : *old;
    if (!d->willUpdateContactWithContact(oldContact, contact)) continue;
    if (old != result.end()) {
      *old = contact;
    } else {
      result.push_back(contact);
    }
    d->didUpdateContactWithContact(oldContact, contact);
  }
  participants_ = withoutDuplicates(std::move(result));
}

VLContactPtr VLChat::participantWithIdentity(const VLIdentityPtr& identity) const {
  if (!identity) return nullptr;
  for (const VLContactPtr& contact : participants_) {
    for (const VLIdentityPtr& held : contact->identities()) {
      if (held && held->isEqual(*identity)) return contact;
    }
  }
  return nullptr;
}

void VLChat::markUnreadMessagesAsRead() {
  numberOfUnreadMessages_ = 0;
  buzzPending_ = false;
  fnd::NotificationCenter::defaultCenter().post(kVLChatDidUpdateUnreadMessageCountNotification, this, {},
                                                shared_from_this());
}

std::string VLChat::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  VLIdentityPtr remote = remoteIdentity();
  return std::string("<VLChat ") + address + ": " + (localIdentity_ ? localIdentity_->rawID() : "(null)") + " -> " +
         (remote ? remote->rawID() : "(null)") + " " + std::to_string(instantMessages_.size()) + " messages>";
}

}  // namespace model
