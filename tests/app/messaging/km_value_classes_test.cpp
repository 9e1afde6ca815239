// The web-service client's value classes: identities (cloud table,
// normalisation, equality, archive), presences, messages and phone numbers.
#include <gtest/gtest.h>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "messaging/km_identity.h"
#include "messaging/km_message.h"
#include "messaging/km_phone_number_helpers.h"
#include "messaging/km_presence.h"

namespace {

using namespace messaging;

// Names are looked up without regard to case. An empty name counts as korvi (0) and an unknown one
// gives -1, while a number outside the table has no name at all, so -1 cannot be turned back into
// text.
TEST(KMIdentity, CloudTableBothWays) {
  EXPECT_EQ(KMIdentity::cloudForIdentifier("MSN"), 2);
  EXPECT_EQ(KMIdentity::cloudForIdentifier("korvi"), 0);
  EXPECT_EQ(KMIdentity::cloudForIdentifier(""), 0);
  EXPECT_EQ(KMIdentity::cloudForIdentifier("Phone"), 999);
  EXPECT_EQ(KMIdentity::cloudForIdentifier("carrier-pigeon"), -1);
  EXPECT_EQ(KMIdentity::identifierForCloud(100), "tamblet");
  EXPECT_EQ(KMIdentity::identifierForCloud(11), std::nullopt);
  EXPECT_EQ(KMIdentity::identifierForCloud(-1), std::nullopt);
}

TEST(KMIdentity, NormalisesByCloud) {
  struct Row {
    const char* uid;
    int32_t cloud;
    const char* expected;
  };
  // Letters are lowered and characters that are not allowed are dropped. For korvi a domain of the
  // maker's own is cut off, but not a subdomain such as mail.korvi.com. Phone uids go through the
  // phone number normaliser instead.
  const Row rows[] = {
      {"John.Doe_1", kKMCloudMsn, "john.doe_1"},
      {"Jo#hn", kKMCloudMsn, "john"},
      {"J\xC3\xB6hn", kKMCloudAim, "jhn"},  // non-ASCII bytes are dropped
      {"Bob Smith+1", kKMCloudKorvi, "bob smith+1"},
      {"bob@korvi.com", kKMCloudKorvi, "bob"},
      {"Bob@Korvi.co.uk", kKMCloudKorvi, "bob"},
      {"bob@korvi.co.jp", kKMCloudKorvi, "bob@korvi.co.jp"},  // the exempt regional domain
      {"bob@korvi.com", kKMCloudMsn, "bob@korvi.com"},        // only the maker's own network is cut
      {"bob@mail.korvi.com", kKMCloudKorvi, "bob@mail.korvi.com"},
      {"(415) 555-0100", kKMCloudPhone, "+14155550100"},
      {"   ", kKMCloudPhone, "   "},  // blank: no number, the uid stays
      {"", kKMCloudKorvi, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KMIdentity::initWithUidCloud(row.uid, row.cloud)->uid(), row.expected) << row.uid;
  }
  // An unknown network name does not prevent the identity from being made; it just carries cloud
  // -1.
  EXPECT_EQ(KMIdentity::initWithUidCloudIdentifier("Bob", "nowhere")->cloud(), -1);
}

TEST(KMIdentity, LaterChangesAreNotNormalisedButCopiesAre) {
  auto identity = KMIdentity::initWithUid("bob");
  // The setter stores the text as given, while copy() normalises again, so a copy can hold a
  // different uid from its source.
  identity->setUid("BOB");
  EXPECT_EQ(identity->uid(), "BOB");
  EXPECT_EQ(identity->copy()->uid(), "bob");
}

TEST(KMIdentity, EqualityHashAndDescription) {
  auto a = KMIdentity::initWithUidCloud("bob", 2);
  // Both constructors normalise, so "BOB" with the name "msn" equals "bob" with cloud 2. Equal
  // identities must also have equal hashes.
  auto b = KMIdentity::initWithUidCloudIdentifier("BOB", "msn");
  auto c = KMIdentity::initWithUidCloud("bob", 0);
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(*c));
  // Comparing with an object of another class has to give false, not fail.
  EXPECT_FALSE(a->isEqual(*KMPresence::initWithState(0)));
  auto unset = KMIdentity::initWithUid("");
  EXPECT_TRUE(unset->isEqual(*KMIdentity::initWithUid("")));
  EXPECT_NE(a->description().find(", uid: bob, cloud: msn>"), std::string::npos) << a->description();
  // rfind with position 0 tests for a prefix. The object's address follows and differs from run to
  // run, so it is not compared.
  EXPECT_EQ(a->description().rfind("<KMIdentity: 0x", 0), 0u);
}

