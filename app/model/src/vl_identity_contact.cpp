// Contact identities.
#include "model/vl_identity_contact.h"

#include "fnd/text.h"

namespace model {

// Contact identities use a UUID as raw ID: init draws a fresh one for a new contact, while the
// other factories take an existing UUID or a stored identifier.
std::shared_ptr<VLIdentityContact> VLIdentityContact::init() {
  return identityWithIdentifier(fnd::uuidString());
}

std::shared_ptr<VLIdentityContact> VLIdentityContact::identityWithIdentifier(std::string_view uuid) {
  return buildWithRawID<VLIdentityContact>(uuid);
}

std::shared_ptr<VLIdentityContact> VLIdentityContact::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityContact>(identifier);
}

std::shared_ptr<VLIdentityContact> VLIdentityContact::identityWithRawIdentifier(std::string_view identifier) {
  return initWithRawIdentifier(identifier);
}

// Narrows the inherited equality, so an identity of another class is refused before identifiers
// are compared.
bool VLIdentityContact::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityContact*>(&other) != nullptr;
}

}  // namespace model
