// Telephone identities: which typed numbers are accepted, the normalised raw
// ID, identifier and display text, the log line for a refused number, and
// label texts.
#include "model/vl_identity_telephone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/log.h"

namespace model {
namespace {

// Collects log texts for the length of one test. The sink refers to this object, so the destructor
// puts the previous sink back before the members are destroyed.
class TelephoneIdentity : public ::testing::Test {
 protected:
  TelephoneIdentity() {
    previous_ =
        setLogSink([this](int, std::string_view, std::string_view text) { lines_.emplace_back(text); });
  }
  ~TelephoneIdentity() override { setLogSink(std::move(previous_)); }

  std::vector<std::string> lines_;

 private:
  LogSink previous_;
};

// For a refused number both expected texts are nullptr, whereas an empty string means accepted
// with nothing left.
struct AcceptCase {
  const char* typed;
  const char* rawID;  // nullptr: refused
  const char* displayID;
};

TEST_F(TelephoneIdentity, AcceptsOnlyDigitsAndPunctuation) {
  // Ten digits gain "+1", eleven starting with 1 gain "+", a leading "011" becomes "+", and seven
  // digits stay bare. "()" is accepted with an empty raw ID. The no-break space literal is split
  // because "\xA01234" would be read as one long hex escape.
  const AcceptCase cases[] = {
      {"(555) 123-4567", "+15551234567", "+1 (555) 123-4567"},
      {"011 44 20 7946 0958", "+442079460958", "+442079460958"},
      {"555-1234", "5551234", "5551234"},
      {"1-800-555-1234", "+18005551234", "+1 (800) 555-1234"},
      {"555.123.4567", "+15551234567", "+1 (555) 123-4567"},
      {"", "", ""},
      {"()", "", ""},
      {"1-800-FLOWERS", nullptr, nullptr},
      {"*67 555 1234", nullptr, nullptr},
      {"555\xC2\xA0"
       "1234",
       nullptr, nullptr},  // a no-break space is not a blank here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto phone = VLIdentityTelephone::identityWithIdentifier(c.typed);
    // The call screen's text of a number, made without an identity.
    EXPECT_EQ(VLIdentityTelephone::displayTextOfNumber(c.typed), c.displayID ? c.displayID : "");
    // displayTextOfNumber gives empty text for a refused number, while the identity is null and
    // must not be touched.
    if (!c.rawID) {
      EXPECT_FALSE(phone);
      continue;
    }
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->rawID(), c.rawID);
    EXPECT_EQ(phone->phoneNumber(), c.rawID);
    EXPECT_EQ(phone->identifier(), std::string("tel:") + c.rawID);
    EXPECT_EQ(phone->displayID(), c.displayID);
    EXPECT_EQ(phone->networkSpecifier(), "SMS");
  }
  // Three rows are refused, and each is tried by two calls, identityWithIdentifier and
  // displayTextOfNumber: 3 x 2 = 6.
  EXPECT_EQ(lines_.size(), 6u) << "each refusal logged once by each";
}

TEST_F(TelephoneIdentity, RefusalLogsTheTrimmedRest) {
  EXPECT_FALSE(VLIdentityTelephone::identityWithIdentifier("555-01a9"));
  ASSERT_EQ(lines_.size(), 1u);
  // The line quotes the number as typed, then what is left once the accepted characters are
  // trimmed away: "555-01" and "9" go, "a" stays.
  EXPECT_EQ(lines_[0], "Rejecting Number: 555-01a9 withTrimmedString: \"a\"");
}

TEST_F(TelephoneIdentity, SameNumberTypedTwoWaysIsOneIdentity) {
  auto a = VLIdentityTelephone::identityWithIdentifier("(555) 123-4567");
  auto b = VLIdentityTelephone::identityWithIdentifier("1 555 123 4567");
  // Ten digits and eleven with a leading 1 both normalise to "+15551234567", so identifier,
  // equality and hash agree.
  EXPECT_EQ(a->identifier(), b->identifier());
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());
}

TEST_F(TelephoneIdentity, CapabilityTextFollowsTheLabel) {
  auto phone = VLIdentityTelephone::identityWithIdentifier("555-1234");
  const std::pair<const char*, const char*> labels[] = {
      {"work", "Call Work"},    {"mobile", "Call Mobile"}, {"home", "Call Home"},
      {"pager", "Call Number"}, {"Work", "Call Number"},  // labels compare exactly
  };
  for (const auto& [label, text] : labels) {
    // The same object is relabelled each time, so the text must follow the current label. Labels
    // without their own text fall back to "Call Number".
    phone->setLabel(label);
    EXPECT_EQ(phone->localizedStringForCapability(kVLCapabilityCallTelephone), text) << label;
  }
  // The set includes the blank, plus and dot but not "*", which is why "*67 555 1234" is refused
  // above.
  EXPECT_TRUE(VLIdentityTelephone::validPhoneNumberCharacters() == "0123456789()- +.");
}

}  // namespace
}  // namespace model
