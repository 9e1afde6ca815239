// Address-book reference identities: a record of the device address book
// ("-apple-ab-ref:<record>") and of the maker's web address book
// ("-korvi-ab-ref:<record>").
#pragma once

#include <cstdint>

#include "model/vl_identity.h"

namespace model {

class VLIdentityAppleAB : public VLIdentity {
 public:
  using VLIdentity::VLIdentity;

  static std::shared_ptr<VLIdentityAppleAB> identityWithIdentifier(std::string_view recordID);
  static std::shared_ptr<VLIdentityAppleAB> initWithRawIdentifier(std::string_view identifier);
  static std::shared_ptr<VLIdentityAppleAB> identityWithRawIdentifier(std::string_view identifier);

  // The integer value of the raw ID.
  int32_t recordID() const { return intValueOf(rawID()); }
  // Sets the raw ID to the number; the identifier stays as it was.
  void setRecordID(int32_t recordID);

  const char* className() const override { return "VLIdentityAppleAB"; }
  std::string serviceIdentifier() const override { return "-apple-ab-ref"; }

 protected:
  bool isKindOfReceiverClass(const VLIdentity& other) const override;
};

class VLIdentityKorviAB : public VLIdentity {
 public:
  using VLIdentity::VLIdentity;

  // Also sets recordID to the integer value of the raw ID.
  static std::shared_ptr<VLIdentityKorviAB> identityWithIdentifier(std::string_view recordID);
  static std::shared_ptr<VLIdentityKorviAB> initWithRawIdentifier(std::string_view identifier);
  static std::shared_ptr<VLIdentityKorviAB> identityWithRawIdentifier(std::string_view identifier);

  // A field of its own, apart from the raw ID.
  int32_t recordID() const { return recordID_; }
  void setRecordID(int32_t recordID) { recordID_ = recordID; }

  const char* className() const override { return "VLIdentityKorviAB"; }
  std::string serviceIdentifier() const override { return "-korvi-ab-ref"; }

 protected:
  bool isKindOfReceiverClass(const VLIdentity& other) const override;

 private:
  int32_t recordID_ = 0;
};

}  // namespace model
