// Address-book reference identities.
#include "model/vl_identity_address_book.h"

namespace model {

// Two kinds of address-book reference, each built from a record ID in text form or rebuilt from a
// stored identifier. Each class accepts only its own kind in isKindOfReceiverClass, which the
// inherited equality asks before comparing identifiers.
std::shared_ptr<VLIdentityAppleAB> VLIdentityAppleAB::identityWithIdentifier(std::string_view recordID) {
  return buildWithRawID<VLIdentityAppleAB>(recordID);
}

std::shared_ptr<VLIdentityAppleAB> VLIdentityAppleAB::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityAppleAB>(identifier);
}

std::shared_ptr<VLIdentityAppleAB> VLIdentityAppleAB::identityWithRawIdentifier(std::string_view identifier) {
  return initWithRawIdentifier(identifier);
}

// The number is kept as decimal text, so 42 becomes the raw ID "42".
void VLIdentityAppleAB::setRecordID(int32_t recordID) { setRawID(std::to_string(recordID)); }

bool VLIdentityAppleAB::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityAppleAB*>(&other) != nullptr;
}

std::shared_ptr<VLIdentityKorviAB> VLIdentityKorviAB::identityWithIdentifier(std::string_view recordID) {
  auto identity = buildWithRawID<VLIdentityKorviAB>(recordID);
  // The number is parsed from the same text as the raw ID: "42" gives 42, and text with no leading
  // number gives 0.
  identity->recordID_ = intValueOf(recordID);
  return identity;
}

std::shared_ptr<VLIdentityKorviAB> VLIdentityKorviAB::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityKorviAB>(identifier);
}

std::shared_ptr<VLIdentityKorviAB> VLIdentityKorviAB::identityWithRawIdentifier(std::string_view identifier) {
  return initWithRawIdentifier(identifier);
}

// The cast also succeeds for a class derived from this one.
bool VLIdentityKorviAB::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityKorviAB*>(&other) != nullptr;
}

}  // namespace model
