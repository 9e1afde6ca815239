// The contact store's messenger buddy list: memberships of messenger groups,
// the list joined with presence, renames and counts.
#include "model/vl_data_cache_contacts.h"

#include "data_cache_rows.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;

namespace {

// Stores buddy-list membership as pairs of identifier and group name, so one buddy in three groups
// is three rows. The two setters insert pairs and remove none, so replacing a buddy's groups takes
// deleteMessengerGroupNamesForIdentity first and a setter after it. Reads either collect the group
// names into a set or join the pairs with the contacts for names and order;
// messengerGroupIdentities also brings in presence and status text.
constexpr const char* kInsertMembership =
    "INSERT INTO messenger_group_members (identifier, group_name) VALUES (?, ?)";

// Steps a statement whose parameters are already bound and collects column 0. The set folds
// repeats, so a group with ten members yields its name once. A NULL is skipped, but an empty
// string is kept. The caller must hold the SQL lock until this returns.
std::set<std::string> textColumn(SqlStatement& select) {
  std::set<std::string> values;
  while (select.next()) {
    if (auto value = select.text(0)) values.insert(std::move(*value));
  }
  return values;
}

}  // namespace

void VLDataCacheContacts::setMessengerGroupNamesForIdentity(const std::vector<std::string>& names,
                                                            const VLIdentityPtr& identity) {
  if (!identity) return;
  std::lock_guard lock(sqlLock());
  CachedStatement insert = cachedStatement(kInsertMembership);
  for (const std::string& name : names) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // has to come before the binds of each further name.
    insert.reset();
    insert.bindText(1, identity->identifier()).bindText(2, name);
    insert.run();
  }
}

// Writes many buddies' memberships in one transaction, so a long list does not cost one commit per
// row. Entries without an identity are skipped and the rest are still written.
void VLDataCacheContacts::setMessengerGroupNamesForList(const std::vector<VLMessengerMembership>& list) {
  std::lock_guard lock(sqlLock());
  CachedStatement insert = cachedStatement(kInsertMembership);
  Transaction transaction(*this);
  for (const VLMessengerMembership& membership : list) {
    if (!membership.identity) continue;
    for (const std::string& name : membership.groups) {
      insert.bindText(1, membership.identity->identifier()).bindText(2, name);
      insert.run();
      // The reset follows the run here, which leaves the statement ready to bind for the next
      // pair, including the first pair of the next membership.
      insert.reset();
    }
  }
}

std::set<std::string> VLDataCacheContacts::messengerGroupNames() {
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement("SELECT group_name FROM messenger_group_members");
  return textColumn(select);
}

std::set<std::string> VLDataCacheContacts::messengerGroupNamesForIdentity(const VLIdentityPtr& identity) {
  if (!identity) return {};
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement("SELECT group_name FROM messenger_group_members WHERE identifier=?");
  select.bindText(1, identity->identifier());
  return textColumn(select);
}

// Returns one entry per membership, not per buddy: someone in "Work" and "Friends" appears twice,
// once under each group. Rows come ordered by group, then by the two name columns in the order
// sortColumns gives, with the display name standing in for a missing name. With a sort ordering of
// 1, the last name is compared before the first name.
std::vector<VLBuddyEntry> VLDataCacheContacts::messengerGroupIdentities() {
  auto [first, second] = sortColumns("contacts.");
  std::lock_guard lock(sqlLock());
  // Every stored membership is listed: a buddy whose presence was never
  // written (one added since the last sign-in) is offline until it comes.
  // Her names are those of the contact her presence row names, or else of
  // the contact that holds her identity.
  CachedStatement select = cachedStatement(
      "SELECT members.identifier, contacts.firstname, contacts.lastname, members.group_name,"
      " members.availability, members.status_message FROM (SELECT messenger_group_members.identifier AS identifier,"
      " messenger_group_members.group_name AS group_name, COALESCE(availability.availability, 5) AS availability,"
      " status_messages.status_message AS status_message, COALESCE((SELECT rowid FROM contacts WHERE"
      " contacts.identifier=availability.contact_id), (SELECT contacts.rowid FROM identities_im JOIN contacts ON"
      " identities_im.masterrowid=contacts.rowid WHERE identities_im.identifier=messenger_group_members.identifier"
      " LIMIT 1)) AS contact_row FROM messenger_group_members LEFT JOIN availability ON"
      " availability.identifier=messenger_group_members.identifier LEFT JOIN status_messages ON"
      " status_messages.identifier=messenger_group_members.identifier) AS members LEFT OUTER JOIN contacts ON"
      " contacts.rowid=members.contact_row ORDER BY members.group_name COLLATE NOCASE, COALESCE(" +
      first + ", contacts.displayname) COLLATE NOCASE, COALESCE(" + second +
      ", contacts.displayname) COLLATE NOCASE, contacts.displayname COLLATE NOCASE;");
  std::vector<VLBuddyEntry> entries;
  while (select.next()) {
    std::string identifier = select.textOrEmpty(0);
    std::string group = select.textOrEmpty(3);
    // An entry needs both an identifier and a group to be placed in the list, so a row lacking
    // either is dropped.
    if (identifier.empty() || group.empty()) continue;
    VLIdentityIMPtr identity = VLIdentityIM::identityWithRawIdentifier(identifier);
    if (!identity) continue;
    // Column 4 cannot be NULL, because the query turns missing presence into 5. The names in
    // columns 1 and 2 can be, when no contact was found, and then become empty strings.
    identity->setAvailability(static_cast<int32_t>(select.integer(4)));
    identity->setFirstName(select.textOrEmpty(1));
    identity->setLastName(select.textOrEmpty(2));
    // The status text stays optional, so a buddy without a stored message can be told from one
    // whose message is empty.
    entries.push_back(VLBuddyEntry{std::move(identity), std::move(group), select.text(5)});
  }
  return entries;
}

