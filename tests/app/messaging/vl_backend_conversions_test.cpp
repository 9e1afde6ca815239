// The backend's value conversions in both directions and the conversion of a
// buddy-list reply into a presence batch, including replies with odd fields.
#include "messaging/vl_backend_conversions.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "messaging/km_service_keys.h"
#include "model/vl_contact_info.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "support/test_common.h"

namespace messaging {
namespace {

using messaging::testing::km;

using model::VLIdentityPtr;


// The mapping is a set of cases rather than ranges: 998 and 1000 on either side of 999 give 0
// while 999 gives 2, and -2 gives 0 although -1 gives 5. States without a case of their own, such
// as 13 or 100, are expected to give 0.
TEST(BackendConversions, PresenceToAvailability) {
  const std::pair<int32_t, int32_t> rows[] = {
      {0, 1},  {1, 3},  {5, 3},  {9, 3},  {10, 0},  {11, 0},  {12, 6},  {13, 0},
      {14, 0}, {-1, 5}, {-2, 0}, {99, 1}, {100, 0}, {998, 0}, {999, 2}, {1000, 0},
  };
  for (const auto& [state, availability] : rows)
    EXPECT_EQ(vlAvailabilityForKMPresence(*KMPresence::initWithState(state)), availability) << "state " << state;
}

// Not an exact inverse of the mapping above. Availability 2 goes out as 999 and reads back as 2,
// but 4 goes out as 0, which reads back as 1. Availabilities 0, 5, 6, 7 and an unknown 42 all go
// out as -1, which reads back as 5.
TEST(BackendConversions, AvailabilityToPresence) {
  const std::pair<int32_t, int32_t> rows[] = {{1, 0},  {4, 0},  {2, 999}, {3, 2},  {0, -1},
                                              {5, -1}, {6, -1}, {7, -1},  {42, -1}};
  for (const auto& [availability, state] : rows) {
    auto presence = presenceForAvailability(availability, "out");
    EXPECT_EQ(presence->state(), state) << "availability " << availability;
    // The text is carried along whatever the availability, even for the values that end up as
    // state -1.
    EXPECT_EQ(presence->message(), "out");
  }
}

// The class depends on the cloud alone. Lcs, Ibm and Tamblet have no class of their own in this
// direction and come out as VLIdentityKIM, so a VLIdentityLCS or VLIdentityLotus sent out does not
// come back as the same type.
TEST(BackendConversions, ClientIdentityToApplicationIdentityByCloud) {
  struct Row {
    int32_t cloud;
    const char* uid;
    // A reference because std::type_info can't be copied; what typeid yields lives until the
    // program ends, so the row may hold on to it.
    const std::type_info& type;
  };
  const Row rows[] = {
      {kKMCloudAim, "ann", typeid(model::VLIdentityAIM)},
      {kKMCloudMsn, "ann", typeid(model::VLIdentityMSN)},
      {kKMCloudPhone, "14155550100", typeid(model::VLIdentityTelephone)},
      {kKMCloudKorvi, "ann", typeid(model::VLIdentityKIM)},
      {kKMCloudLcs, "ann", typeid(model::VLIdentityKIM)},
      {kKMCloudIbm, "ann", typeid(model::VLIdentityKIM)},
      {kKMCloudTamblet, "ann", typeid(model::VLIdentityKIM)},
  };
  for (const Row& row : rows) {
    auto identity = vlIdentityForKMIdentity(km(row.uid, row.cloud), std::string("work"));
    // Has to stop the test on null, since the next line dereferences the result.
    ASSERT_TRUE(identity) << row.cloud;
    // typeid on the dereferenced pointer gives the dynamic type and needs an exact match; a class
    // derived from the expected one would fail.
    EXPECT_EQ(typeid(*identity), row.type) << row.cloud;
    EXPECT_EQ(identity->label(), "work");
  }
  EXPECT_EQ(vlIdentityForKMIdentity(nullptr), nullptr);
  // An identity object with an empty uid counts as no identity and converts to null, just as a
  // null pointer does.
  EXPECT_EQ(vlIdentityForKMIdentity(km("")), nullptr);
  EXPECT_EQ(vlIdentityForKMIdentity(km("ann"))->label(), "home") << "no label keeps the default";
}

// Four networks have a cloud of their own; the rest fall back to the Korvi cloud, here an IM
// identity on "jabber" and even an e-mail address.
TEST(BackendConversions, ApplicationIdentityToClientIdentityByNetwork) {
  const std::pair<VLIdentityPtr, int32_t> rows[] = {
      {model::VLIdentityMSN::identityWithIdentifier("ann"), kKMCloudMsn},
      {model::VLIdentityAIM::identityWithIdentifier("ann"), kKMCloudAim},
      {model::VLIdentityLotus::identityWithIdentifier("ann"), kKMCloudIbm},
      {model::VLIdentityLCS::identityWithIdentifier("ann"), kKMCloudLcs},
      {model::VLIdentityKIM::identityWithIdentifier("ann"), kKMCloudKorvi},
      {model::VLIdentityIM::identityWithIdentifierAndNetworkSpecifier("ann", "jabber"), kKMCloudKorvi},
      {model::VLIdentityEmail::identityWithIdentifier("ann@example.com"), kKMCloudKorvi},
  };
  for (const auto& [identity, cloud] : rows) {
    auto converted = kmIdentityForVLIdentity(identity);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->cloud(), cloud) << identity->description();
  }
  EXPECT_EQ(kmIdentityForVLIdentity(nullptr), nullptr);
}

TEST(BackendConversions, SMSNumberLosesOnlyALeadingPlus) {
  EXPECT_EQ(k_smsNumberForTelephoneIdentity(*model::VLIdentityTelephone::identityWithIdentifier("+14155550100")),
            "14155550100");
  // A number without a plus passes through unchanged, so the first character must not be cut off
  // blindly.
  EXPECT_EQ(k_smsNumberForTelephoneIdentity(*model::VLIdentityTelephone::identityWithIdentifier("12345")), "12345");
}

// The last two rows both have a phone as source. With a Korvi target the sender is labelled
// "mobile" and the recipient becomes smsSelf; with a phone as target too, the sender keeps "home"
// and the target stays the recipient.
TEST(BackendConversions, ReceivedMessages) {
  auto smsSelf = model::VLIdentityTelephone::identityWithIdentifier("0");
  struct Row {
    const char* name;
    KMIdentityPtr source;
    KMIdentityPtr target;
    const char* senderLabel;
    bool toSmsSelf;  // else the target
  };
  const Row rows[] = {
      {"korvi", km("bob"), km("ann"), "home", false},
      {"msn", km("carol", kKMCloudMsn), km("ann"), "home", false},
      {"sms from a phone", km("14155550100", kKMCloudPhone), km("ann"), "mobile", true},
      {"echo of the user's own sms", km("0", kKMCloudPhone), km("14155550100", kKMCloudPhone), "home", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // After the date and hash come the type, isLocal (false), isEcho (true) and the message id.
    // The two flags are adjacent bools, so swapping them would still compile.
    auto message = KMMessage::initWithContentSourceTargetDateExternalHashTypeIsLocalIsEchoMessageId(
        "hi", row.source, row.target, fnd::Date{100}, "H1", kKMMessageOffline, false, true, "m1");
    auto converted = vlMessageForKMMessage(message, smsSelf);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->text(), "hi");
    EXPECT_EQ(converted->sender()->label(), row.senderLabel);
    if (row.toSmsSelf) {
      // Compares pointers: the identity passed in must be handed on as the same object, not as an
      // equal copy.
      EXPECT_EQ(converted->recipient(), smsSelf);
    } else {
      // The expected ID comes from the identity conversion itself, so this checks that both paths
      // agree rather than a literal value.
      EXPECT_EQ(converted->recipient()->rawID(), vlIdentityForKMIdentity(row.target)->rawID());
    }
    EXPECT_EQ(converted->date().secondsSince2001, 100);
    EXPECT_EQ(converted->externalHash(), std::optional<std::string>("H1"));
    EXPECT_EQ(converted->type(), kKMMessageOffline);
    EXPECT_TRUE(converted->isEcho());
    EXPECT_EQ(converted->messageId(), std::optional<std::string>("m1"));
  }
  // An unknown type reads as normal; no hash stays none; no sender, no message.
  auto odd = KMMessage::initWithContentSourceTargetType("x", km("bob"), km("ann"), 7);
  EXPECT_EQ(vlMessageForKMMessage(odd, smsSelf)->type(), 0);
  EXPECT_EQ(vlMessageForKMMessage(odd, smsSelf)->externalHash(), std::nullopt);
  EXPECT_EQ(vlMessageForKMMessage(KMMessage::initWithContentSourceTargetType("x", nullptr, km("ann"), 0), smsSelf),
            nullptr);
  EXPECT_EQ(vlMessageForKMMessage(nullptr, smsSelf), nullptr);
}

// An MSN recipient without a domain gets "@msn.com" added, and a phone number loses its plus.
// Types 0, 1 and 2 are kept, while 9 is sent as 0. The source stays "ann" whichever network the
// recipient is on.
TEST(BackendConversions, OutgoingMessages) {
  auto ann = model::VLIdentityKIM::identityWithIdentifier("ann");
  struct Row {
    const char* name;
    VLIdentityPtr recipient;
    // The type set on the application's message; sentType is what must come out, and the two
    // differ only in the last row, 9 against 0.
    int32_t type;
    const char* uid;
    int32_t cloud;
    int32_t sentType;
  };
  const Row rows[] = {
      {"korvi", model::VLIdentityKIM::identityWithIdentifier("bob"), 0, "bob", kKMCloudKorvi, 0},
      {"msn, offline", model::VLIdentityMSN::identityWithIdentifier("carol"), 1, "carol@msn.com", kKMCloudMsn, 1},
      {"sms with +", model::VLIdentityTelephone::identityWithIdentifier("+14155550100"), 2, "14155550100",
       kKMCloudPhone, 2},
      {"sms without +", model::VLIdentityTelephone::identityWithIdentifier("12345"), 9, "12345", kKMCloudPhone, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto message = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("hi", ann, row.recipient, true);
    message->setType(row.type);
    message->setExternalHash("H");
    auto sent = kmMessageForVLMessage(message);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target()->uid(), row.uid);
    EXPECT_EQ(sent->target()->cloud(), row.cloud);
    EXPECT_EQ(sent->source()->uid(), "ann");
    EXPECT_EQ(sent->type(), row.sentType);
    EXPECT_TRUE(sent->isLocal());
    EXPECT_EQ(sent->externalHash(), "H");
  }
}

// Unlike the SMS number, a participant's uid keeps its plus. Of the four inputs the null is
// dropped and the second "bob" is recognised by value, since it is a separate object, which leaves
// two in their original order.
TEST(BackendConversions, ChatParticipantsKeepThePlusAndAppearOnce) {
  auto phone = model::VLIdentityTelephone::identityWithIdentifier("+14155550100");
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  auto list =
      kmIdentitiesForChatParticipants({phone, bob, nullptr, model::VLIdentityKIM::identityWithIdentifier("bob")});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->uid(), phone->rawID());
  EXPECT_EQ(list[0]->uid().front(), '+');
  EXPECT_EQ(list[0]->cloud(), kKMCloudPhone);
  EXPECT_EQ(list[1]->uid(), "bob");
}

