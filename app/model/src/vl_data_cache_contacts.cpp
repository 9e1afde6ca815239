// The contact store's lifetime, schema upgrade and indexes.
#include "model/vl_data_cache_contacts.h"

#include <sqlite3.h>

#include <mutex>

#include "data_cache_rows.h"
#include "model/log.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;
using objstore::execSql;

namespace {

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<VLDataCacheContacts>& sharedStore() {
  static std::shared_ptr<VLDataCacheContacts> store;
  return store;
}

bool hasColumn(sqlite3* db, const char* table, const char* column) {
  SqlStatement info(db, std::string("PRAGMA table_info(") + table + ")");
  while (info.next()) {
    if (info.text(1) == column) return true;
  }
  return false;
}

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

}  // namespace

const VLDataCache::StoreClass& VLDataCacheContacts::storeClassDefinition() {
  static const StoreClass definition{"0.95", "korvi", "db", true, true};
  return definition;
}

VLDataCacheContacts::VLDataCacheContacts(Key) : VLDataCache(storeClassDefinition()) {}

std::shared_ptr<VLDataCacheContacts> VLDataCacheContacts::defaultCache() {
  std::lock_guard lock(sharedMutex());
  auto& store = sharedStore();
  if (!store) {
    store = std::make_shared<VLDataCacheContacts>(Key{});
    store->createEditableCopyOfDatabaseIfNeeded();
  }
  return store;
}

void VLDataCacheContacts::dispose() {
  std::shared_ptr<VLDataCacheContacts> old;
  {
    std::lock_guard lock(sharedMutex());
    old = std::move(sharedStore());
    sharedStore().reset();
  }
  // Closed here, outside the class lock, when this was the last holder.
}

const std::vector<std::string>& VLDataCacheContacts::identityTables() {
  static const std::vector<std::string> tables = {"identities_im", "identities_email", "identities",
                                                  "identities_phone"};
  return tables;
}

VLDataCache::SchemaUpgrade VLDataCacheContacts::updateSchemaWithDatabaseCurrentVersionNewVersion(
    sqlite3* db, const std::optional<std::string>& currentVersion, const std::string& newVersion) {
  std::string found = currentVersion.value_or("");
  if (found == "0.94") {
    // One transaction: a file is either fully at 0.95 or left at 0.94.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && !hasColumn(db, "messages", "message_id")) {
      rc = sqlite3_exec(db, "ALTER TABLE messages ADD COLUMN message_id CHAR(255);", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(db, "CREATE INDEX IF NOT EXISTS messages_message_id_index ON messages (message_id);",
                        nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
      SqlStatement update(db, "UPDATE dbversion SET version=? WHERE version=?");
      update.bindText(1, "0.95").bindText(2, "0.94");
      rc = update.isPrepared() ? (update.run() ? SQLITE_OK : sqlite3_errcode(db)) : sqlite3_errcode(db);
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      log(kLogLevelFault, "VLDataCacheContacts", std::string("upgrade from 0.94 failed: ") + sqlite3_errstr(rc));
      if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK TRANSACTION;", nullptr, nullptr, nullptr);
      return isTransient(rc) ? SchemaUpgrade::Failed : SchemaUpgrade::NotUpgradable;
    }
    found = "0.95";
  }
  return found == newVersion ? SchemaUpgrade::Upgraded : SchemaUpgrade::NotUpgradable;
}

void VLDataCacheContacts::buildIndexes() {
  Transaction transaction(*this);
  execSql(database(),
          "CREATE INDEX IF NOT EXISTS identity_index ON identities (identifier);"
          " CREATE INDEX IF NOT EXISTS identity_email_index ON identities_email (identifier);"
          " CREATE INDEX IF NOT EXISTS identity_phone_index ON identities_phone (identifier);"
          " CREATE INDEX IF NOT EXISTS contacts_displayname_index ON contacts (displayname);"
          " CREATE INDEX IF NOT EXISTS group_members_index ON group_members (identifier);");
}

std::pair<std::string, std::string> VLDataCacheContacts::sortColumns(const char* prefix) {
  std::string first = std::string(prefix) + "firstname";
  std::string last = std::string(prefix) + "lastname";
  if (contactsSortOrdering() == 1) return {last, first};
  return {first, last};
}

}  // namespace model
