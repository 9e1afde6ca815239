// KMPhoneNumberHelpers: keypad digits, display form and normalisation of numbers.
#include "messaging/km_phone_number_helpers.h"

#include "fnd/text.h"

namespace messaging {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Callers pass only ASCII letters. Lower case is folded to upper case, then the first upper bound
// that is not exceeded wins, so the tests must stay in ascending order. 'r' becomes 'R', passes
// the tests for 'C' to 'O' and stops at 'S', giving '7'; 'W' to 'Z' fall through to '9'.
char keypadDigit(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c <= 'C') return '2';
  if (c <= 'F') return '3';
  if (c <= 'I') return '4';
  if (c <= 'L') return '5';
  if (c <= 'O') return '6';
  if (c <= 'S') return '7';
  if (c <= 'V') return '8';
  return '9';
}

// The result is a view into the caller's text, not a copy, so it must not outlive that text. Input
// made only of blanks ends as an empty view.
std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Characters counted in UTF-16 units, as the display rules count them.
std::string part(std::string_view text, size_t from, size_t length) { return fnd::substringUtf16(text, from, length); }

}  // namespace

bool KMPhoneNumberHelpers::isPhoneNumber(std::string_view) { return false; }

// Each letter is swapped for one digit in place, so the length stays the same and punctuation is
// kept: "1-800-FLY" becomes "1-800-359".
std::string KMPhoneNumberHelpers::parseAlphaNumericPhoneNumber(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (isAsciiLetter(c)) c = keypadDigit(c);
  }
  return out;
}

std::string KMPhoneNumberHelpers::prettyFormattedNumber(std::string_view text) {
  const size_t length = fnd::utf16Length(text);
  std::string s(text);
  if (!s.empty() && s[0] == '+') {
    // Twelve characters are "+1" and ten more, cut as 3, 3 and the rest: "+14155550123" becomes
    // "+1 (415) 555-0123". Other text starting with "+" is returned unchanged.
    if (s.rfind("+1", 0) == 0 && length == 12) {
      return "+1 (" + part(s, 2, 3) + ") " + part(s, 5, 3) + "-" + part(s, 8, length - 8);
    }
    return s;
  }
  if (!s.empty() && s[0] == '1' && length == 11) {
    return "1 (" + part(s, 1, 3) + ") " + part(s, 4, 3) + "-" + part(s, 7, length - 7);
  }
  if ((s.empty() || s[0] != '1') && length == 10) {
    return "(" + part(s, 0, 3) + ") " + part(s, 3, 3) + "-" + part(s, 6, length - 6);
  }
  return s;
}

std::optional<KMPhoneNumberHelpers::NormalizedPhoneNumber> KMPhoneNumberHelpers::normalizePhoneNumber(
    std::string_view text) {
  std::string_view input = trimmed(text);
  if (input.empty()) return std::nullopt;

  std::string taken;
  bool starCode = false;
  bool international = false;
  bool tookDigitOrLetter = false;
  // Keeps ASCII letters and digits, notes a leading star or plus, and drops all other characters.
  for (char c : input) {
    if (c == '*') {
      // A star counts only as the first character kept, so "*67" is a star code while the star in
      // "67*" is dropped.
      if (taken.empty()) {
        taken.push_back(c);
        starCode = true;
      }
    } else if (c == '+') {
      // A plus counts only before the first digit or letter, so brackets may precede it, as in
      // "(+44)".
      if (!tookDigitOrLetter) international = true;
    } else if (isAsciiDigit(c) || isAsciiLetter(c)) {
      taken.push_back(c);
      tookDigitOrLetter = true;
    }
  }
  // Letters become digits before the prefix tests below, which therefore see the number as
  // dialled.
  const std::string digits = parseAlphaNumericPhoneNumber(taken);

  NormalizedPhoneNumber result;
  if (starCode) {
    result.normalizedNumber = result.prettyNormalizedNumber = digits;
    return result;
  }
  if (international) {
    result.normalizedNumber = "+" + digits;
  } else if (digits.size() <= 7) {
    // Short numbers get no country prefix and no layout. Input without a digit or letter, such as
    // "---", also ends here, with both strings empty rather than nullopt.
    result.normalizedNumber = result.prettyNormalizedNumber = digits;
    return result;
  } else if (digits.rfind("011", 0) == 0) {
    // The prefix "011" is replaced by a plus: "011442079460000" becomes "+442079460000".
    result.normalizedNumber = "+" + digits.substr(3);
  } else if (digits[0] == '1') {
    result.normalizedNumber = "+1" + digits.substr(1);
  } else {
    // Exactly ten digits are taken as a number lacking its "1"; any other length gets only the
    // plus.
    result.normalizedNumber = (digits.size() == 10 ? "+1" : "+") + digits;
  }
  result.prettyNormalizedNumber = prettyFormattedNumber(result.normalizedNumber);
  return result;
}

}  // namespace messaging
