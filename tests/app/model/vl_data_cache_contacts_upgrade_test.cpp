// The upgrade of a contact store of schema 0.94: the file reaches the current
// shape (keys, triggers, row numbering) with every old row kept, so chats can
// be archived again and every chat, message and contact loads as before.
#include "model/vl_data_cache_contacts.h"

#include <map>
#include <set>

#include "schema_rebuild.h"
#include "store_test_support.h"

namespace model {
namespace {

using testing::kim;
using testing::phone;
using testing::RawDatabase;
using testing::StoreTest;

// These tests write a contact store file as schema 0.94 left it, let the shared store open and
// upgrade it, and check the outcome from two sides: raw SQL on a second connection for tables and
// row numbers, and the store's own calls for chats, messages and contacts. The old file has to be
// in place before the first defaultCache(), because opening is what upgrades it. Where a test
// needs the file opened anew, it disposes the shared store first, and the next defaultCache()
// reads from disk again.
class VLDataCacheUpgradeTest : public StoreTest {
 protected:
  // Two contacts with a messenger and a telephone identity; chat "chat-bob"
  // (archived twice, as 0.94 allowed) with two messages, chat "chat-phone"
  // with one, and an inactive chat; ids and rows are those 0.94 wrote.
  void writeOldStore() {
    // Identifiers come from the identity objects, so the rows hold exactly the text the store
    // later searches for.
    const std::string bobID = bob->identifier();
    const std::string phoneID = bobsPhone->identifier();
    const std::string annID = me->identifier();
    const std::string myPhoneID = phone("4155550199")->identifier();
    // The rows refer to each other by insertion order. Bob's contact is row 1 and Ann's row 2,
    // which the third value of each identity row names; the chats become rows 1 to 4, which the
    // participants and the sixth value of each message name. Reordering an INSERT silently changes
    // those links.
    testing::writeVersion094Store(
        path(),
        "INSERT INTO contacts (identifier, displayname, firstname, lastname) VALUES"
        " ('VLContact:bob', 'Bob Lee', 'Bob', 'Lee'), ('VLContact:ann', 'Ann Ode', 'Ann', 'Ode');"
        " INSERT INTO identities_im VALUES ('" + bobID + "', '', 1, 'VLIdentityKIM'), ('" + annID +
            "', '', 2, 'VLIdentityKIM');"
            " INSERT INTO identities_phone VALUES ('" + phoneID + "', 'mobile', 1, 'VLIdentityTelephone');"
            " INSERT INTO identities_favorite VALUES ('" + phoneID + "', 'mobile', 1, 'VLIdentityTelephone');"
            " INSERT INTO chats (chat_id, is_active, local_id) VALUES ('chat-bob', 1, '" + annID +
            "'), ('chat-phone', 1, ''), ('chat-bob', 1, '" + annID + "'), ('chat-old', 0, '');"
            " INSERT INTO chat_participants VALUES (1, '" + bobID + "'), (2, '" + phoneID + "'), (3, '" +
            bobID + "'), (4, '" + bobID + "');"
            " INSERT INTO messages VALUES ('" + bobID + "', '" + annID + "', 'hi ann', 100, 0, 1, 0),"
            " ('" + annID + "', '" + bobID + "', 'hi bob', 200, 0, 1, 1),"
             " ('" + phoneID + "', '" + myPhoneID + "', 'call me', 300, 0, 2, 0),"
            " ('" + bobID + "', '" + annID + "', 'later', 400, 0, 3, 0);"
            " INSERT INTO groups VALUES ('friends');"
            " INSERT INTO group_members VALUES ('VLContact:bob', 'friends');");
  }

  // This is the name of the shared store of user "ann"; under another name defaultCache() would
  // not find the old file.
  std::filesystem::path path() const { return contactStorePath("korvi-ann.db"); }

  // Gives the texts oldest first, with no start date. The limit of 20 lies well above the longest
  // history here, four messages, so nothing is cut off.
  std::vector<std::string> history(VLDataCacheContacts& store, const std::string& chatID) {
    std::vector<std::string> texts;
    for (const auto& m :
         store.archivedInstantMessagesForChatIDSinceDateMaxCountAscending(chatID, std::nullopt, 20, true)) {
      texts.push_back(m->text());
    }
    return texts;
  }