// The smallest usable reply entry: an identity object under its key. Each test adds the fields it
// needs.
fnd::Dict contact(const char* uid) {
  fnd::Dict entry;
  entry.set(KMServiceIdentityKey, km(uid));
  return entry;
}

TEST(BackendConversions, BuddyListReplyBecomesAPresenceBatch) {
  fnd::Dict full = contact("bob");
  full.set(KMServiceFirstNameKey, "Bob");
  full.set(KMServiceLastNameKey, "Baker");
  // State 2 is not in the table of the first test; it must read as availability 3, checked below.
  full.set(KMServicePresenceKey, KMPresence::initWithStateMessage(2, "lunch"));
  full.set(KMServiceHomePhoneKey, km("14155550101", kKMCloudPhone));
  full.set(KMServiceMobilePhoneKey, km("14155550102", kKMCloudPhone));
  full.set(KMServiceWorkPhoneKey, km("14155550103", kKMCloudPhone));
  full.set(KMServiceEmailKey, "bob@example.com");
  full.set(KMServiceGroupsKey, fnd::Array{"Friends", "Work", "Friends"});
  full.set(KMServiceCapabilitiesKey, 0x8004);
  full.set(KMServiceLastModifiedKey, fnd::Date{5});
  // Here the fields are present but hold nothing usable: an empty name, an empty group list, and
  // text where the capabilities should be a number.
  fnd::Dict bare = contact("carol");
  bare.set(KMServiceFirstNameKey, "");
  bare.set(KMServiceGroupsKey, fnd::Array{});
  bare.set(KMServiceCapabilitiesKey, "lots");

  auto batch = presenceBatchForContacts(fnd::Array{full, bare});
  ASSERT_EQ(batch.size(), 2u);
  // The batch holds plain identities, while names, availability and status are read through
  // VLIdentityIM. A different class would give null here, hence the assertion that follows.
  auto bob = std::dynamic_pointer_cast<model::VLIdentityIM>(batch[0].first);
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->firstName(), "Bob");
  EXPECT_EQ(bob->lastName(), "Baker");
  EXPECT_EQ(bob->availability(), 3);
  ASSERT_TRUE(bob->status());
  EXPECT_EQ(bob->status()->fullText(), std::optional<std::string>("lunch"));
  const fnd::Dict& details = batch[0].second;
  // The phone numbers and the address travel as further identities in the details, not on the
  // buddy. Their order is home, mobile, work, then e-mail, and each phone's label comes from the
  // key it was stored under.
  auto others = model::identitiesInValue(details.get(model::vlci_otherIdentites));
  ASSERT_EQ(others.size(), 4u);
  EXPECT_EQ(others[0]->label(), "home");
  EXPECT_EQ(others[1]->label(), "mobile");
  EXPECT_EQ(others[2]->label(), "work");
  EXPECT_EQ(typeid(*others[3]), typeid(model::VLIdentityEmail));
  // The second "Friends" is dropped and the first keeps its place.
  EXPECT_EQ(details.get(model::vlci_labels), (fnd::Value(fnd::Array{"Friends", "Work"})));
  EXPECT_EQ(details.get(model::vlci_clientCapabilities).asInteger(), 0x8004);
  EXPECT_EQ(details.get(model::vlci_lastModifiedDate).asDate()->secondsSince2001, 5);

  auto carol = std::dynamic_pointer_cast<model::VLIdentityIM>(batch[1].first);
  EXPECT_EQ(carol->firstName(), "") << "an empty name leaves the name as it was";
  EXPECT_EQ(carol->availability(), 5) << "no presence: offline";
  // Unusable fields must leave no key at all, so an empty group list does not show up as an empty
  // list of labels.
  EXPECT_TRUE(batch[1].second.empty()) << batch[1].second.size();
}

