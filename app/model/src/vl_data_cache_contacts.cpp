// The contact store's lifetime and indexes (its schema upgrade is in
// vl_data_cache_contacts_upgrade.cpp).
#include "model/vl_data_cache_contacts.h"

#include <sqlite3.h>

#include <mutex>
#include <utility>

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

thread_local std::shared_ptr<VLDataCacheContacts> storeInUse;

}  // namespace

const VLDataCache::StoreClass& VLDataCacheContacts::storeClassDefinition() {
  static const StoreClass definition{"0.95", "korvi", "db", true, true};
  return definition;
}

VLDataCacheContacts::VLDataCacheContacts(Key) : VLDataCache(storeClassDefinition()) {}

std::shared_ptr<VLDataCacheContacts> VLDataCacheContacts::initReadonly() {
  auto store = std::make_shared<VLDataCacheContacts>(Key{});
  if (!store->openTemplateReadonly()) return nullptr;
  return store;
}

std::shared_ptr<VLDataCacheContacts> VLDataCacheContacts::initWithDatabasePath(const std::filesystem::path& path) {
  auto store = std::make_shared<VLDataCacheContacts>(Key{});
  store->openDatabaseAtPath(path);
  return store;
}

VLDataCacheContacts::StoreInUse::StoreInUse(std::shared_ptr<VLDataCacheContacts> store)
    : previous_(std::exchange(storeInUse, std::move(store))) {}

VLDataCacheContacts::StoreInUse::~StoreInUse() { storeInUse = std::move(previous_); }

std::shared_ptr<VLDataCacheContacts> VLDataCacheContacts::defaultCache() {
  if (storeInUse) return storeInUse;
  // A store opened for another user (or for nobody, before the sign-in) is
  // never handed to this one: the signed-in user's own store replaces it.
  // The user is asked outside the class lock (its source has locks of its own).
  const std::string user = currentUserPart();
  {
    std::shared_ptr<VLDataCacheContacts> shared;
    {
      std::lock_guard lock(sharedMutex());
      if (sharedStore() && sharedStore()->isForUserPart(user)) shared = sharedStore();
    }
    // A store whose file was busy when it opened is tried again on each use
    // until it opens (outside the class lock: it takes the store's lock).
    if (shared) {
      shared->reopenIfClosedWhileBusy();
      return shared;
    }
  }
  // Opened outside the class lock: opening takes the new store's own lock,
  // and a thread holding a store's lock may ask for the shared store, so
  // holding both here would take them in the other order. One store is
  // opened at a time (the file is copied from the template once).
  static std::mutex opening;
  std::lock_guard creation(opening);
  {
    std::lock_guard lock(sharedMutex());
    if (sharedStore() && sharedStore()->isForUserPart(user)) return sharedStore();
  }
  auto made = std::make_shared<VLDataCacheContacts>(Key{});
  made->createEditableCopyOfDatabaseIfNeeded();
  std::shared_ptr<VLDataCacheContacts> replaced;
  std::lock_guard lock(sharedMutex());
  if (!sharedStore() || !sharedStore()->isForUserPart(made->userPartOfName())) replaced = std::exchange(sharedStore(), made);
  return sharedStore();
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
