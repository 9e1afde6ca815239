// KMPhoneNumberHelpers: keypad letters, telephone-number normalisation and the
// North-American display form used for SMS identities.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace messaging {

// Pure functions; any thread.
struct KMPhoneNumberHelpers {
  struct NormalizedPhoneNumber {
    std::string normalizedNumber;
    std::string prettyNormalizedNumber;
  };

  // Always false: no text is taken for a telephone number by this test.
  static bool isPhoneNumber(std::string_view text);
  // Every ASCII letter replaced by its telephone-keypad digit; other characters stay.
  static std::string parseAlphaNumericPhoneNumber(std::string_view text);
  // "+1 (415) 555-0100", "1 (415) 555-0100" or "(415) 555-0100" for the
  // matching lengths; any other text unchanged.
  static std::string prettyFormattedNumber(std::string_view text);
  // The normalised number ("+<digits>", a star code, or up to 7 digits as
  // typed) and its display form; nothing when the text is blank.
  static std::optional<NormalizedPhoneNumber> normalizePhoneNumber(std::string_view text);
};

}  // namespace messaging
