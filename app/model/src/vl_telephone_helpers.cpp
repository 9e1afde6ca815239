// Telephone-number rules: keypad letters, normalisation and the pretty form.
#include "model/vl_telephone_helpers.h"

#include "utf8_text.h"

namespace model {

namespace {

// Holds the rules that turn typed phone numbers into a stored form and a grouped form for display.
// Normalising strips separators, maps letters to keypad digits and settles the prefix; the pretty
// form then relies on that clean input, because it picks a grouping by prefix and exact length.
// Nothing here keeps state between calls.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The table has one entry per letter, indexed by distance from "a", so "FLOWERS" becomes
// "3569377". Other characters pass through.
char keypadDigit(char c) {
  static constexpr char kDigits[] = "22233344455566677778889999";  // a..z
  if (c >= 'a' && c <= 'z') return kDigits[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kDigits[c - 'A'];
  return c;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string VLTelephoneHelpers::parseAlphaNumericPhoneNumber(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = keypadDigit(c);
  return out;
}

// Expects separators to be gone. "+12125550100" has 12 characters and gives "+1 (212) 555-0100";
// 11 digits starting with 1 or 10 that do not are grouped likewise, and other input comes back
// unchanged.
std::string VLTelephoneHelpers::prettyFormattedNumber(std::string_view s) {
  auto group = [](std::string_view a, std::string_view b, std::string_view c) {
    std::string out = "(";
    out.append(a).append(") ").append(b).append("-").append(c);
    return out;
  };
  if (startsWith(s, "+")) {
    if (startsWith(s, "+1") && s.size() == 12)
      return "+1 " + group(s.substr(2, 3), s.substr(5, 3), s.substr(8));
    return std::string(s);
  }
  if (startsWith(s, "1") && s.size() == 11) return "1 " + group(s.substr(1, 3), s.substr(4, 3), s.substr(7));
  if (!startsWith(s, "1") && s.size() == 10) return group(s.substr(0, 3), s.substr(3, 3), s.substr(6, 4));
  return std::string(s);
}

PhoneNumberNormalization VLTelephoneHelpers::normalizePhoneNumber(std::string_view text, bool wantPretty) {
  PhoneNumberNormalization result;
  std::string_view trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return result;

  // Only digits, ASCII letters, "*" and "+" are looked at. A "*" counts only
  // before any digit and only once; a "+" only before any digit.
  bool star = false, plus = false, digitSeen = false;
  std::string kept;
  kept.reserve(trimmed.size());
  for (char c : trimmed) {
    if (isAsciiDigit(c) || isAsciiLetter(c)) {
      kept += keypadDigit(c);
      // A letter counts as a digit here too, so a "+" or "*" after it is ignored.
      digitSeen = true;
    } else if (c == '*') {
      if (!digitSeen && !star) {
        kept += c;
        star = true;
      }
    } else if (c == '+') {
      if (!digitSeen) plus = true;
    }
  }
  const std::string& p = kept;

  result.ok = true;
  // Star codes and numbers of up to seven digits get no prefix: "555-0100" stays "5550100". A star
  // also overrides a typed "+".
  if (star || (!plus && p.size() <= 7)) {
    result.normalizedNumber = p;
    if (wantPretty) result.prettyNormalizedNumber = p;
    return result;
  }
  // The order decides. A typed "+" wins; "011442071234567" becomes "+442071234567"; a leading 1 is
  // tested before the length, so ten digits starting with 1 get "+" and not "+1".
  if (plus) result.normalizedNumber = "+" + p;
  else if (startsWith(p, "011")) result.normalizedNumber = "+" + p.substr(3);
  else if (startsWith(p, "1")) result.normalizedNumber = "+" + p;  // "+1" and the rest
  else if (p.size() == 10) result.normalizedNumber = "+1" + p;
  else result.normalizedNumber = "+" + p;
  if (wantPretty) result.prettyNormalizedNumber = prettyFormattedNumber(result.normalizedNumber);
  return result;
}

}  // namespace model
