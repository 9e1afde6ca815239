// Telephone identities: "tel:<normalised number>", on the "SMS" network, and
// the phone class operations that wrap the telephone-number rules.
#pragma once

#include "model/vl_identity.h"

namespace model {

class VLIdentityTelephone : public VLIdentity, public VLIdentityIMProtocol {
 public:
  using VLIdentity::VLIdentity;

  // Accepts only digits and "()- +."; anything else (letters included) is
  // refused with one log line and answers null. The raw ID is the normalised
  // number; the empty text gives the identifier "tel:".
  static std::shared_ptr<VLIdentityTelephone> identityWithIdentifier(std::string_view number);
  // What the identity made of this number would show (its displayID()),
  // without making one; empty, with the same log line, for a number
  // identityWithIdentifier refuses.
  static std::string displayTextOfNumber(std::string_view number);
  // Rebuilt from a stored identifier: the identifier is kept, the raw ID
  // (after "tel:") normalised again. Null without "tel:".
  static std::shared_ptr<VLIdentityTelephone> initWithRawIdentifier(std::string_view identifier);
  static std::shared_ptr<VLIdentityTelephone> identityWithRawIdentifier(std::string_view identifier);

  // ---- phone class operations ----
  // The characters a typed number may hold: the digits 0-9 and "()- +.".
  static std::string_view validPhoneNumberCharacters();
  // The normalised number; the empty string for blank input.
  static std::string normalizePhoneNumber(std::string_view text);
  // The input without every character but digits, ASCII letters, "*" and "+".
  static std::string strippedNumber(std::string_view text);
  // The pretty form of strippedNumber(text).
  static std::string prettyFormattedNumber(std::string_view text);
  static std::string parseAlphaNumericPhoneNumber(std::string_view text);

  const std::string& phoneNumber() const { return rawID(); }
  // The pretty form of the raw ID.
  std::string prettyFormattedNumber() const { return prettyFormattedNumber(rawID()); }

  const char* className() const override { return "VLIdentityTelephone"; }
  const char* tableName() const override { return "identities_phone"; }
  std::string serviceIdentifier() const override { return "tel"; }
  std::string networkSpecifier() const override { return "SMS"; }
  // Stores the normalised number.
  void setRawID(std::string_view rawID) override;
  std::string displayID() const override { return prettyFormattedNumber(); }
  std::string iconName() const override { return "network_icon_sms.png"; }
  std::string defaultCapability() const override { return kVLCapabilityCallTelephone; }
  // "Call Work", "Call Mobile", "Call Home" by label, else "Call Number"; localised.
  std::string localizedStringForCapability(std::string_view capability) const override;

 protected:
  bool isKindOfReceiverClass(const VLIdentity& other) const override;
};

}  // namespace model
