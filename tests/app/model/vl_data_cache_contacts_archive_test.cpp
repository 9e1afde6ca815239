// The conversation archive: chats with their participants and last message,
// a chat's history in order, the duplicate test, and deletes that touch only
// what they name.
#include "model/vl_data_cache_contacts.h"

#include "store_test_support.h"

namespace model {
namespace {

using testing::email;
using testing::kim;
using testing::newContact;
using testing::phone;
using testing::ContactStoreTest;

// Archives chats and messages in a contact store and reads them back through the same store. The
// setup first stores the people who take part; a typical test then archives a chat, adds messages
// under its ID, and compares the history or the list of restored chats with what went in. Small
// helpers build messages and reduce the results to plain texts. Between them the tests fix which
// chats are listed, the order and limits of a history, what counts as the same message, and how
// far each delete reaches.
class VLDataCacheArchiveTest : public ContactStoreTest {
 protected:
  void SetUp() override {
    // The base class supplies the store, so its setup runs before the identities are added.
    ContactStoreTest::SetUp();
    // Messages come back only for senders stored as messenger or telephone identities.
    for (const VLIdentityPtr& identity : {me, bob, cy, bobsPhone}) {
      // Each identity goes under a new contact of its own, so none of the four people is merged
      // with another by this setup.
      store->addContactIdentityWithInformation(
          newContact(), fnd::Dict{{vlci_otherIdentites, valueWithIdentities({identity})}});
    }
  }

  VLInstantMessagePtr message(const std::string& text, const VLIdentityPtr& from, const VLIdentityPtr& to,
                              double date, std::optional<std::string> id = std::nullopt) {
    // Whether a message is local is decided by comparing pointers with the member me. Another
    // identity object for ann would make the message count as incoming, so tests must pass me
    // itself.
    auto m = VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId(text, from, to, from == me,
                                                                                      false, std::move(id));
    m->setDate(fnd::Date{date});
    return m;
  }

  // The defaults read at most 20 messages from the oldest onwards. A test with a longer history
  // has to pass its own count, where 0 lifts the limit.
  std::vector<std::string> history(const std::string& chatID, int count = 20, bool ascending = true) {
    std::vector<std::string> texts;
    for (const auto& m : store->archivedInstantMessagesForChatIDSinceDateMaxCountAscending(chatID, std::nullopt,
                                                                                           count, ascending)) {
      texts.push_back(m->text());
    }
    return texts;
  }
  // The chat's last line as the restored list shows it.
  std::optional<std::string> lastOf(const std::string& id) {
    // The list holds active chats only. An empty result therefore means either that the chat is
    // not listed or that it is listed without a last message.
    for (const auto& chat : store->archivedChatsWithDefaultLocalID(me)) {
      if (chat.chatID == id) return chat.lastMessage;
    }
    return std::nullopt;
  }

  VLIdentityPtr me = kim("ann");
  VLIdentityPtr bob = kim("bob");
  VLIdentityPtr cy = kim("cy");
  VLIdentityPtr bobsPhone = phone("4155550100");
};

TEST_F(VLDataCacheArchiveTest, ActiveChatsComeBackWithParticipantAndLastMessage) {
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat-bob", true, {bob}, me);
  store->archiveInstantMessageForChatID(message("hi ann", bob, me, 100), "chat-bob");
  store->archiveInstantMessageForChatID(message("hi bob", me, bob, 200), "chat-bob");

  // The default passed in is cy although the chat was stored with me. Getting me back below shows
  // that a stored local identity takes precedence over the default.
  auto chats = store->archivedChatsWithDefaultLocalID(cy);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].chatID, "chat-bob");
  EXPECT_EQ(chats[0].localID->identifier(), me->identifier());
  EXPECT_EQ(chats[0].participantID->identifier(), bob->identifier());
  // An equal identifier is not enough: the participant must also be rebuilt as the messenger
  // class.
  EXPECT_STREQ(chats[0].participantID->className(), "VLIdentityKIM");
  EXPECT_EQ(chats[0].lastMessage, "hi bob");
  EXPECT_EQ(chats[0].lastMessageDate, fnd::Date{200});
  EXPECT_EQ(store->archivedChatIDs(), std::set<std::string>{"chat-bob"});

  // Archiving the same id again updates it; its messages stay its own.
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat-bob", true, {bob}, me);
  EXPECT_EQ(store->archivedChatsWithDefaultLocalID(cy).size(), 1u);
  EXPECT_EQ(history("chat-bob"), (std::vector<std::string>{"hi ann", "hi bob"}));

