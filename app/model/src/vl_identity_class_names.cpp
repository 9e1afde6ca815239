// Rebuilding an identity from the class name and identifier the store keeps,
// and the store table of each class.
#include "model/vl_identity.h"
#include "model/vl_identity_address_book.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"

namespace model {

namespace {

template <class T>
VLIdentityPtr rebuild(std::string_view identifier) {
  return T::identityWithRawIdentifier(identifier);
}

struct ClassEntry {
  std::string_view name;
  VLIdentityPtr (*rebuild)(std::string_view);
  const char* table;
};

constexpr ClassEntry kClasses[] = {
    {"VLIdentity", rebuild<VLIdentity>, "identities"},
    {"VLIdentityEmail", rebuild<VLIdentityEmail>, "identities_email"},
    {"VLIdentityTelephone", rebuild<VLIdentityTelephone>, "identities_phone"},
    {"VLIdentityAppleAB", rebuild<VLIdentityAppleAB>, "identities"},
    {"VLIdentityKorviAB", rebuild<VLIdentityKorviAB>, "identities"},
    {"VLIdentityContact", rebuild<VLIdentityContact>, "identities"},
    {"VLIdentityIM", rebuild<VLIdentityIM>, "identities_im"},
    {"VLIdentityKIM", rebuild<VLIdentityKIM>, "identities_im"},
    {"VLIdentityAIM", rebuild<VLIdentityAIM>, "identities_im"},
    {"VLIdentityMSN", rebuild<VLIdentityMSN>, "identities_im"},
    {"VLIdentityLotus", rebuild<VLIdentityLotus>, "identities_im"},
    {"VLIdentityLCS", rebuild<VLIdentityLCS>, "identities_im"},
};

}  // namespace

const char* VLIdentity::tableNameForClassName(std::string_view className) {
  for (const ClassEntry& entry : kClasses) {
    if (entry.name == className) return entry.table;
  }
  return "identities";
}

std::shared_ptr<VLIdentity> VLIdentity::identityWithClassNameAndRawIdentifier(std::string_view className,
                                                                              std::string_view identifier) {
  for (const ClassEntry& entry : kClasses) {
    if (entry.name == className) return entry.rebuild(identifier);
  }
  return nullptr;
}

}  // namespace model
