// Contact identities: the own key of a merged contact, "VLContact:<UUID>".
#pragma once

#include "model/vl_identity.h"

namespace model {

class VLIdentityContact : public VLIdentity {
 public:
  using VLIdentity::VLIdentity;

  // A new contact identity on a fresh UUID (36 characters).
  static std::shared_ptr<VLIdentityContact> init();
  static std::shared_ptr<VLIdentityContact> identityWithIdentifier(std::string_view uuid);
  static std::shared_ptr<VLIdentityContact> initWithRawIdentifier(std::string_view identifier);
  static std::shared_ptr<VLIdentityContact> identityWithRawIdentifier(std::string_view identifier);

  const char* className() const override { return "VLIdentityContact"; }
  std::string serviceIdentifier() const override { return "VLContact"; }

 protected:
  bool isKindOfReceiverClass(const VLIdentity& other) const override;
};

using VLIdentityContactPtr = std::shared_ptr<VLIdentityContact>;

}  // namespace model