  // An inactive chat leaves both the list and the set of IDs, but it stays stored, so the next
  // call can make it active again.
  store->updateChatWithIDAsActive("chat-bob", false);
  EXPECT_TRUE(store->archivedChatsWithDefaultLocalID(cy).empty());
  EXPECT_TRUE(store->archivedChatIDs().empty());
  // The chat is made active once more so that markAllChatsInactive has something to change.
  // Otherwise the final check would hold without it.
  store->updateChatWithIDAsActive("chat-bob", true);
  store->markAllChatsInactive();
  EXPECT_TRUE(store->archivedChatIDs().empty());
}

TEST_F(VLDataCacheArchiveTest, LocalIdentityAndParticipantsOfArchivedChats) {
  struct Case {
    const char* what;
    VLIdentityPtr local;
    VLIdentityPtr participant;
    const char* expectLocal;  // nullptr: no entry
  };
  // Unlike the participants, this number is not stored under a contact in this test, and yet the
  // second row expects it back as the local identity.
  VLIdentityPtr smsSelf = phone("4085550199");
  const Case cases[] = {
      {"no local identity takes the default", nullptr, bob, "kmsgr:cy ;korvi"},
      {"telephone local identity", smsSelf, bobsPhone, "tel:+14085550199"},
      {"participant stored only as e-mail", me, email("bob@example.org"), nullptr},
  };
  // The address is stored, so the third row loses its chat because the participant is known only
  // by e-mail, not because it is unknown.
  store->addContactIdentityWithInformation(
      newContact(), fnd::Dict{{vlci_otherIdentites, valueWithIdentities({email("bob@example.org")})}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share the ID "chat". Without this delete a row would update the chat of the row
    // before it instead of starting from nothing.
    store->deleteAllChats();
    store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat", true, {c.participant}, c.local);
    auto chats = store->archivedChatsWithDefaultLocalID(cy);
    if (!c.expectLocal) {
      EXPECT_TRUE(chats.empty());
      continue;
    }
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].localID->identifier(), c.expectLocal);
    EXPECT_EQ(chats[0].participantID->identifier(), c.participant->identifier());
    // A chat without messages is still listed; it just has no last message.
    EXPECT_FALSE(chats[0].lastMessage);
  }
}

TEST_F(VLDataCacheArchiveTest, HistoryLoadsNewestFirstOrInArchiveOrder) {
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat-bob", true, {bob}, me);
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat-cy", false, {cy}, me);
  // Even numbers are sent by me and odd ones by bob, one second apart from 1000 to 1029. So m29
  // comes from bob and m28 from me, which the sender checks below depend on.
  for (int i = 0; i < 30; ++i) {
    bool mine = i % 2 == 0;
    store->archiveInstantMessageForChatID(
        message("m" + std::to_string(i), mine ? me : bob, mine ? bob : me, 1000 + i, "id-" + std::to_string(i)),
        "chat-bob");
  }
  store->archiveInstantMessageForChatID(message("to cy", me, cy, 5000), "chat-cy");
  // This has the latest date in the chat, so if it were kept it would displace m29 as the newest
  // message.
  store->archiveInstantMessageForChatID(message("", me, bob, 6000), "chat-bob");  // no text: not archived

  // Newest first with a limit of 20 out of 30 messages gives m29 down to m10.
  auto newest = store->archivedInstantMessagesForChatIDSinceDateMaxCountAscending("chat-bob", std::nullopt, 20, false);
  ASSERT_EQ(newest.size(), 20u);
  EXPECT_EQ(newest.front()->text(), "m29");
  EXPECT_EQ(newest.back()->text(), "m10");
  EXPECT_EQ(newest.front()->sender()->identifier(), bob->identifier());
  EXPECT_EQ(newest.front()->recipient()->identifier(), me->identifier());
  EXPECT_FALSE(newest.front()->isLocal());
  EXPECT_TRUE(newest[1]->isLocal());
  EXPECT_EQ(newest.front()->date(), fnd::Date{1029});
  EXPECT_EQ(newest.front()->messageId(), "id-29");

  // In ascending order the limit counts from the oldest end: three messages are m0 to m2, not the
  // last three.
  EXPECT_EQ(history("chat-bob", 3), (std::vector<std::string>{"m0", "m1", "m2"}));
  EXPECT_EQ(history("chat-bob", 0).size(), 30u);
  EXPECT_TRUE(history("no-such-chat").empty());
  // Without a known chat, a date gives the older messages of every chat.
  auto older = store->archivedInstantMessagesForChatIDSinceDateMaxCountAscending(std::nullopt, fnd::Date{1002}, 0,
                                                                                   true);
  // The limit date itself is excluded: m0 at 1000 and m1 at 1001 qualify, m2 at 1002 does not.
  EXPECT_EQ(older.size(), 2u);
  // Only active chats: the messages to cy's inactive chat stay out.
  auto active = store->archivedInstantMessagesForChatIDSinceDateMaxCountAscending(std::nullopt, std::nullopt, 0, true,
                                                                                    true);
  EXPECT_EQ(active.size(), 30u);
  auto everything = store->archivedInstantMessagesForChatIDSinceDateMaxCountAscending(std::nullopt, std::nullopt, -1,
                                                                                        true);
  // A negative count lifts the limit just as 0 does. The total is the 30 messages with bob plus
  // the one in cy's inactive chat.
  EXPECT_EQ(everything.size(), 31u);
}

