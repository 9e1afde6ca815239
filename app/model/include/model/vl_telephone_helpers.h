// Telephone-number rules: keypad letters to digits, the one normalised form
// every telephone identity keeps, and the North-American pretty form.
// Stateless; every operation may run on any thread.
#pragma once

#include <string>
#include <string_view>

namespace model {

// Result of normalising a typed number.
struct PhoneNumberNormalization {
  bool ok = false;                     // NO only for blank input
  std::string normalizedNumber;        // empty when !ok
  std::string prettyNormalizedNumber;  // empty when !ok or when not asked for
};

class VLTelephoneHelpers {
 public:
  // Each ASCII letter (either case) becomes its keypad digit (A-C 2, D-F 3,
  // G-I 4, J-L 5, M-O 6, P-S 7, T-V 8, W-Z 9); every other character stays.
  static std::string parseAlphaNumericPhoneNumber(std::string_view text);

  // North-American grouping: "+1 (aaa) bbb-cccc" for "+1" and ten more
  // characters, "1 (aaa) bbb-cccc" for eleven starting with "1", "(aaa) bbb-cccc"
  // for ten not starting with "1"; anything else unchanged.
  static std::string prettyFormattedNumber(std::string_view number);

  // Normalises a typed number: keeps digits, letters (as keypad digits), one
  // leading "*" service code or "+"; adds the country code for ten-digit and
  // "1"-prefixed numbers, turns "011" into "+", leaves seven digits or fewer as
  // they are. Blank input answers ok = false. The pretty form is computed only
  // when wantPretty is set (the normalised number alone is the cheap path).
  static PhoneNumberNormalization normalizePhoneNumber(std::string_view text, bool wantPretty = true);

  // Never recognises a phone number (kept for callers that ask).
  static bool isPhoneNumber(std::string_view) { return false; }
};

}  // namespace model
