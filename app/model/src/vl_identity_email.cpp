// E-mail identities.
#include "model/vl_identity_email.h"

#include "fnd/bundle.h"

namespace model {

// E-mail identities take the address as their raw ID, exactly as passed in, and otherwise rely on
// the root class for identifier handling and equality.
std::shared_ptr<VLIdentityEmail> VLIdentityEmail::identityWithIdentifier(std::string_view address) {
  return buildWithRawID<VLIdentityEmail>(address);
}

std::shared_ptr<VLIdentityEmail> VLIdentityEmail::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityEmail>(identifier);
}

std::shared_ptr<VLIdentityEmail> VLIdentityEmail::identityWithRawIdentifier(std::string_view identifier) {
  return initWithRawIdentifier(identifier);
}

// The capability is ignored: every one gets the same localized label.
std::string VLIdentityEmail::localizedStringForCapability(std::string_view) const {
  return fnd::localized("Send Mail");
}

// Keeps an address from being equal to an identity of another kind.
bool VLIdentityEmail::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityEmail*>(&other) != nullptr;
}

}  // namespace model
