// Stored rows back into identities, and the shared reading helpers.
#include "data_cache_rows.h"

#include <cctype>

#include "base/app_preferences.h"

namespace model {

VLIdentityPtr identityFromRow(std::string_view className, const std::optional<std::string>& identifier,
                              const std::optional<std::string>& label, bool favorite) {
  if (!identifier) return nullptr;
  VLIdentityPtr identity = VLIdentity::identityWithClassNameAndRawIdentifier(className, *identifier);
  if (!identity) return nullptr;
  identity->setLabel(label.value_or(std::string()));
  identity->setIsFavorite(favorite);
  return identity;
}

VLIdentityContactPtr contactIdentityFromText(const std::optional<std::string>& identifier) {
  // An empty text is turned away here as well as NULL, before the identity class is asked.
  if (!identifier || identifier->empty()) return nullptr;
  return VLIdentityContact::identityWithRawIdentifier(*identifier);
}

void IdentitySet::add(VLIdentityPtr identity) {
  if (!identity) return;
  // The key is the class name, a line break and the identifier in lower case, so "Bob" and "bob"
  // of one class give the same key, while the same identifier in another class gives a different
  // one.
  std::string key = std::string(identity->className()) + '\n';
  for (char c : identity->identifier()) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only a key not seen before lets the identity in: the first of several equal ones stays, and
  // the list keeps the order of adding.
  if (keys_.insert(std::move(key)).second) items_.push_back(std::move(identity));
}

long contactsSortOrdering() { return base::VLAppPreferences::sharedPreferences()->contactsSortOrdering(); }

}  // namespace model