TEST(BackendConversions, OddBuddyListEntriesAreSkipped) {
  fnd::Dict later = contact("bob");
  later.set(KMServiceFirstNameKey, "Later");
  // The identity is good but every other field has the wrong type. Such fields are ignored one by
  // one, and the buddy itself stays in the batch.
  fnd::Dict oddFields = contact("dave");
  oddFields.set(KMServicePresenceKey, "available");
  oddFields.set(KMServiceHomePhoneKey, "14155550101");
  oddFields.set(KMServiceGroupsKey, "Friends");
  oddFields.set(KMServiceEmailKey, 42);
  oddFields.set(KMServiceFirstNameKey, fnd::Array{"x"});
  fnd::Dict noIdentity;
  noIdentity.set(KMServiceFirstNameKey, "Nobody");
  // The identity must be an identity object; the bare text "eve" is not turned into one.
  fnd::Dict textIdentity;
  textIdentity.set(KMServiceIdentityKey, "eve");
  // Nine entries give two buddies. "bob" comes first and again last, and the five entries after
  // the first have no usable identity: text, a number, an empty value, and maps whose identity is
  // absent or text. The identity with an empty uid goes the same way, and "dave" stays.
  fnd::Array reply{contact("bob"), "not a map", 7,         fnd::Value(), noIdentity,
                   textIdentity,   contact(""), oddFields, later};
  auto batch = presenceBatchForContacts(reply);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].first->rawID(), "bob");
  EXPECT_EQ(std::dynamic_pointer_cast<model::VLIdentityIM>(batch[0].first)->firstName(), "Later")
      << "a repeated buddy keeps its first place and its last entry";
  EXPECT_EQ(batch[1].first->rawID(), "dave");
  // The text "available" is not a presence object, so it counts as no presence and gives 5, as for
  // a buddy without one.
  EXPECT_EQ(std::dynamic_pointer_cast<model::VLIdentityIM>(batch[1].first)->availability(), 5);
  EXPECT_TRUE(batch[1].second.empty());
  EXPECT_TRUE(presenceBatchForContacts({}).empty());
}

}  // namespace
}  // namespace messaging