// Lists each member of one group once. An identifier held by several contacts gives several joined
// rows, which the GROUP BY folds into one. The test for a missing contact yields 0 or 1 and is the
// first sort key, so members with a contact (0) come before those without (1).
std::vector<VLIdentityIMPtr> VLDataCacheContacts::messengerIdentitiesForGroupNamed(const std::string& groupName) {
  auto [first, second] = sortColumns("contacts.");
  std::lock_guard lock(sqlLock());
  // Members without a stored contact come last, by identifier.
  CachedStatement select = cachedStatement(
      "SELECT messenger_group_members.identifier FROM messenger_group_members LEFT JOIN identities_im ON"
      " identities_im.identifier=messenger_group_members.identifier LEFT JOIN contacts ON"
      " identities_im.masterrowid=contacts.rowid WHERE group_name=? GROUP BY messenger_group_members.identifier"
      " ORDER BY contacts.rowid IS NULL, COALESCE(" +
      first + ", contacts.displayname) COLLATE NOCASE, COALESCE(" + second +
      ", contacts.displayname) COLLATE NOCASE, contacts.displayname COLLATE NOCASE,"
      " messenger_group_members.identifier COLLATE NOCASE");
  select.bindText(1, groupName);
  std::vector<VLIdentityIMPtr> identities;
  while (select.next()) {
    std::string identifier = select.textOrEmpty(0);
    if (identifier.empty()) continue;
    if (auto identity = VLIdentityIM::identityWithRawIdentifier(identifier)) identities.push_back(std::move(identity));
  }
  return identities;
}

// Takes the identity out of all its groups; deleteIdentityGroup removes a single membership.
void VLDataCacheContacts::deleteMessengerGroupNamesForIdentity(const VLIdentityPtr& identity) {
  if (!identity) return;
  std::lock_guard lock(sqlLock());
  CachedStatement remove = cachedStatement("DELETE FROM messenger_group_members WHERE identifier=?");
  remove.bindText(1, identity->identifier());
  remove.run();
}

void VLDataCacheContacts::deleteIdentityGroup(const VLIdentityPtr& identity, const std::string& groupName) {
  if (!identity) return;
  std::lock_guard lock(sqlLock());
  CachedStatement remove = cachedStatement("DELETE FROM messenger_group_members WHERE identifier=? AND group_name=?");
  remove.bindText(1, identity->identifier()).bindText(2, groupName);
  remove.run();
}

void VLDataCacheContacts::renameGroupNewGroupName(const std::string& oldName, const std::string& newName) {
  Transaction transaction(*this);
  // A member of both groups keeps one membership of the new name.
  CachedStatement update =
      cachedStatement("UPDATE OR REPLACE messenger_group_members SET group_name=? WHERE group_name=?");
  // The new name is bound first because SET precedes WHERE in the statement, the reverse of this
  // method's argument order.
  update.bindText(1, newName).bindText(2, oldName);
  update.run();
}

void VLDataCacheContacts::resetMessengerGroups() {
  std::lock_guard lock(sqlLock());
  CachedStatement remove = cachedStatement("DELETE FROM messenger_group_members");
  remove.run();
}

// Counts memberships, not distinct identifiers: one buddy in two groups adds 2.
int64_t VLDataCacheContacts::numberOfBuddies() {
  std::lock_guard lock(sqlLock());
  CachedStatement count = cachedStatement("SELECT COUNT(*) FROM messenger_group_members;");
  return count.next() ? count.integer(0) : 0;
}

}  // namespace model
