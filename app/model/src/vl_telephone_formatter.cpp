// The phone-number field formatter.
#include "model/vl_telephone_formatter.h"

#include <typeinfo>

#include "fnd/bundle.h"
#include "model/vl_identity_telephone.h"

namespace model {

// Converts between the phone field's text and identity objects, and filters typing as it happens.
// Display accepts exactly the type that parsing produces, the plain identity; derived identities
// give no text.
std::optional<std::string> VLTelephoneFormatter::stringForObjectValue(const fnd::Object* object) const {
  // The null test must come first, as typeid on a null pointer's target throws.
  if (!object || typeid(*object) != typeid(VLIdentity)) return std::nullopt;
  return static_cast<const VLIdentity*>(object)->rawID();
}

VLTelephoneFormatter::ObjectValue VLTelephoneFormatter::getObjectValueForString(std::string_view text) const {
  ObjectValue result;
  result.identity = VLIdentity::identityWithRawIdentifier(text);
  if (!result.identity) result.errorDescription = fnd::localized("Invalid Phone Number");
  return result;
}

VLTelephoneFormatter::PartialValidation VLTelephoneFormatter::isPartialStringValid(
    std::string_view text) const {
  const std::string_view valid = VLIdentityTelephone::validPhoneNumberCharacters();
  PartialValidation result;
  std::string kept;
  for (char c : text) {
    if (valid.find(c) != std::string_view::npos) kept += c;
  }
  // Characters are only dropped, so equal length means nothing was refused. "555x12" keeps 5 of 6
  // and offers "55512" instead.
  if (kept.size() == text.size()) return result;
  result.valid = false;
  result.newEditingString = std::move(kept);
  result.errorDescription = fnd::localized("Invalid Phone Number");
  return result;
}

}  // namespace model
