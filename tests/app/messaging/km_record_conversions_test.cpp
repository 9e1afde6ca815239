// Conversions between the service's records and the client's values: contact
// records under each contact-information flag, address-book records back, and
// message maps.
#include "messaging/km_record_conversions.h"

#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "messaging/km_presence.h"
#include "messaging/km_service_keys.h"

namespace {

using namespace messaging;

// The result of fromJson is dereferenced without a check, so every literal passed here has to be
// valid JSON. Records that are malformed for the converter must still parse as JSON.
fnd::Value parse(const char* json) { return *fnd::fromJson(json); }

// This record has no clientCapabilities, groups or addressbook. The checks for a zero capability
// value and for absent keys in the first test depend on that, so add such fields to another record
// instead.
const char* kBob =
    R"({"contact":{"id":"bob","network":"msn","authorized":1,
        "presence":{"presenceState":2,"presenceMessage":"out"}}})";

TEST(KMRecordConversions, PresenceOnlyWithItsFlag) {
  auto withPresence = infoDictionaryForRawContactAccordingToContactInfoFlags(parse(kBob), kKMContactInfoPresence);
  ASSERT_TRUE(withPresence);
  auto identity = withPresence->get(KMServiceIdentityKey).asObjectOf<KMIdentity>();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->uid(), "bob");
  EXPECT_EQ(identity->cloud(), kKMCloudMsn);
  auto presence = withPresence->get(KMServicePresenceKey).asObjectOf<KMPresence>();
  ASSERT_TRUE(presence);
  EXPECT_TRUE(presence->isEqual(*KMPresence::initWithStateMessage(2, "out")));
  // Capabilities are written even when the record lists none, as the number 0. First name and
  // groups behave differently: with nothing to read, their keys are absent.
  EXPECT_EQ(withPresence->get(KMServiceCapabilitiesKey), fnd::Value(0));
  EXPECT_EQ(withPresence->get(KMServiceAuthorizedKey), fnd::Value(1));
  EXPECT_FALSE(withPresence->contains(KMServiceFirstNameKey));
  EXPECT_FALSE(withPresence->contains(KMServiceGroupsKey));

  // The same record is converted with flags that leave presence out. Having presence data in the
  // record is not enough; the caller must also ask for it.
  auto without = infoDictionaryForRawContactAccordingToContactInfoFlags(parse(kBob), 6);
  EXPECT_FALSE(without->contains(KMServicePresenceKey));

  // Here presence is a text instead of an object. Since the flag asks for presence, the key is
  // still set, with an offline state. The missing network gives the Korvi cloud.
  auto noPresence = infoDictionaryForRawContactAccordingToContactInfoFlags(
      parse(R"({"contact":{"id":"carol","presence":"here"}})"), kKMContactInfoPresence);
  EXPECT_EQ(noPresence->get(KMServicePresenceKey).asObjectOf<KMPresence>()->state(), kKMPresenceOffline);
  EXPECT_EQ(noPresence->get(KMServiceIdentityKey).asObjectOf<KMIdentity>()->cloud(), kKMCloudKorvi);
}

TEST(KMRecordConversions, CapabilitiesGroupsAndAddressBook) {
  // The flags are 0, so this shows that capabilities, groups and address-book fields are converted
  // without any flag. Each list mixes usable entries with ones of the wrong kind, which must be
  // skipped without losing their neighbours.
  auto info = infoDictionaryForRawContactAccordingToContactInfoFlags(parse(R"({"contact":{
      "id":"bob",
      "clientCapabilities":[{"clientCapability":"voice"},{"clientCapability":"video"},
                            {"clientCapability":"sms"},"buzz",{"clientCapability":7}],
      "groups":[{"name":"Friends"},{"group":7},{"name":""},"Loose",{"name":"Co workers"}],
      "addressbook":{"id":1,"firstname":"Bob","lastname":"","mobileno":"(415) 555-0100","homeno":"",
                     "email":"b@x","lastModified":1325376000.5}}})"),
                                                                     0);
  ASSERT_TRUE(info);
  // 0x410000 is 0x400000 plus 0x10000, so the five list entries give just two bits. The bare text
  // "buzz" and the number 7 do not stop the others from being read.
  EXPECT_EQ(info->get(KMServiceCapabilitiesKey), fnd::Value(0x410000));
  // Five entries give three names in their original order. The name may stand under "name" or
  // "group", and the number 7 becomes the text "7". The empty name and the bare text "Loose" are
  // dropped.
  EXPECT_EQ(info->get(KMServiceGroupsKey), fnd::Value(fnd::Array{"Friends", "7", "Co workers"}));
  // The numeric id 1 comes back as text.
  EXPECT_EQ(info->get(KMServiceAddressBookIdKey), fnd::Value("1"));
  EXPECT_EQ(info->get(KMServiceFirstNameKey), fnd::Value("Bob"));
  EXPECT_FALSE(info->contains(KMServiceLastNameKey));  // empty texts are left out
  EXPECT_FALSE(info->contains(KMServiceHomePhoneKey));
  auto mobile = info->get(KMServiceMobilePhoneKey).asObjectOf<KMIdentity>();
  ASSERT_TRUE(mobile);
  EXPECT_EQ(mobile->cloud(), kKMCloudPhone);
  // Punctuation is stripped and a ten-digit number gets +1 in front: "(415) 555-0100" becomes
  // 4155550100, then +14155550100.
  EXPECT_EQ(mobile->uid(), "+14155550100");
  EXPECT_EQ(info->get(KMServiceEmailKey), fnd::Value("b@x"));
  // The record counts seconds from 1970 and fnd::Date from 2001, so 1325376000.5 becomes
  // 347068800.5. The half second must survive the conversion.
  EXPECT_EQ(info->get(KMServiceLastModifiedKey), fnd::Value(fnd::Date{1325376000.5 - fnd::kSecondsFrom1970To2001}));
}

