// The contact store's named groups of the user and their member contacts.
#include "model/vl_data_cache_contacts.h"

#include "data_cache_rows.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;

// Replaces the whole list: the old names go and the new ones are added in one transaction, so a
// reader never finds the list half written. An empty vector leaves no groups. Only the groups
// table changes; the rows of group_members stay as they are.
void VLDataCacheContacts::setGroupNames(const std::vector<std::string>& names) {
  Transaction transaction(*this);
  CachedStatement remove = cachedStatement("DELETE FROM groups");
  remove.run();
  CachedStatement insert = cachedStatement("INSERT INTO groups (name) VALUES (?)");
  for (const std::string& name : names) {
    // A statement that has run must be reset before it takes new values, and this one is reused
    // for every name.
    insert.reset();
    insert.bindText(1, name);
    insert.run();
  }
}

// The set gives the names in byte order and each one once, whatever order or repeats the table
// holds. NULL names are skipped.
std::set<std::string> VLDataCacheContacts::groupNames() {
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement("SELECT name FROM groups");
  std::set<std::string> names;
  while (select.next()) {
    if (auto name = select.text(0)) names.insert(std::move(*name));
  }
  return names;
}

// Replaces all of the contact's memberships, so names must be the full list and an empty one takes
// the contact out of every group. Members are keyed by the contact's identifier, not its row, and
// the names are not checked against the groups table.
void VLDataCacheContacts::setGroupNamesForContactIdentity(const std::vector<std::string>& names,
                                                          const VLIdentityPtr& contact) {
  if (!contact) return;
  std::lock_guard lock(sqlLock());
  CachedStatement remove = cachedStatement("DELETE FROM group_members where identifier=?");
  remove.bindText(1, contact->identifier());
  remove.run();
  CachedStatement insert = cachedStatement("INSERT INTO group_members (identifier, group_name) VALUES (?, ?)");
  for (const std::string& name : names) {
    insert.reset();
    insert.bindText(1, contact->identifier()).bindText(2, name);
    insert.run();
  }
}

std::set<std::string> VLDataCacheContacts::groupNamesForContactIdentity(const VLIdentityPtr& contact) {
  if (!contact) return {};
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement("SELECT group_name FROM group_members WHERE identifier=?");
  select.bindText(1, contact->identifier());
  std::set<std::string> names;
  while (select.next()) {
    if (auto name = select.text(0)) names.insert(std::move(*name));
  }
  return names;
}

// The LEFT JOIN keeps members that have no row in contacts; their sort keys are all NULL, which
// SQLite puts first. A NULL name column falls back to the display name, and NOCASE puts "anna"
// before "Bob", where byte order would do the reverse.
std::vector<VLIdentityContactPtr> VLDataCacheContacts::contactIdentitiesForGroupName(const std::string& groupName) {
  // The prefix qualifies the sort columns for the join below; allContactIdentities reads one table
  // and passes none.
  auto [first, second] = sortColumns("contacts.");
  std::lock_guard lock(sqlLock());
  // Members are contact identities; their names decide the order.
  CachedStatement select = cachedStatement(
      "SELECT group_members.identifier FROM group_members LEFT JOIN contacts ON"
      " contacts.identifier=group_members.identifier WHERE group_name=? ORDER BY COALESCE(" +
      first + ", contacts.displayname) COLLATE NOCASE, COALESCE(" + second +
      ", contacts.displayname) COLLATE NOCASE, contacts.displayname COLLATE NOCASE");
  select.bindText(1, groupName);
  std::vector<VLIdentityContactPtr> contacts;
  while (select.next()) {
    if (auto contact = contactIdentityFromText(select.text(0))) contacts.push_back(std::move(contact));
  }
  return contacts;
}

}  // namespace model
