// Contacts: identity lists, display names, order and equality.
#include "model/vl_contact.h"

#include <algorithm>
#include <cstdio>

#include "utf8_text.h"

namespace model {

namespace {

// Keeps the input order and drops null pointers along with identities of other classes, since both
// fail the cast.
template <class T>
std::vector<std::shared_ptr<T>> identitiesOfClass(const std::vector<VLIdentityPtr>& identities) {
  std::vector<std::shared_ptr<T>> out;
  for (const VLIdentityPtr& identity : identities) {
    if (auto match = std::dynamic_pointer_cast<T>(identity)) out.push_back(std::move(match));
  }
  return out;
}

template <class T>
std::string firstNonEmptyRawID(const std::vector<VLIdentityPtr>& identities) {
  for (const VLIdentityPtr& identity : identities) {
    // The cast works on the raw pointer, which avoids touching reference counts and gives null for
    // a null identity.
    const auto* match = dynamic_cast<const T*>(identity.get());
    if (match && !match->rawID().empty()) return match->rawID();
  }
  return {};
}

// The space is added only between two non-empty parts: "Ann" and "Lee" give "Ann Lee", "Ann" alone
// gives "Ann", and two empty parts give an empty string.
std::string joinedNames(const std::string& first, const std::string& last) {
  if (!first.empty() && !last.empty()) return first + " " + last;
  return first.empty() ? last : first;
}

// The ordering is weak because "Ann" and "ann" compare as equivalent although the strings differ.
std::weak_ordering compareIgnoringCase(const std::string& a, const std::string& b) {
  return text::lowercased(a) <=> text::lowercased(b);
}

}  // namespace

VLContact::VLContact(VLIdentityContactPtr identity) : identity_(std::move(identity)) {}

std::shared_ptr<VLContact> VLContact::initWithIdentity(VLIdentityContactPtr identity) {
  return std::make_shared<VLContact>(std::move(identity));
}

std::vector<VLIdentityPtr> VLContact::identities() const {
  return identitiesInValue(details_.get(vlci_otherIdentites));
}

// Adds to the identities already held and does not replace them: a contact with a phone number
// that is given an e-mail address ends up with both. Nothing can be removed this way.
void VLContact::setIdentities(const std::vector<VLIdentityPtr>& identities) {
  // The change is made on a copy, so details_ stays intact if building the union throws.
  fnd::Dict details = details_;
  details.set(vlci_otherIdentites,
              unionOfSetValues(details_.get(vlci_otherIdentites), valueWithIdentities(identities)));
  details_ = std::move(details);
}

std::string VLContact::displayName() const {
  // A stored display name wins over anything derived from the other details.
  std::string chosen = stringInInfo(details_, vlci_displayName);
  return chosen.empty() ? displayNameForDetails(details_) : chosen;
}

std::string VLContact::displayNameForDetails(const fnd::Dict& details) {
  std::string names =
      joinedNames(stringInInfo(details, vlci_firstName), stringInInfo(details, vlci_lastName));
  if (!names.empty()) return names;
  std::vector<VLIdentityPtr> identities = identitiesInValue(details.get(vlci_otherIdentites));
  // Without a name, the label comes from the first non-empty IM account, then e-mail address, then
  // telephone number. A contact with a phone and an e-mail address therefore shows the address,
  // whichever is stored first.
  std::string rawID = firstNonEmptyRawID<VLIdentityIM>(identities);
  if (rawID.empty()) rawID = firstNonEmptyRawID<VLIdentityEmail>(identities);
  if (rawID.empty()) rawID = firstNonEmptyRawID<VLIdentityTelephone>(identities);
  return rawID;
}

std::string VLContact::fullName() const { return joinedNames(firstName(), lastName()); }

std::vector<std::shared_ptr<VLIdentityTelephone>> VLContact::phoneNumbers() const {
  return identitiesOfClass<VLIdentityTelephone>(identities());
}

std::vector<std::shared_ptr<VLIdentityEmail>> VLContact::emailAddresses() const {
  return identitiesOfClass<VLIdentityEmail>(identities());
}

std::vector<std::shared_ptr<VLIdentityIM>> VLContact::IMAccounts() const {
  auto accounts = identitiesOfClass<VLIdentityIM>(identities());
  // Compares bytes, so case matters: "Zed" sorts before "amy". Accounts with equal IDs keep their
  // stored order.
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const auto& a, const auto& b) { return a->rawID() < b->rawID(); });
  return accounts;
}

// Finds the account with the smallest rawID in one pass, without building and sorting a list as
// IMAccounts() does.
std::shared_ptr<VLIdentityIM> VLContact::firstIMAccount() const {
  const fnd::Array* array = details_.get(vlci_otherIdentites).asArray();
  if (!array) return nullptr;
  fnd::ObjectPtr chosen;
  VLIdentityIM* first = nullptr;
  for (const fnd::Value& v : *array) {
    fnd::ObjectPtr object = v.asObject();
    auto* account = dynamic_cast<VLIdentityIM*>(object.get());
    // The strict comparison keeps the earlier of two accounts with equal IDs, in line with the
    // stable sort in IMAccounts().
    if (account && (!first || account->rawID() < first->rawID())) {
      first = account;
      // Holding the object keeps first valid after the loop moves on. The account pointer was
      // taken before the move, which empties object.
      chosen = std::move(object);
    }
  }
  // This constructor shares ownership with chosen while pointing at its IM part, so the account
  // lives as long as the returned pointer.
  return first ? std::shared_ptr<VLIdentityIM>(chosen, first) : nullptr;
}

std::vector<VLIdentityPtr> VLContact::favoriteIdentities() const {
  std::vector<VLIdentityPtr> out;
  for (const VLIdentityPtr& identity : identities()) {
    if (identity->isFavorite()) out.push_back(identity);
  }
  return out;
}

// Last names are not consulted, so contacts with the same first name come out as equivalent.
std::weak_ordering VLContact::compareByFirstName(const VLContact& other) const {
  return compareIgnoringCase(firstName(), other.firstName());
}

std::weak_ordering VLContact::compareByLastName(const VLContact& other) const {
  return compareIgnoringCase(lastName(), other.lastName());
}

std::string VLContact::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<") + className() + " " + address + ": " + displayName() + ">";
}

// Two contacts are equal if their own identities match or, failing that, if their KIM accounts do.
// Two missing identities or accounts do not count as a match, so contacts with neither are equal
// only to themselves.
bool VLContact::isEqual(const fnd::Object& other) const {
  if (this == &other) return true;
  auto contact = dynamic_cast<const VLContact*>(&other);
  if (!contact) return false;
  if (identity_ && contact->identity_ && identity_->isEqual(*contact->identity_)) return true;
  auto mine = KIMAccount(), theirs = contact->KIMAccount();
  return mine && theirs && mine->isEqual(*theirs);
}

size_t VLContact::hash() const { return identity_ ? identity_->hash() : 0; }

}  // namespace model