TEST_F(VLDataCacheArchiveTest, TelephoneMessagesAndUnknownSenders) {
  VLIdentityPtr smsSelf = phone("4085550199");
  store->addContactIdentityWithInformation(newContact(),
                                           fnd::Dict{{vlci_otherIdentites, valueWithIdentities({smsSelf})}});
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("sms", true, {bobsPhone}, smsSelf);
  store->archiveInstantMessageForChatID(message("text me", bobsPhone, smsSelf, 10), "sms");
  // This sender is stored under no contact. Archiving the message raises no error, but reading
  // leaves it out, so one message comes back instead of two.
  store->archiveInstantMessageForChatID(message("stranger", kim("stranger"), me, 11), "sms");
  auto messages = store->archivedInstantMessagesForChatIDSinceDateMaxCountAscending("sms", std::nullopt, 0, true);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_STREQ(messages[0]->sender()->className(), "VLIdentityTelephone");
  EXPECT_EQ(messages[0]->sender()->label(), "mobile");
  EXPECT_EQ(messages[0]->recipient()->identifier(), smsSelf->identifier());
}

TEST_F(VLDataCacheArchiveTest, DuplicatesAreFoundByMessageId) {
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat", true, {bob}, me);
  auto incoming = message("hello", bob, me, 1, "srv-1");
  auto local = message("mine", me, bob, 2, "");
  EXPECT_FALSE(store->doesMessageExist(incoming));
  store->archiveInstantMessageForChatID(incoming, "chat");
  store->archiveInstantMessageForChatID(local, "chat");
  EXPECT_TRUE(store->doesMessageExist(incoming));
  // Text and date differ from the archived message and only the ID agrees, which is enough for a
  // duplicate. The last check is the reverse: same people and date but a new ID, so no duplicate.
  EXPECT_TRUE(store->doesMessageExist(message("other text", bob, me, 9, "srv-1")));
  EXPECT_FALSE(store->doesMessageExist(local));  // an empty id is stored as none
  EXPECT_FALSE(store->doesMessageExist(message("x", bob, me, 1, "srv-2")));
}

TEST_F(VLDataCacheArchiveTest, ANewChatNeverInheritsTheRowsOfADeletedOne) {
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("old", true, {bob}, me);
  store->archiveInstantMessageForChatID(message("old news", bob, me, 1), "old");
  store->deleteAllChats();
  EXPECT_TRUE(history("old").empty());

  // If rows of the deleted chat stayed behind under a key that this chat receives in turn, "old
  // news" would appear in its history, or bob as its participant.
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("new", true, {cy}, me);
  EXPECT_TRUE(history("new").empty());
  auto chats = store->archivedChatsWithDefaultLocalID(me);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].participantID->identifier(), cy->identifier());
  EXPECT_FALSE(chats[0].lastMessage);

  store->deleteChatWithID("new");
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("newer", true, {cy}, me);
  EXPECT_TRUE(history("newer").empty());
}

