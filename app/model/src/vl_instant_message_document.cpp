// File-transfer and photo items: creation and the status with its
// completion notification.
#include "model/vl_instant_message_document.h"

#include "fnd/notification.h"

namespace model {

template <class T>
std::shared_ptr<T> VLInstantMessageDocument::build(std::string name, uint32_t size, VLIdentityPtr sender,
                                                   VLIdentityPtr recipient, bool isLocal) {
  auto item = std::make_shared<T>(Key{}, name, std::move(sender), std::move(recipient), isLocal, false, std::nullopt);
  VLInstantMessageDocument& document = *item;
  document.name_ = std::move(name);
  document.size_ = size;
  document.download_ = !isLocal;
  return item;
}

std::shared_ptr<VLInstantMessageDocument> VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(
    std::string name, uint32_t size, VLIdentityPtr sender, VLIdentityPtr recipient, bool isLocal) {
  return build<VLInstantMessageDocument>(std::move(name), size, std::move(sender), std::move(recipient), isLocal);
}

std::shared_ptr<VLInstantMessagePhoto> VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
    std::string name, uint32_t size, VLIdentityPtr sender, VLIdentityPtr recipient, bool isLocal) {
  return build<VLInstantMessagePhoto>(std::move(name), size, std::move(sender), std::move(recipient), isLocal);
}

void VLInstantMessageDocument::setStatus(int32_t status) {
  setAttributes({});
  status_ = status;
  switch (status) {
    case kStatusCancelled:
    case kStatusDeclined:
    case kStatusComplete:
    case kStatusFailed:
      fnd::NotificationCenter::defaultCenter().post(kVLInstantMessageDocumentProgressCompletionNotification, nullptr,
                                                    {}, shared_from_this());
      break;
    default:
      break;
  }
}

std::shared_ptr<VLInstantMessage> VLInstantMessageDocument::copy() const {
  return std::make_shared<VLInstantMessageDocument>(*this);
}

std::shared_ptr<VLInstantMessage> VLInstantMessagePhoto::copy() const {
  return std::make_shared<VLInstantMessagePhoto>(*this);
}

}  // namespace model
