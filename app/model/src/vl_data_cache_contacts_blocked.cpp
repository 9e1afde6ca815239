// The contact store's blocked identities.
#include "model/vl_data_cache_contacts.h"

#include "data_cache_rows.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;

// Keeps the block list as rows of identifier and class name: blocking inserts a row, unblocking
// deletes by identifier, and the listing rebuilds identity objects from both columns. Each method
// holds the store's SQL lock for as long as it uses its cached statement. A null identity changes
// nothing and counts as not blocked.
void VLDataCacheContacts::blockIdentity(const VLIdentityPtr& identity) {
  if (!identity) return;
  std::lock_guard lock(sqlLock());
  CachedStatement insert = cachedStatement("INSERT INTO blocked_identities (identifier, classname) VALUES (?, ?)");
  insert.bindText(1, identity->identifier()).bindText(2, identity->className());
  insert.run();
}

void VLDataCacheContacts::unblockIdentity(const VLIdentityPtr& identity) {
  if (!identity) return;
  std::lock_guard lock(sqlLock());
  CachedStatement remove = cachedStatement("DELETE FROM blocked_identities WHERE identifier=?");
  remove.bindText(1, identity->identifier());
  remove.run();
}

void VLDataCacheContacts::unblockAllIdentities() {
  std::lock_guard lock(sqlLock());
  CachedStatement remove = cachedStatement("DELETE FROM blocked_identities");
  remove.run();
}

// The match is on the identifier alone, as in unblockIdentity, so a row written with another class
// name still counts as blocked.
bool VLDataCacheContacts::isIdentityBlocked(const VLIdentityPtr& identity) {
  if (!identity) return false;
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement("SELECT identifier FROM blocked_identities WHERE identifier=?");
  select.bindText(1, identity->identifier());
  return select.next();
}

std::vector<VLIdentityPtr> VLDataCacheContacts::blockedIdentities() {
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement("SELECT identifier, classname FROM blocked_identities");
  std::vector<VLIdentityPtr> identities;
  while (select.next()) {
    std::string identifier = select.textOrEmpty(0);
    std::string className = select.textOrEmpty(1);
    // Rebuilding an identity needs both columns. A row without a class name is left out of the
    // list, though isIdentityBlocked still answers true for its identifier.
    if (identifier.empty() || className.empty()) continue;
    if (auto identity = VLIdentity::identityWithClassNameAndRawIdentifier(className, identifier)) {
      identities.push_back(std::move(identity));
    }
  }
  return identities;
}

}  // namespace model