TEST(KMIdentity, ArchiveKeepsTheTextAsStored) {
  auto identity = KMIdentity::initWithUidCloud("bob", 2);
  fnd::Dict archive = identity->archivedDictionary();
  EXPECT_EQ(archive.get("uid"), fnd::Value("bob"));
  EXPECT_EQ(archive.get("cld"), fnd::Value(2));

  // Restoring skips the clean-up that the constructors do: the capitals, the blank and the "!" all
  // stay. An archive whose uid is not text gives no identity.
  fnd::Dict stored{{"uid", "Not Sanitised!"}, {"cld", 0}};
  auto restored = KMIdentity::initWithArchivedDictionary(stored);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->uid(), "Not Sanitised!");
  EXPECT_FALSE(KMIdentity::initWithArchivedDictionary(fnd::Dict{{"uid", 5}}));
}

TEST(KMPresence, EqualityAndDisplayTexts) {
  // A presence without a message and one with an empty message count as the same, so their hashes
  // have to agree as well.
  EXPECT_TRUE(KMPresence::initWithState(2)->isEqual(*KMPresence::initWithStateMessage(2, "")));
  EXPECT_EQ(KMPresence::initWithState(2)->hash(), KMPresence::initWithStateMessage(2, "")->hash());
  EXPECT_FALSE(KMPresence::initWithState(2)->isEqual(*KMPresence::initWithStateMessage(2, "x")));

  EXPECT_EQ(KMPresence::initWithStateMessage(2, "In a meeting")->displayMessage(), "In a meeting");
  EXPECT_EQ(KMPresence::initWithState(2)->displayMessage(), "Busy");
  // The state's text is looked up under its English word, so one entry changes what is shown. The
  // override holds beyond this object and has to be reset before the checks that follow.
  fnd::Bundle::setLocalized("Localizable", "Busy", "Occupied");
  EXPECT_EQ(KMPresence::initWithState(2)->displayMessage(), "Occupied");
  fnd::Bundle::resetOverrides();
  // State 999 has a text of its own, while 0 and the unknown 99 show nothing. identifierForState
  // differs: it names an unknown state, as in "unknown(42)".
  EXPECT_EQ(KMPresence::initWithState(999)->displayMessage(), "Idle");
  EXPECT_EQ(KMPresence::initWithState(0)->displayMessage(), "");
  EXPECT_EQ(KMPresence::initWithState(99)->displayMessage(), "");

  EXPECT_EQ(KMPresence::identifierForState(42), "unknown(42)");
  EXPECT_EQ(KMPresence::identifierForState(-1), "offline");
  EXPECT_NE(KMPresence::initWithState(2)->description().find("state: busy, message: (null)>"), std::string::npos);
}

TEST(KMPresence, ArchiveRoundTrip) {
  auto presence = KMPresence::initWithStateMessage(6, "calling");
  fnd::Dict archive = presence->archivedDictionary();
  // The short keys are the stored form, so renaming one would make archives already written
  // unreadable.
  EXPECT_EQ(archive.get("st"), fnd::Value(6));
  EXPECT_EQ(archive.get("msg"), fnd::Value("calling"));
  EXPECT_TRUE(KMPresence::initWithArchivedDictionary(archive)->isEqual(*presence));
}

