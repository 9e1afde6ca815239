// Telephone identities and the phone class operations.
#include "model/vl_identity_telephone.h"

#include "fnd/bundle.h"
#include "model/log.h"
#include "model/vl_telephone_helpers.h"

namespace model {

namespace {

// Builds telephone identities and turns typed numbers into display text. Both number entry points
// first check the text against one character list, which the number field's formatter also reads,
// so letters are refused here although the normaliser can convert them. The number rules
// themselves sit in VLTelephoneHelpers; the methods here decide which steps run and in what order.
// A raw id is normalised as it is set, so different spellings of one number can end up equal.
constexpr std::string_view kValidCharacters = "0123456789()- +.";

bool isValid(char c) { return kValidCharacters.find(c) != std::string_view::npos; }

// Serves the log line only: cutting accepted characters from both ends leaves the part that caused
// the refusal. "555-CALL-1" gives "CALL"; accepted characters between two bad ones stay.
std::string_view trimValid(std::string_view s) {
  while (!s.empty() && isValid(s.front())) s.remove_prefix(1);
  while (!s.empty() && isValid(s.back())) s.remove_suffix(1);
  return s;
}

// True when every character of the number may be typed in one; a refusal
// is logged.
bool acceptedNumber(std::string_view number) {
  // Empty text passes, as it holds no character to refuse.
  for (char c : number) {
    if (isValid(c)) continue;
    std::string line = "Rejecting Number: ";
    line.append(number).append(" withTrimmedString: \"").append(trimValid(number)).append("\"");
    log(kLogLevelState, "-[VLIdentityTelephone initWithIdentifier:]", line);
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<VLIdentityTelephone> VLIdentityTelephone::identityWithIdentifier(std::string_view number) {
  if (!acceptedNumber(number)) return nullptr;
  return buildWithRawID<VLIdentityTelephone>(number);
}

std::string VLIdentityTelephone::displayTextOfNumber(std::string_view number) {
  if (!acceptedNumber(number)) return {};
  // Normalising comes first because the pretty form depends on prefix and length: "212 555 0100"
  // becomes "+12125550100", then "+1 (212) 555-0100".
  return prettyFormattedNumber(normalizePhoneNumber(number));
}

std::shared_ptr<VLIdentityTelephone> VLIdentityTelephone::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityTelephone>(identifier);
}

std::shared_ptr<VLIdentityTelephone> VLIdentityTelephone::identityWithRawIdentifier(
    std::string_view identifier) {
  return initWithRawIdentifier(identifier);
}

std::string_view VLIdentityTelephone::validPhoneNumberCharacters() { return kValidCharacters; }

std::string VLIdentityTelephone::normalizePhoneNumber(std::string_view text) {
  return VLTelephoneHelpers::normalizePhoneNumber(text, false).normalizedNumber;
}

// Separators must go before the helper runs, since it counts characters to pick a grouping: "(212)
// 555-0100" shrinks to ten digits.
std::string VLIdentityTelephone::strippedNumber(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool keep =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*' || c == '+';
    if (keep) out += c;
  }
  return out;
}

std::string VLIdentityTelephone::prettyFormattedNumber(std::string_view text) {
  return VLTelephoneHelpers::prettyFormattedNumber(strippedNumber(text));
}

std::string VLIdentityTelephone::parseAlphaNumericPhoneNumber(std::string_view text) {
  return VLTelephoneHelpers::parseAlphaNumericPhoneNumber(text);
}

void VLIdentityTelephone::setRawID(std::string_view rawID) {
  VLIdentity::setRawID(normalizePhoneNumber(rawID));
}

std::string VLIdentityTelephone::localizedStringForCapability(std::string_view) const {
  // The first match wins, so a number that is both work and mobile reads as work.
  if (isWork()) return fnd::localized("Call Work");
  if (isMobile()) return fnd::localized("Call Mobile");
  if (isHome()) return fnd::localized("Call Home");
  return fnd::localized("Call Number");
}

bool VLIdentityTelephone::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityTelephone*>(&other) != nullptr;
}

}  // namespace model
