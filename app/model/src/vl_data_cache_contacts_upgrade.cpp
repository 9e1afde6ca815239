// The contact store's schema upgrade: a file of the older schema 0.94 is
// brought to the current shape (that of the template) with every row kept.
#include "model/vl_data_cache_contacts.h"

#include <sqlite3.h>

#include "model/log.h"
#include "schema_rebuild.h"

namespace model {

namespace {

constexpr const char* kPlace = "VLDataCacheContacts";

// Engine results that say "not now" rather than "never".
bool isTransient(int rc) {
  switch (rc & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
      return false;
    default:
      return true;
  }
}

// Files of 0.94 hold no unique keys, so an id may have several rows. The
// first row of a chat id and of a contact identifier is the one the store
// answers; the rows that point at a later duplicate are moved to the first,
// and the duplicates go, so the unique keys of the current schema hold.
constexpr const char* kMergeDuplicates = R"sql(
UPDATE chats SET is_active=1 WHERE is_active<>1 AND EXISTS
  (SELECT 1 FROM chats d WHERE d.chat_id=chats.chat_id AND d.is_active=1);
UPDATE chat_participants SET chat_row=
  (SELECT MIN(k.rowid) FROM chats k, chats d WHERE d.rowid=chat_participants.chat_row AND k.chat_id=d.chat_id)
  WHERE chat_row IN (SELECT d.rowid FROM chats d WHERE EXISTS
    (SELECT 1 FROM chats k WHERE k.chat_id=d.chat_id AND k.rowid<d.rowid));
UPDATE messages SET associated_chat=
  (SELECT MIN(k.rowid) FROM chats k, chats d WHERE d.rowid=messages.associated_chat AND k.chat_id=d.chat_id)
  WHERE associated_chat IN (SELECT d.rowid FROM chats d WHERE EXISTS
    (SELECT 1 FROM chats k WHERE k.chat_id=d.chat_id AND k.rowid<d.rowid));
DELETE FROM chats WHERE EXISTS (SELECT 1 FROM chats k WHERE k.chat_id=chats.chat_id AND k.rowid<chats.rowid);
)sql";

constexpr const char* kMergeContactsOf = R"sql(
UPDATE %1 SET masterrowid=
  (SELECT MIN(k.rowid) FROM contacts k, contacts d WHERE d.rowid=%1.masterrowid AND k.identifier=d.identifier)
  WHERE masterrowid IN (SELECT d.rowid FROM contacts d WHERE EXISTS
    (SELECT 1 FROM contacts k WHERE k.identifier=d.identifier AND k.rowid<d.rowid));
)sql";

constexpr const char* kDropDuplicateContacts =
    "DELETE FROM contacts WHERE EXISTS"
    " (SELECT 1 FROM contacts k WHERE k.identifier=contacts.identifier AND k.rowid<contacts.rowid);";

// After the rebuild: each chat's last text and date come from its newest
// archived message (the current schema keeps them so by trigger; 0.94 never
// wrote them, and a chat without them is dropped when chats are loaded).
// Row numbers that old rows still point at are never handed out again, so a
// new chat or contact never adopts the messages or identities of a deleted one.
constexpr const char* kAfterRebuild = R"sql(
UPDATE chats SET
  last_message=(SELECT text FROM messages WHERE associated_chat=chats.rowid ORDER BY rowid DESC LIMIT 1),
  last_date=(SELECT date FROM messages WHERE associated_chat=chats.rowid ORDER BY rowid DESC LIMIT 1)
  WHERE EXISTS (SELECT 1 FROM messages WHERE associated_chat=chats.rowid);
INSERT INTO sqlite_sequence (name, seq) SELECT 'chats', 0
  WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name='chats');
INSERT INTO sqlite_sequence (name, seq) SELECT 'contacts', 0
  WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name='contacts');
UPDATE sqlite_sequence SET seq=MAX(seq,
  IFNULL((SELECT MAX(rowid) FROM chats), 0),
  IFNULL((SELECT MAX(chat_row) FROM chat_participants WHERE chat_row<2147483647), 0),
  IFNULL((SELECT MAX(associated_chat) FROM messages WHERE associated_chat<2147483647), 0))
  WHERE name='chats';
UPDATE sqlite_sequence SET seq=MAX(seq,
  IFNULL((SELECT MAX(rowid) FROM contacts), 0),
  IFNULL((SELECT MAX(masterrowid) FROM identities WHERE masterrowid<2147483647), 0),
  IFNULL((SELECT MAX(masterrowid) FROM identities_im WHERE masterrowid<2147483647), 0),
  IFNULL((SELECT MAX(masterrowid) FROM identities_email WHERE masterrowid<2147483647), 0),
  IFNULL((SELECT MAX(masterrowid) FROM identities_phone WHERE masterrowid<2147483647), 0),
  IFNULL((SELECT MAX(masterrowid) FROM identities_favorite WHERE masterrowid<2147483647), 0))
  WHERE name='contacts';
UPDATE dbversion SET version='0.95' WHERE version='0.94';
)sql";

int exec(sqlite3* db, const std::string& sql, std::string& error) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) error = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return rc;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// One transaction: the file is either fully at 0.95 or left at 0.94.
int upgradeFrom094(sqlite3* db, const std::vector<schema::SchemaEntry>& target, std::string& error) {
  int rc = exec(db, "BEGIN IMMEDIATE TRANSACTION;", error);
  if (rc == SQLITE_OK) rc = exec(db, kMergeDuplicates, error);
  for (const char* table :
       {"identities", "identities_im", "identities_email", "identities_phone", "identities_favorite"}) {
    if (rc == SQLITE_OK) rc = exec(db, replaceAll(kMergeContactsOf, "%1", table), error);
  }
  if (rc == SQLITE_OK) rc = exec(db, kDropDuplicateContacts, error);
  if (rc == SQLITE_OK) rc = schema::rebuildToSchema(db, target, error);
  if (rc == SQLITE_OK) rc = exec(db, kAfterRebuild, error);
  if (rc == SQLITE_OK) rc = exec(db, "COMMIT TRANSACTION;", error);
  if (rc != SQLITE_OK && !sqlite3_get_autocommit(db)) {
    std::string ignored;
    exec(db, "ROLLBACK TRANSACTION;", ignored);
  }
  return rc;
}

}  // namespace

VLDataCache::SchemaUpgrade VLDataCacheContacts::updateSchemaWithDatabaseCurrentVersionNewVersion(
    sqlite3* db, const std::optional<std::string>& currentVersion, const std::string& newVersion) {
  std::string found = currentVersion.value_or("");
  if (found == "0.94") {
    std::vector<schema::SchemaEntry> target;
    std::string error;
    if (!schema::readSchema(templatePath(storeClassDefinition()), target, error)) {
      // Without the current shape the file cannot be upgraded now; it is kept.
      log(kLogLevelFault, kPlace, "upgrade from 0.94 needs the template: " + error);
      return SchemaUpgrade::Failed;
    }
    int rc = upgradeFrom094(db, target, error);
    if (rc != SQLITE_OK) {
      log(kLogLevelFault, kPlace, "upgrade from 0.94 failed: " + error);
      return isTransient(rc) ? SchemaUpgrade::Failed : SchemaUpgrade::NotUpgradable;
    }
    found = "0.95";
  }
  return found == newVersion ? SchemaUpgrade::Upgraded : SchemaUpgrade::NotUpgradable;
}

}  // namespace model