  // chat id -> last message, for the active chats.
  std::map<std::string, std::string> activeChats(VLDataCacheContacts& store) {
    std::map<std::string, std::string> chats;
    // A map keeps one entry per chat id, so a chat listed twice would not show here; the check of
    // the rows in chats covers that.
    for (const VLArchivedChat& chat : store.archivedChatsWithDefaultLocalID(me)) {
      // The marker tells a chat without messages from one whose last message is an empty text.
      chats[chat.chatID] = chat.lastMessage.value_or("(none)");
    }
    return chats;
  }

  VLIdentityPtr me = kim("ann");
  VLIdentityPtr bob = kim("bob");
  VLIdentityPtr bobsPhone = phone("4155550100");
};

// Turns each schema entry into one line, "type name: sql", so two files compare regardless of
// entry order and SQL layout. A failed read marks the test as failed but still returns the entries
// read so far.
std::set<std::string> normalizedSchema(const std::filesystem::path& file) {
  std::vector<schema::SchemaEntry> entries;
  std::string error;
  EXPECT_TRUE(schema::readSchema(file, entries, error)) << error;
  std::set<std::string> out;
  for (const auto& e : entries) out.insert(e.type + " " + e.name + ": " + schema::normalizedSql(e.sql));
  return out;
}

TEST_F(VLDataCacheUpgradeTest, OldFileReachesTheCurrentShapeKeepingEveryRow) {
  writeOldStore();
  auto store = VLDataCacheContacts::defaultCache();
  ASSERT_TRUE(store->hasDatabase());
  // The rows checked below must come from the upgraded file, not from a replacement.
  EXPECT_FALSE(logMentions("replacing"));

  // Every table, index and trigger of the template, and the file's own index.
  std::set<std::string> upgraded = normalizedSchema(path());
  // The comparison runs one way only: the file must have all the template has, but may have more,
  // such as the index checked next.
  for (const std::string& entry : normalizedSchema(VLDataCache::templatePath(store->storeClass()))) {
    EXPECT_TRUE(upgraded.count(entry)) << entry;
  }
  EXPECT_TRUE(upgraded.count("index identity_index: CREATE INDEX identity_index ON identities(identifier)"));
  RawDatabase db(path());
  EXPECT_EQ(db.column("SELECT version FROM dbversion"), std::vector<std::string>{"0.95"});
  // The second row of "chat-bob" was merged into the first, with its message.
  EXPECT_EQ(db.column("SELECT rowid || ':' || chat_id FROM chats ORDER BY rowid"),
            (std::vector<std::string>{"1:chat-bob", "2:chat-phone", "4:chat-old"}));
  // The old values were 1, 1, 2 and 3. Only the fourth message changes, from the dropped chat row
  // 3 to row 1.
  EXPECT_EQ(db.column("SELECT associated_chat FROM messages ORDER BY rowid"),
            (std::vector<std::string>{"1", "1", "2", "1"}));

  // Old chats load with their last message; their history and contacts too.
  std::map<std::string, std::string> expectedChats = {{"chat-bob", "later"}, {"chat-phone", "call me"}};
  // "chat-old" is missing because it is inactive. "later" (date 400) belonged to the merged row
  // and now outranks "hi bob" (date 200).
  EXPECT_EQ(activeChats(*store), expectedChats);
  EXPECT_EQ(history(*store, "chat-bob"), (std::vector<std::string>{"hi ann", "hi bob", "later"}));
  EXPECT_EQ(history(*store, "chat-phone"), std::vector<std::string>{"call me"});
  EXPECT_EQ(store->numberOfContactIdentities(), 2);
  auto bobsContact = store->contactIdentityForIdentity(bob);
  ASSERT_TRUE(bobsContact);
  EXPECT_EQ(bobsContact->identifier(), "VLContact:bob");
  auto info = store->cachedContactInformationForContactIdentity(bobsContact);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get(vlci_lastName).toString(), "Lee");
  // One identity comes from the old messenger table and one from the telephone table.
  EXPECT_EQ(store->identitiesForContactIdentity(bobsContact).size(), 2u);
  EXPECT_EQ(store->favorites().size(), 1u);
  EXPECT_EQ(store->groupNamesForContactIdentity(bobsContact), std::set<std::string>{"friends"});