TEST_F(VLDataCacheArchiveTest, DeletingAMessageTouchesOnlyThatMessage) {
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat-bob", true, {bob}, me);
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat-cy", true, {cy}, me);
  // The service's times are whole seconds: unrelated messages share them.
  auto failed = message("did not go out", me, bob, 500.25);
  store->archiveInstantMessageForChatID(message("earlier", me, bob, 400), "chat-bob");
  store->archiveInstantMessageForChatID(failed, "chat-bob");
  store->archiveInstantMessageForChatID(message("same second", bob, me, 500.25), "chat-bob");
  store->archiveInstantMessageForChatID(message("same second too", me, bob, 500.25), "chat-bob");
  store->archiveInstantMessageForChatID(message("other chat", me, cy, 500.25), "chat-cy");

  // No chat is named here, so the message alone must identify its row, and the one with the same
  // time in chat-cy has to survive.
  store->deleteInstantMessage(failed);
  EXPECT_EQ(history("chat-bob"), (std::vector<std::string>{"earlier", "same second", "same second too"}));
  EXPECT_EQ(history("chat-cy"), std::vector<std::string>{"other chat"});

  // The chat's last message follows its newest remaining message.
  store->deleteInstantMessageForChatID(message("same second too", me, bob, 500.25), "chat-bob");
  EXPECT_EQ(history("chat-bob"), (std::vector<std::string>{"earlier", "same second"}));
  // Of the two messages left, the one at 500.25 is newer than "earlier" at 400, so it moves up as
  // the last line.
  EXPECT_EQ(lastOf("chat-bob"), "same second");

  store->deleteAllMessagesForChatWithID("chat-bob");
  EXPECT_TRUE(history("chat-bob").empty());
  EXPECT_FALSE(lastOf("chat-bob"));
  EXPECT_EQ(history("chat-cy"), std::vector<std::string>{"other chat"});
  EXPECT_EQ(lastOf("chat-cy"), "other chat");
}

// A transfer's item archived again as its text changes (its offer, then the
// file received) keeps its place among the lines that came after it, so a
// restored conversation shows the order the live one did; it is held once;
// one never archived goes after the others. The chat's last line reads the
// newest item as it is now, and an older one's new text leaves it.
TEST_F(VLDataCacheArchiveTest, AMessageArchivedAgainKeepsItsPlace) {
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat-bob", true, {bob}, me);
  // This is archived first although its date, 600.5, is later than the 600 of the next message.
  // The expected history keeps it in front, so the order is that of archiving and not of dates.
  store->archiveInstantMessageForChatID(message("Receiving photo.png", bob, me, 600.5), "chat-bob");
  store->archiveInstantMessageForChatID(message("Hi there!", bob, me, 600), "chat-bob");
  store->archiveInstantMessageForChatID(message("hello", me, bob, 601), "chat-bob");
  store->archiveInstantMessageForChatID(message("Receiving photo.png", bob, me, 600.5), "chat-bob");  // twice
  // The text has changed and there is no message ID. What still ties this to the stored item is
  // the chat, the two people and the date 600.5, so a caller must keep the original date when it
  // archives an item again.
  store->rearchiveInstantMessageForChatID(message("Received photo.png", bob, me, 600.5), "chat-bob");
  EXPECT_EQ(history("chat-bob"), (std::vector<std::string>{"Received photo.png", "Hi there!", "hello"}));
  // Nothing from me with the date 602 is stored yet, so this call adds a fourth line instead of
  // replacing one.
  store->rearchiveInstantMessageForChatID(message("Sent Image.jpg", me, bob, 602), "chat-bob");
  EXPECT_EQ(history("chat-bob"), (std::vector<std::string>{"Received photo.png", "Hi there!", "hello", "Sent Image.jpg"}));
  EXPECT_EQ(lastOf("chat-bob"), "Sent Image.jpg");

  store->archiveInstantMessageForChatID(message("Receiving Image.jpg", bob, me, 603), "chat-bob");
  EXPECT_EQ(lastOf("chat-bob"), "Receiving Image.jpg");
  // The item at 603 is the newest in the chat, so its new text must reach the chat's last line as
  // well as the history.
  store->rearchiveInstantMessageForChatID(message("Received Image.jpg", bob, me, 603), "chat-bob");
  EXPECT_EQ(lastOf("chat-bob"), "Received Image.jpg");
  // The item at 602 is now older than the one at 603. Archiving it again must not bring its text
  // back as the last line, although it was the last line earlier in this test.
  store->rearchiveInstantMessageForChatID(message("Sent Image.jpg", me, bob, 602), "chat-bob");
  EXPECT_EQ(lastOf("chat-bob"), "Received Image.jpg") << "an older item's text became the chat's last line";
}

}  // namespace
}  // namespace model
