// A text formatter for phone-number fields: checks typed text against the
// characters a number may hold and proposes the text without the others.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fnd/object.h"
#include "model/vl_identity.h"

namespace model {

class VLTelephoneFormatter {
 public:
  struct ObjectValue {
    VLIdentityPtr identity;                       // null on failure
    std::optional<std::string> errorDescription;  // set on failure
  };
  struct PartialValidation {
    bool valid = true;
    std::optional<std::string> newEditingString;  // the text with invalid characters removed
    std::optional<std::string> errorDescription;  // set when not valid
  };

  // The raw ID of an object whose class is exactly VLIdentity; nullopt otherwise.
  std::optional<std::string> stringForObjectValue(const fnd::Object* object) const;
  // VLIdentity::identityWithRawIdentifier of the text, or the localised
  // "Invalid Phone Number" when that gives none.
  ObjectValue getObjectValueForString(std::string_view text) const;
  // Valid when every character is one of validPhoneNumberCharacters; otherwise
  // proposes the text without the other characters, with the localised
  // "Invalid Phone Number".
  PartialValidation isPartialStringValid(std::string_view text) const;
};

}  // namespace model