  // Archiving works again: an archived id keeps its row, a new one gets a
  // number no old row points at, and the last message follows new messages.
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat-bob", true, {bob}, me);
  store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat-new", true, {bob}, me);
  EXPECT_EQ(db.column("SELECT rowid FROM chats WHERE chat_id='chat-bob'"), std::vector<std::string>{"1"});
  // SQLite yields a comparison as 1 or 0, so "1" means row 5 or higher. Number 3, free since the
  // merge, would fail as well.
  EXPECT_EQ(db.column("SELECT rowid > 4 FROM chats WHERE chat_id='chat-new'"), std::vector<std::string>{"1"});
  auto reply = VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId("see you", me, bob, true,
                                                                                         false, "id-9");
  // Later than 400, the newest old message, so the reply becomes both the last message and the end
  // of the history.
  reply->setDate(fnd::Date{500});
  store->archiveInstantMessageForChatID(reply, "chat-bob");
  EXPECT_TRUE(store->doesMessageExist(reply));

  // Everything is there after a restart.
  store.reset();
  VLDataCacheContacts::dispose();
  store = VLDataCacheContacts::defaultCache();
  ASSERT_TRUE(store->hasDatabase());
  expectedChats = {{"chat-bob", "see you"}, {"chat-phone", "call me"}, {"chat-new", "(none)"}};
  EXPECT_EQ(activeChats(*store), expectedChats);
  EXPECT_EQ(history(*store, "chat-bob"), (std::vector<std::string>{"hi ann", "hi bob", "later", "see you"}));
  EXPECT_EQ(store->numberOfContactIdentities(), 2);
}

// Two contact rows share one identifier; the messenger identity points at row 1 and the telephone
// at row 2. Merging must move the telephone to row 1, or it would lose its contact.
TEST_F(VLDataCacheUpgradeTest, DuplicateContactsMergeIntoTheFirstWithAllIdentities) {
  const std::string bobID = bob->identifier();
  const std::string phoneID = bobsPhone->identifier();
  testing::writeVersion094Store(path(),
                                "INSERT INTO contacts (identifier, firstname) VALUES ('VLContact:bob', 'Bob'),"
                                " ('VLContact:bob', 'Robert');"
                                " INSERT INTO identities_im VALUES ('" + bobID + "', '', 1, 'VLIdentityKIM');"
                                " INSERT INTO identities_phone VALUES ('" + phoneID +
                                    "', 'mobile', 2, 'VLIdentityTelephone');");
  auto store = VLDataCacheContacts::defaultCache();
  ASSERT_TRUE(store->hasDatabase());
  EXPECT_EQ(store->numberOfContactIdentities(), 1);
  // Looked up by the telephone, the identity that hung on the dropped row.
  auto contact = store->contactIdentityForIdentity(bobsPhone);
  ASSERT_TRUE(contact);
  EXPECT_EQ(store->identitiesForContactIdentity(contact).size(), 2u);
  // The first row's values win: "Bob" stays and "Robert" goes.
  EXPECT_EQ(store->cachedContactInformationForContactIdentity(contact)->get(vlci_firstName).toString(), "Bob");
}

TEST_F(VLDataCacheUpgradeTest, WithoutTheTemplateTheOldFileIsKeptForLater) {
  writeOldStore();
  std::string before = testing::fileBytes(path());
  // The folder does not exist, so the upgrade has no template to work from. It must be set before
  // the store is opened.
  VLDataCache::setTemplateFolder(home_ / "no-templates");
  EXPECT_FALSE(VLDataCacheContacts::defaultCache()->hasDatabase());
  // Drops the store that has no database; otherwise the shared one would be kept and the second
  // attempt below would not open the file.
  VLDataCacheContacts::dispose();
  EXPECT_EQ(testing::fileBytes(path()), before);

  // An empty path goes back to the usual template folder, and the untouched file is upgraded after
  // all.
  VLDataCache::setTemplateFolder({});
  auto store = VLDataCacheContacts::defaultCache();
  ASSERT_TRUE(store->hasDatabase());
  EXPECT_EQ(history(*store, "chat-phone"), std::vector<std::string>{"call me"});
}

}  // namespace
}  // namespace model
