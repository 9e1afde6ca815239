// One person as the system shows them: the contact identity under which they
// are stored, their contact-information map and their availability, with the
// answers derived from them (display name, identity lists).
// Contacts carry no lock; the contact controller builds them on the main
// thread and on its import and presence threads.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fnd/object.h"
#include "fnd/value.h"
#include "model/vl_contact_info.h"
#include "model/vl_identity_address_book.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"

namespace model {

class VLContact : public fnd::Object {
 public:
  explicit VLContact(VLIdentityContactPtr identity);

  // A contact on the identity, with no details and availability 0.
  static std::shared_ptr<VLContact> initWithIdentity(VLIdentityContactPtr identity);

  const VLIdentityContactPtr& identity() const { return identity_; }
  void setIdentity(VLIdentityContactPtr identity) { identity_ = std::move(identity); }
  const fnd::Dict& details() const { return details_; }
  void setDetails(fnd::Dict details) { details_ = std::move(details); }
  virtual int32_t availability() const { return availability_; }
  void setAvailability(int32_t availability) { availability_ = availability; }

  // Every identity gathered for the person ("vlci_otherIdentites"); empty when none.
  std::vector<VLIdentityPtr> identities() const;
  // Adds the identities to the set (an identity equal to one held counts once);
  // never removes one.
  void setIdentities(const std::vector<VLIdentityPtr>& identities);

  // "vlci_displayName" when it is a non-empty string, else displayNameForDetails.
  std::string displayName() const;
  // The first of: "first last", the one name given, the raw ID of an IM, then
  // an e-mail, then a telephone identity with a non-empty raw ID. Empty when
  // none gives a text.
  static std::string displayNameForDetails(const fnd::Dict& details);
  // "first last", or the one name given; empty without names.
  std::string fullName() const;
  std::string firstName() const { return stringInInfo(details_, vlci_firstName); }
  std::string lastName() const { return stringInInfo(details_, vlci_lastName); }
  std::string title() const { return stringInInfo(details_, vlci_CorpTitle); }
  std::string organizationName() const { return stringInInfo(details_, vlci_CompanyTitle); }

  // New lists, in the set's order.
  std::vector<std::shared_ptr<VLIdentityTelephone>> phoneNumbers() const;
  std::vector<std::shared_ptr<VLIdentityEmail>> emailAddresses() const;
  // The IM identities sorted by raw ID (plain, case-sensitive: capitals first).
  std::vector<std::shared_ptr<VLIdentityIM>> IMAccounts() const;
  // IMAccounts().front() without making the list: the IM identity with the
  // least raw ID (the earliest of equals), or null.
  std::shared_ptr<VLIdentityIM> firstIMAccount() const;
  std::shared_ptr<VLIdentityKIM> KIMAccount() const { return identityOfClass<VLIdentityKIM>(); }
  std::shared_ptr<VLIdentityAppleAB> appleAB() const { return identityOfClass<VLIdentityAppleAB>(); }
  std::shared_ptr<VLIdentityKorviAB> korviAB() const { return identityOfClass<VLIdentityKorviAB>(); }
  // The first identity of class T or a subclass, or null.
  template <class T>
  std::shared_ptr<T> identityOfClass() const {
    for (const VLIdentityPtr& identity : identities()) {
      if (auto match = std::dynamic_pointer_cast<T>(identity)) return match;
    }
    return nullptr;
  }
  std::vector<VLIdentityPtr> favoriteIdentities() const;
  size_t numberOfFavoriteIdentities() const { return favoriteIdentities().size(); }

  // Order of first (last) names, ignoring case.
  std::weak_ordering compareByFirstName(const VLContact& other) const;
  std::weak_ordering compareByLastName(const VLContact& other) const;
  // Always the same order.
  std::weak_ordering compareDistance(const VLContact&) const { return std::weak_ordering::equivalent; }

  // "<Class 0x...: display name>".
  std::string description() const override;
  // Equal contact identities, or else equal messenger identities.
  bool isEqual(const fnd::Object& other) const override;
  // The contact identity's hash.
  size_t hash() const override;

 protected:
  virtual const char* className() const { return "VLContact"; }

 private:
  VLIdentityContactPtr identity_;
  fnd::Dict details_;
  int32_t availability_ = 0;
};

using VLContactPtr = std::shared_ptr<VLContact>;

}  // namespace model
