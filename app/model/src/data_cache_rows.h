// Reading stored rows back as model objects, shared by the contact store's
// source files: identities from class name and identifier, contact
// identities, set semantics for identity lists, and the sort preference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/vl_identity.h"
#include "model/vl_identity_contact.h"

namespace model {

// The row number written where an owner had no row.
inline constexpr int64_t kNoRow = 2147483647;

// The identity a row stands for: the stored class rebuilt from the stored
// identifier, with the label (NULL reads as the empty string) and the
// favourite flag. Null when the class is unknown or the identifier unusable.
VLIdentityPtr identityFromRow(std::string_view className, const std::optional<std::string>& identifier,
                              const std::optional<std::string>& label, bool favorite = false);
// A contact identity from a stored contacts.identifier; null for NULL or an
// unusable text.
VLIdentityContactPtr contactIdentityFromText(const std::optional<std::string>& identifier);

// The identifier stored for an identity; NULL for none.
inline std::optional<std::string> identifierOf(const VLIdentityPtr& identity) {
  return identity ? std::optional<std::string>(identity->identifier()) : std::nullopt;
}

// Collects identities as a set: an identity of the same class whose
// identifier matches one held, ignoring case, is not added again.
class IdentitySet {
 public:
  void add(VLIdentityPtr identity);
  std::vector<VLIdentityPtr> take() { return std::move(items_); }

 private:
  std::unordered_set<std::string> keys_;
  std::vector<VLIdentityPtr> items_;
};

// The contact sort preference: 1 sorts by last name, anything else by first.
long contactsSortOrdering();

}  // namespace model
