// Rebuilding an identity from the class name and identifier the store keeps.
#include "model/vl_identity.h"
#include "model/vl_identity_address_book.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"

namespace model {

namespace {

// Turns a stored class name and identifier back into an identity by looking the name up in a fixed
// table and calling that class's own raw-identifier factory. The template gives every factory one
// signature, since each returns a pointer to its own type.
template <class T>
VLIdentityPtr rebuild(std::string_view identifier) {
  return T::identityWithRawIdentifier(identifier);
}

struct ClassEntry {
  std::string_view name;
  VLIdentityPtr (*rebuild)(std::string_view);
};

// A class can be rebuilt by name only if it has a row here. The row does not fix the resulting
// class for IM identities: their factories choose it by the network in the identifier.
constexpr ClassEntry kClasses[] = {
    {"VLIdentity", rebuild<VLIdentity>},
    {"VLIdentityEmail", rebuild<VLIdentityEmail>},
    {"VLIdentityTelephone", rebuild<VLIdentityTelephone>},
    {"VLIdentityAppleAB", rebuild<VLIdentityAppleAB>},
    {"VLIdentityKorviAB", rebuild<VLIdentityKorviAB>},
    {"VLIdentityContact", rebuild<VLIdentityContact>},
    {"VLIdentityIM", rebuild<VLIdentityIM>},
    {"VLIdentityKIM", rebuild<VLIdentityKIM>},
    {"VLIdentityAIM", rebuild<VLIdentityAIM>},
    {"VLIdentityMSN", rebuild<VLIdentityMSN>},
    {"VLIdentityLotus", rebuild<VLIdentityLotus>},
    {"VLIdentityLCS", rebuild<VLIdentityLCS>},
};

}  // namespace

std::shared_ptr<VLIdentity> VLIdentity::identityWithClassNameAndRawIdentifier(std::string_view className,
                                                                              std::string_view identifier) {
  for (const ClassEntry& entry : kClasses) {
    // The name must match exactly, case included. A known name can still yield null, as when an IM
    // identifier has no ";".
    if (entry.name == className) return entry.rebuild(identifier);
  }
  return nullptr;
}

}  // namespace model
