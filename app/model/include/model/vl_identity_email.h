// E-mail identities: "mailto:<address>".
#pragma once

#include "model/vl_identity.h"

namespace model {

// Adds no fields to the base identity: the address is the inherited raw ID, and the overrides
// supply what differs for mail.
class VLIdentityEmail : public VLIdentity {
 public:
  using VLIdentity::VLIdentity;

  static std::shared_ptr<VLIdentityEmail> identityWithIdentifier(std::string_view address);
  static std::shared_ptr<VLIdentityEmail> initWithRawIdentifier(std::string_view identifier);
  static std::shared_ptr<VLIdentityEmail> identityWithRawIdentifier(std::string_view identifier);

  // After setRawID this gives the new address while identifier() still holds the old one.
  const std::string& email() const { return rawID(); }

  const char* className() const override { return "VLIdentityEmail"; }
  std::string serviceIdentifier() const override { return "mailto"; }
  std::string defaultCapability() const override { return kVLCapabilitySendEmail; }
  // "Send Mail", localised.
  std::string localizedStringForCapability(std::string_view capability) const override;

 protected:
  bool isKindOfReceiverClass(const VLIdentity& other) const override;
};

}  // namespace model