// Two outcomes are kept apart. Without a "contact" object there is no result at all; with one,
// there is a result that lacks whatever could not be read.
TEST(KMRecordConversions, MalformedRecordsNeverFail) {
  EXPECT_FALSE(infoDictionaryForRawContactAccordingToContactInfoFlags(parse(R"({"id":"bob"})"), 30));
  EXPECT_FALSE(infoDictionaryForRawContactAccordingToContactInfoFlags(parse(R"({"contact":[1]})"), 30));
  EXPECT_FALSE(infoDictionaryForRawContactAccordingToContactInfoFlags(parse("[]"), 30));
  auto odd = infoDictionaryForRawContactAccordingToContactInfoFlags(
      parse(R"({"contact":{"id":["x"],"groups":{"name":"x"},"addressbook":"none","clientCapabilities":7}})"), 30);
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->contains(KMServiceIdentityKey));
  EXPECT_FALSE(odd->contains(KMServiceGroupsKey));
  EXPECT_EQ(odd->get(KMServiceCapabilitiesKey), fnd::Value(0));
}

TEST(KMRecordConversions, AddressBookRecordFromDictionary) {
  fnd::Dict info;
  info.set(KMServiceFirstNameKey, "Bob");
  // A phone held as an identity is written as its normalised uid, while a phone held as plain
  // text, such as the work number below, is written unchanged.
  info.set(KMServiceMobilePhoneKey, KMIdentity::initWithUidCloud("4155550100", kKMCloudPhone));
  info.set(KMServiceWorkPhoneKey, "555-0199");
  info.set(KMServiceIdentityKey, KMIdentity::initWithUid("bob"));  // not part of the record
  fnd::Dict raw = rawContactForInfoDictionary(info);
  // The whole dictionary is compared, so a stray key, for instance one made from the identity,
  // would fail here.
  EXPECT_EQ(raw, (fnd::Dict{{"firstname", "Bob"}, {"mobileno", "+14155550100"}, {"workno", "555-0199"}}));
  EXPECT_TRUE(rawContactForInfoDictionary({}).empty());
}

TEST(KMRecordConversions, MessageMaps) {
  // The clock is not passed to the conversions, yet it supplies the date of a message that has no
  // time stamp. It must therefore exist before they run.
  fnd::ManualClock clock(1'000'000, 1'400'000'000.0);
  auto sms = messageFromDictionaryIsSMSIsOfflineIsSystem(
      *parse(R"({"sender":"4155550100","network":"korvi","receiver":"Ann","msg":"hi","hash":"h",
                 "timeStamp":"1325376000","msgContext":"c1"})")
           .asDict(),
      true, false, false);
  // The SMS argument outweighs the record's own "korvi" network for the sender, whose number is
  // normalised like an address-book one. The receiver stays on the Korvi cloud and its uid is
  // lowercased.
  EXPECT_EQ(sms->source()->cloud(), kKMCloudPhone);
  EXPECT_EQ(sms->source()->uid(), "+14155550100");
  EXPECT_EQ(sms->target()->uid(), "ann");
  EXPECT_EQ(sms->target()->cloud(), kKMCloudKorvi);
  EXPECT_EQ(sms->date().secondsSince2001, 1325376000.0 - fnd::kSecondsFrom1970To2001);
  EXPECT_EQ(sms->content(), "hi");
  EXPECT_EQ(sms->externalHash(), "h");
  EXPECT_EQ(sms->messageId(), "c1");
  EXPECT_FALSE(sms->isLocal());
  EXPECT_EQ(sms->type(), kKMMessageNormal);

  auto echo = messageFromDictionaryIsSMSIsOfflineIsSystem(
      *parse(R"({"sender":"ann","network":"msn","echo":1})").asDict(), false, true, true);
  EXPECT_TRUE(echo->isLocal());
  EXPECT_TRUE(echo->isEcho());
  EXPECT_EQ(echo->type(), kKMMessageOffline);  // offline wins over system
  EXPECT_EQ(echo->source()->cloud(), kKMCloudMsn);
  // The map has no timeStamp, so the date is the manual clock's wall time, moved to the 2001
  // epoch.
  EXPECT_EQ(echo->date().secondsSince2001, 1'400'000'000.0 - fnd::kSecondsFrom1970To2001);
  EXPECT_FALSE(echo->target());

  // An empty map still gives a message. Its type comes from the arguments alone, and callers must
  // expect a null source.
  auto system = messageFromDictionaryIsSMSIsOfflineIsSystem({}, false, false, true);
  EXPECT_EQ(system->type(), kKMMessageSystem);
  EXPECT_FALSE(system->source());
}

}  // namespace
