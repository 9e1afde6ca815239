// Phone-number rules: normalisation, pretty forms, keypad letters and the
// phone-field formatter.
#include "model/vl_telephone_helpers.h"

#include <gtest/gtest.h>

#include "model/vl_identity.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_telephone_formatter.h"

namespace model {
namespace {

struct NormalizeCase {
  const char* input;
  bool ok;
  const char* normalized;
  const char* pretty;
};

// input                          ok     normalised          pretty
const NormalizeCase kNormalizeCases[] = {
    // North-American forms
    {"(555) 123-4567", true, "+15551234567", "+1 (555) 123-4567"},
    {"5551234567", true, "+15551234567", "+1 (555) 123-4567"},
    {"555.123.4567", true, "+15551234567", "+1 (555) 123-4567"},
    {"1-800-555-1234", true, "+18005551234", "+1 (800) 555-1234"},
    {"1-800-FLOWERS", true, "+18003569377", "+1 (800) 356-9377"},
    {"1-800-flowers", true, "+18003569377", "+1 (800) 356-9377"},
    {"  1 (800) 555 1234 \n", true, "+18005551234", "+1 (800) 555-1234"},
    // international
    {"011 44 20 7946 0958", true, "+442079460958", "+442079460958"},
    {"+44 20 7946 0958", true, "+442079460958", "+442079460958"},
    {"+1 555 123 4567", true, "+15551234567", "+1 (555) 123-4567"},
    {"442079460958", true, "+442079460958", "+442079460958"},
    {"12345678", true, "+12345678", "+12345678"},
    // local: seven digits or fewer stay as typed
    {"555-1234", true, "5551234", "5551234"},
    {"911", true, "911", "911"},
    {"+911", true, "+911", "+911"},
    // service codes: one leading "*" stays; a "*" or "+" after a digit is dropped
    {"*67 555 1234", true, "*675551234", "*675551234"},
    {"**21*", true, "*21", "*21"},
    {"555*1234", true, "5551234", "5551234"},
    {"44+20", true, "4420", "4420"},
    // letters are keypad digits
    {"GOOG411", true, "4664411", "4664411"},
    // no number at all
    {"", false, "", ""},
    {" \t\r\n ", false, "", ""},
    {"()", true, "", ""},
    {"#!?/", true, "", ""},
    {"\xE2\x98\x8E 555-1234", true, "5551234", "5551234"},   // a telephone sign before it
    {"\xEF\xBC\x95\xEF\xBC\x95\xEF\xBC\x95", true, "", ""},  // full-width digits are not ASCII
};

TEST(VLTelephoneHelpers, NormalizesTypedNumbers) {
  for (const auto& c : kNormalizeCases) {
    SCOPED_TRACE(c.input);
    PhoneNumberNormalization n = VLTelephoneHelpers::normalizePhoneNumber(c.input);
    EXPECT_EQ(n.ok, c.ok);
    EXPECT_EQ(n.normalizedNumber, c.normalized);
    EXPECT_EQ(n.prettyNormalizedNumber, c.pretty);
    // The identity class's operation is the same normalisation without the pretty form.
    EXPECT_EQ(VLIdentityTelephone::normalizePhoneNumber(c.input), c.normalized);
    EXPECT_EQ(VLTelephoneHelpers::normalizePhoneNumber(c.input, false).prettyNormalizedNumber, "");
  }
}

TEST(VLTelephoneHelpers, PrettyFormsFollowNorthAmericanGrouping) {
  const std::pair<const char*, const char*> cases[] = {
      {"+15551234567", "+1 (555) 123-4567"},
      {"+1555123456", "+1555123456"},  // "+1" but eleven characters
      {"+442079460958", "+442079460958"},
      {"15551234567", "1 (555) 123-4567"},
      {"5551234567", "(555) 123-4567"},
      {"1555123456", "1555123456"},  // ten starting with "1"
      {"555123456", "555123456"},    // nine
      {"", ""},
  };
  for (const auto& [input, pretty] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(VLTelephoneHelpers::prettyFormattedNumber(input), pretty);
  }
  // The identity class's form strips punctuation first.
  EXPECT_EQ(VLIdentityTelephone::prettyFormattedNumber("(555) 123-4567"), "(555) 123-4567");
  EXPECT_EQ(VLIdentityTelephone::prettyFormattedNumber("+1 555.123.4567"), "+1 (555) 123-4567");
  EXPECT_EQ(VLIdentityTelephone::strippedNumber("*67 (555) abc-12+3"), "*67555abc12+3");
}

TEST(VLTelephoneHelpers, KeypadLettersBecomeDigits) {
  EXPECT_EQ(VLTelephoneHelpers::parseAlphaNumericPhoneNumber("abcdefghijklmnopqrstuvwxyz"),
            "22233344455566677778889999");
  EXPECT_EQ(VLTelephoneHelpers::parseAlphaNumericPhoneNumber("1-800-FLOWERS"), "1-800-3569377");
  // Only ASCII letters change; everything else stays as it is.
  EXPECT_EQ(VLIdentityTelephone::parseAlphaNumericPhoneNumber("\xC3\x84"
                                                              "B*#"),
            "\xC3\x84"
            "2*#");
  EXPECT_FALSE(VLTelephoneHelpers::isPhoneNumber("5551234567"));
}

TEST(VLTelephoneFormatter, PartialTextKeepsOnlyPhoneCharacters) {
  VLTelephoneFormatter formatter;
  auto bad = formatter.isPartialStringValid("555-01a9");
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.newEditingString, "555-019");
  EXPECT_EQ(bad.errorDescription, "Invalid Phone Number");

  auto good = formatter.isPartialStringValid("+1 (555) 123-4567.");
  EXPECT_TRUE(good.valid);
  EXPECT_FALSE(good.newEditingString);
  EXPECT_FALSE(good.errorDescription);
}

TEST(VLTelephoneFormatter, ObjectValuesArePlainIdentities) {
  VLTelephoneFormatter formatter;
  auto value = formatter.getObjectValueForString("none:555-1234");
  ASSERT_TRUE(value.identity);
  EXPECT_EQ(value.identity->rawID(), "555-1234");
  EXPECT_EQ(formatter.stringForObjectValue(value.identity.get()), "555-1234");

  auto refused = formatter.getObjectValueForString("555-1234");
  EXPECT_FALSE(refused.identity);
  EXPECT_EQ(refused.errorDescription, "Invalid Phone Number");

  // Only an object of exactly the root class has a string form.
  auto phone = VLIdentityTelephone::identityWithIdentifier("555-1234");
  EXPECT_FALSE(formatter.stringForObjectValue(phone.get()));
  EXPECT_FALSE(formatter.stringForObjectValue(nullptr));
}

}  // namespace
}  // namespace model
