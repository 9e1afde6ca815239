// Add-request items.
#include "model/vl_instant_message_authorization.h"

namespace model {

// Creates and copies requests that carry a first and last name beside the message text. The shared
// message constructor knows nothing of names, so they are filled in right after it, before the
// caller gets the object.
std::shared_ptr<VLInstantMessageAuthorization>
VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(std::string text,
                                                                                  VLIdentityPtr sender,
                                                                                  VLIdentityPtr recipient,
                                                                                  std::string firstName,
                                                                                  std::string lastName) {
  // A request counts as neither local nor echo and has no message id.
  auto request = std::make_shared<VLInstantMessageAuthorization>(Key{}, std::move(text), std::move(sender),
                                                                 std::move(recipient), false, false, std::nullopt);
  request->firstName_ = std::move(firstName);
  request->lastName_ = std::move(lastName);
  return request;
}

// Copying as this type keeps the two names, which a plain message copy would lose.
std::shared_ptr<VLInstantMessage> VLInstantMessageAuthorization::copy() const {
  return std::make_shared<VLInstantMessageAuthorization>(*this);
}

}  // namespace model
