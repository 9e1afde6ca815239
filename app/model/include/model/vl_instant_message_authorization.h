// A conversation item that stands for a buddy's add request.
#pragma once

#include <memory>
#include <string>

#include "model/vl_instant_message.h"

namespace model {

class VLInstantMessageAuthorization : public VLInstantMessage {
 public:
  using VLInstantMessage::VLInstantMessage;

  // A non-local item with the request text, the requester as sender, the
  // own identity as recipient and the requester's names.
  static std::shared_ptr<VLInstantMessageAuthorization> initWithTextFromSenderToRecipientFirstNameLastName(
      std::string text, VLIdentityPtr sender, VLIdentityPtr recipient, std::string firstName, std::string lastName);

  const std::string& firstName() const { return firstName_; }
  void setFirstName(std::string name) { firstName_ = std::move(name); }
  const std::string& lastName() const { return lastName_; }
  void setLastName(std::string name) { lastName_ = std::move(name); }
  // YES for a request restored from the add-request store: it is neither
  // counted as unread nor stored again.
  bool isArchived() const { return archived_; }
  void setArchived(bool archived) { archived_ = archived; }

  std::shared_ptr<VLInstantMessage> copy() const override;

 protected:
  const char* className() const override { return "VLInstantMessageAuthorization"; }

 private:
  std::string firstName_;
  std::string lastName_;
  bool archived_ = false;
};

using VLInstantMessageAuthorizationPtr = std::shared_ptr<VLInstantMessageAuthorization>;

}  // namespace model
