// The conversation screen's answers to an add request: accept (making a
// contact for a stranger and putting the requester in a group), decline
// and block.
#include "chat/vl_chat_view_controller.h"
#include "fnd/bundle.h"
#include "messaging/km_service_keys.h"
#include "model/vl_contact_info.h"
#include "model/vl_instant_message_authorization.h"

namespace chat {

namespace {

// "First Last" when both names are there, else the one that is, else the raw ID.
std::string requesterDisplayName(const model::VLInstantMessageAuthorization& request) {
  const auto& first = request.firstName();
  const auto& last = request.lastName();
  if (!first.empty() && !last.empty()) return first + " " + last;
  if (!first.empty()) return first;
  if (!last.empty()) return last;
  return request.sender() ? request.sender()->rawID() : std::string();
}

// Her first name, else her names as the inbox shows them, else her ID.
std::string requesterTitle(const model::VLInstantMessageAuthorization& request) {
  return !request.firstName().empty() ? request.firstName() : requesterDisplayName(request);
}

// "Friends", unless the user has groups and none is called so: then the
// alphabetically first of them.
std::string groupForNewBuddy(const std::set<std::string>& groups) {
  const std::string friends = fnd::Bundle::localized("Friends");
  if (groups.empty() || groups.count(friends)) return friends;
  return *groups.begin();
}

}  // namespace

void VLChatViewController::userWasAccepted() {
  const auto request = chat_ ? chat_->authorizationRequest() : nullptr;
  if (request && request->sender()) {
    const auto& sender = request->sender();
    if (seams_.acceptAuthorization) seams_.acceptAuthorization(sender, request->recipient());
    if (chatView_) chatView_->setAcceptedRequester(sender);
    if (seams_.hasContact && !seams_.hasContact(sender) && seams_.createContact) {
      fnd::Dict information;
      if (!request->firstName().empty()) information.set(model::vlci_firstName, request->firstName());
      if (!request->lastName().empty()) information.set(model::vlci_lastName, request->lastName());
      information.set(model::vlci_displayName, requesterDisplayName(*request));
      seams_.createContact(sender, information);
    }
    if (!(seams_.isBuddy && seams_.isBuddy(sender)) && seams_.addBuddy) {
      const auto group = groupForNewBuddy(seams_.messengerGroupNames ? seams_.messengerGroupNames()
                                                                     : std::set<std::string>{});
      fnd::Dict contactInfo;
      if (!request->firstName().empty()) contactInfo.set(messaging::KMServiceFirstNameKey, request->firstName());
      if (!request->lastName().empty()) contactInfo.set(messaging::KMServiceLastNameKey, request->lastName());
      seams_.addBuddy(sender, request->recipient(), group, contactInfo);
    }
  }
  finishAuthorizationAnswer();
  if (request && request->sender()) keepAcceptedRequest(*request);
}

void VLChatViewController::keepAcceptedRequest(const model::VLInstantMessageAuthorization& request) {
  if (!request.text().empty() && chat_ && seams_.keepReceivedMessage) {
    auto said = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(request.text(), request.sender(),
                                                                                request.recipient(), false);
    said->setDate(request.date());
    seams_.keepReceivedMessage(said, chat_);
    addInstantMessage(said);
  }
  auto title = std::dynamic_pointer_cast<VLChatNavBarTitleView>(navigationItem()->titleView());
  if (!title) return;
  nameInTitle(*title, seams_.coalescedContact ? seams_.coalescedContact(request.sender()) : nullptr, request);
  title->sizeToFit();
}

void VLChatViewController::nameInTitle(VLChatNavBarTitleView& title, const model::VLContactPtr& contact,
                                       const model::VLInstantMessageAuthorization& request) {
  // A contact made for the conversation before the request knew no names:
  // the request's names stand in for them, as its row in the inbox shows.
  if (contact && (!contact->firstName().empty() || !contact->lastName().empty())) {
    title.setContact(contact);
  } else {
    title.setContact(nullptr);
    title.setTitle(requesterTitle(request));
  }
}

void VLChatViewController::userWasDeclined() {
  const auto request = chat_ ? chat_->authorizationRequest() : nullptr;
  if (request && request->sender() && seams_.denyAuthorization)
    seams_.denyAuthorization(request->sender(), request->recipient());
  finishAuthorizationAnswer();
}

void VLChatViewController::userWasBlocked() {
  const auto request = chat_ ? chat_->authorizationRequest() : nullptr;
  if (request && request->sender()) {
    if (seams_.denyAuthorization) seams_.denyAuthorization(request->sender(), request->recipient());
    if (seams_.blockUser) seams_.blockUser(request->sender());
  }
  finishAuthorizationAnswer();
}

void VLChatViewController::finishAuthorizationAnswer() {
  if (seams_.removeAuthorizationMessage && chat_) seams_.removeAuthorizationMessage(chat_->remoteIdentityIM());
  after(0, [](VLChatViewController& screen) {
    if (screen.chatView_) screen.chatView_->configureActionsViewWithAnimation(true);
  });
}

}  // namespace chat