TEST(KMMessage, DefaultsAndEquality) {
  // Fixes the current time, which a new message takes as its date. Dates count from 2001:
  // 1325376000 - 978307200 = 347068800.
  fnd::ManualClock clock(1'000'000, 1'325'376'000.0);
  auto message = KMMessage::init();
  EXPECT_EQ(message->content(), "");
  EXPECT_EQ(message->date().secondsSince2001, 1'325'376'000.0 - fnd::kSecondsFrom1970To2001);

  std::string text = "hello";
  auto bob = KMIdentity::initWithUid("bob");
  auto a = KMMessage::initWithContentSourceTargetType(std::string(text), bob, KMIdentity::initWithUid("ann"), 0);
  // Uses a new string and a copy of the identity, so equality can only come from the contents and
  // not from shared objects.
  auto b = KMMessage::initWithContentSourceTargetType(std::string(text.c_str()), bob->copy(),
                                                      KMIdentity::initWithUid("ann"), 0);
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());
  b->setMessageId("m1");
  EXPECT_FALSE(a->isEqual(*b));
  // Each change is undone before the next one, so every comparison fails because of a single
  // field. The null target comes last and must compare as different without being dereferenced.
  b->setMessageId("");
  b->setEcho(true);
  EXPECT_FALSE(a->isEqual(*b));
  b->setEcho(false);
  b->setTarget(nullptr);
  EXPECT_FALSE(a->isEqual(*b));
}

TEST(KMMessage, ArchiveRestoresEveryField) {
  // Each field gets a value of its own and both flags are true, so a field lost on the way through
  // the archive would show.
  auto message = KMMessage::initWithContentSourceTargetDateExternalHashTypeIsLocalIsEchoMessageId(
      "notice", KMIdentity::initWithUidCloud("+14155550100", kKMCloudPhone), KMIdentity::initWithUid("ann"),
      fnd::Date{12345.5}, "h1", kKMMessageSystem, true, true, "ctx-9");
  fnd::Dict archive = message->archivedDictionary();
  for (const char* key : {"cnt", "src", "tar", "dte", "hsh", "typ", "lcl", "ech", "mid"}) {
    EXPECT_TRUE(archive.contains(key)) << key;
  }
  auto restored = KMMessage::initWithArchivedDictionary(archive);
  EXPECT_TRUE(restored->isEqual(*message));
  EXPECT_EQ(restored->type(), kKMMessageSystem);
  EXPECT_TRUE(restored->isEcho());
  EXPECT_EQ(restored->messageId(), "ctx-9");
  EXPECT_NE(message->description().find("\n\ttype: system\n\tlocal: YES>"), std::string::npos)
      << message->description();
}

TEST(KMPhoneNumberHelpers, Normalisation) {
  struct Row {
    const char* input;
    const char* normalized;
    const char* pretty;
  };
  // Ten digits get "+1", the prefix 011 becomes "+", and letters turn into keypad digits (FLOWERS
  // is 3569377). Seven digits and "*86" stay without a plus, while eight digits get one. Brackets
  // and dashes appear only in numbers that start with +1.
  const Row rows[] = {
      {"(415) 555-0100", "+14155550100", "+1 (415) 555-0100"},
      {"1-800-FLOWERS", "+18003569377", "+1 (800) 356-9377"},
      {"011 44 20 7946 0000", "+442079460000", "+442079460000"},
      {"+44 20 7946 0000", "+442079460000", "+442079460000"},
      {"555-0100", "5550100", "5550100"},
      {"*86", "*86", "*86"},
      {"  +1 (415) 555-0100\n", "+14155550100", "+1 (415) 555-0100"},
      {"12345678", "+12345678", "+12345678"},
      {"98765432", "+98765432", "+98765432"},
  };
  for (const Row& row : rows) {
    auto result = KMPhoneNumberHelpers::normalizePhoneNumber(row.input);
    // Stops the test before an empty result is dereferenced. Blank input gives such an empty
    // result, which is why the identity test keeps a blank phone uid unchanged.
    ASSERT_TRUE(result) << row.input;
    EXPECT_EQ(result->normalizedNumber, row.normalized) << row.input;
    EXPECT_EQ(result->prettyNormalizedNumber, row.pretty) << row.input;
  }
  EXPECT_FALSE(KMPhoneNumberHelpers::normalizePhoneNumber(" \t\n "));
  EXPECT_FALSE(KMPhoneNumberHelpers::isPhoneNumber("+14155550100"));
  // Replaces only the letters; the dashes stay, as this step does not normalise.
  EXPECT_EQ(KMPhoneNumberHelpers::parseAlphaNumericPhoneNumber("1-800-Flowers"), "1-800-3569377");
  EXPECT_EQ(KMPhoneNumberHelpers::prettyFormattedNumber("4155550100"), "(415) 555-0100");
  EXPECT_EQ(KMPhoneNumberHelpers::prettyFormattedNumber("14155550100"), "1 (415) 555-0100");
  // There are ten digits here too, but after a plus that does not begin +1, so the number is not
  // split in the American way.
  EXPECT_EQ(KMPhoneNumberHelpers::prettyFormattedNumber("+4415550100"), "+4415550100");
}

}  // namespace
