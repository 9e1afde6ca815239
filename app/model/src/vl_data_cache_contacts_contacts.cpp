// The contact store's contacts: writing a contact with its identities and
// groups, removing it, and reading its information back.
#include "model/vl_data_cache_contacts.h"

#include <sqlite3.h>

#include "data_cache_rows.h"
#include "model/vl_contact_info.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;

namespace {

// A string value of the map, or nullopt (written as NULL) when absent or not a string.
std::optional<std::string> optionalString(const fnd::Dict& information, const char* key) {
  const std::string* text = information.get(key).asString();
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Picks the string entries out of the labels array and passes over other kinds of value. A missing
// key, or a value that is not an array, gives an empty list.
std::vector<std::string> labelsOf(const fnd::Dict& information) {
  std::vector<std::string> labels;
  if (const fnd::Array* values = information.get(vlci_labels).asArray()) {
    for (const fnd::Value& value : *values) {
      if (const std::string* name = value.asString()) labels.push_back(*name);
    }
  }
  return labels;
}

}  // namespace

// Gives kNoRow for a null contact or one that is not stored. addContactIdentityWithInformation and
// updateContactIdentityWithInformation call this with their own transaction already open, so the
// one begun here has to be able to nest.
int64_t VLDataCacheContacts::rowIDForContactID(const VLIdentityPtr& contact) {
  if (!contact) return kNoRow;
  Transaction transaction(*this);
  CachedStatement select = cachedStatement("SELECT rowid FROM contacts WHERE identifier=?");
  select.bindText(1, contact->identifier());
  int64_t row = kNoRow;
  while (select.next()) row = select.integer(0);
  return row;
}

// Shared second half of adding and updating a contact. It opens no transaction itself and relies
// on the caller's to keep the contact row, its identities and its groups together. The row must be
// the contact's own, because the identities are attached by that number and the groups by the
// contact identity.
void VLDataCacheContacts::writeContactDetails(const VLIdentityPtr& contact, int64_t row, const fnd::Dict& information) {
  for (const VLIdentityPtr& identity : identitiesInValue(information.get(vlci_otherIdentites))) {
    if (identity) addIdentityForContactIdentityAtRow(*identity, row);
  }
  setGroupNamesForContactIdentity(labelsOf(information), contact);
}

void VLDataCacheContacts::addContactIdentityWithInformation(const VLIdentityPtr& contact,
                                                            const fnd::Dict& information) {
  // An empty map stores nothing here, whereas updateContactIdentityWithInformation accepts one and
  // clears the columns.
  if (!contact || information.empty()) return;
  // The contact, its identities and its groups are one unit.
  Transaction transaction(*this);
  CachedStatement insert = cachedStatement(
      "INSERT INTO contacts (identifier, displayname, firstname, lastname, title, company)"
      " VALUES (?, ?, ?, ?, ?, ?)");
  insert.bindText(1, contact->identifier())
      .bindOptionalText(2, optionalString(information, vlci_displayName))
      .bindOptionalText(3, optionalString(information, vlci_firstName))
      .bindOptionalText(4, optionalString(information, vlci_lastName))
      .bindOptionalText(5, optionalString(information, vlci_CorpTitle))
      .bindOptionalText(6, optionalString(information, vlci_CompanyTitle));
  // The new row's number is the connection's last insert; a contact already
  // stored (the insert was ignored) is looked up. (RETURNING would collect
  // its row in a temporary table, costlier than either.)
  bool inserted = insert.run() && hasDatabase() && sqlite3_changes(database()) == 1;
  // Both SQLite calls must come before writeContactDetails, whose own inserts could change their
  // results. The count matters because an ignored insert leaves the old number in place: if the
  // connection last inserted row 12 and this contact is already row 4, the last insert still says
  // 12, while the lookup gives 4. A contact found that way keeps its stored names, but its
  // identities and groups are still written.
  int64_t row = inserted ? sqlite3_last_insert_rowid(database()) : rowIDForContactID(contact);
  writeContactDetails(contact, row, information);
}

// Overwrites all five columns, not just those the map mentions. A map holding only vlci_firstName
// sets the first name and turns the display name, last name, title and company to NULL, so callers
// must pass the complete information.
void VLDataCacheContacts::updateContactIdentityWithInformation(const VLIdentityPtr& contact,
                                                               const fnd::Dict& information) {
  if (!contact) return;
  Transaction transaction(*this);
  CachedStatement update = cachedStatement(
      "UPDATE contacts SET displayName=?, firstname=?, lastname=?, title=?, company=?"
      " WHERE identifier=?");
  update.bindOptionalText(1, optionalString(information, vlci_displayName))
      .bindOptionalText(2, optionalString(information, vlci_firstName))
      .bindOptionalText(3, optionalString(information, vlci_lastName))
      .bindOptionalText(4, optionalString(information, vlci_CorpTitle))
      .bindOptionalText(5, optionalString(information, vlci_CompanyTitle))
      .bindText(6, contact->identifier());
  update.run();
  writeContactDetails(contact, rowIDForContactID(contact), information);
}

void VLDataCacheContacts::removeContactIdentityAndAllData(const VLIdentityPtr& contact, bool) {
  if (!contact) return;
  Transaction transaction(*this);
  CachedStatement remove = cachedStatement("DELETE FROM contacts where identifier=?");
  remove.bindText(1, contact->identifier());
  remove.run();
}

// Returns nullopt for a null contact or one that is not stored; a stored contact whose columns are
// all NULL gives an empty map instead. The favorites flag has an effect only when identities are
// requested.
std::optional<fnd::Dict> VLDataCacheContacts::cachedContactInformationForContactIdentity(
    const VLIdentityPtr& contact, bool withIdentities, bool andFavorites) {
  if (!contact) return std::nullopt;
  fnd::Dict information;
  std::lock_guard lock(sqlLock());
  int64_t row = kNoRow;
  {
    // The row number comes with the names, for the identities below.
    CachedStatement select =
        cachedStatement(withIdentities ? "SELECT displayname, firstname, lastname, title, company, rowid FROM contacts"
                                         " WHERE identifier=?"
                                       : "SELECT displayname, firstname, lastname FROM contacts WHERE identifier=?");
    select.bindText(1, contact->identifier());
    if (!select.next()) return std::nullopt;
    // The keys follow the column order of both SELECT lists, and the shorter query uses just the
    // first three. A column added to or moved in the queries needs the same change here, in the
    // column count and in the row number's index 5.
    const char* keys[] = {vlci_displayName, vlci_firstName, vlci_lastName, vlci_CorpTitle, vlci_CompanyTitle};
    int columns = withIdentities ? 5 : 3;
    for (int column = 0; column < columns; ++column) {
      // A NULL column leaves its key out of the map, which optionalString turns back into NULL
      // when the map is written again.
      if (auto text = select.text(column)) information.set(keys[column], *text);
    }
    if (withIdentities) row = select.integer(5);
  }
  if (withIdentities) {
    // The names' statement has gone out of scope by now, so it is no longer in use while the
    // identities are read. The SQL lock is still held, which keeps both reads on the same state of
    // the contact.
    std::vector<VLIdentityPtr> identities = identitiesAtContactRow(row, andFavorites);
    if (!identities.empty()) information.set(vlci_otherIdentites, valueWithIdentities(identities));
  }
  return information;
}

// Finds the contact that goes with the identity first; if there is none, the null contact passes
// through and the result is nullopt.
std::optional<fnd::Dict> VLDataCacheContacts::contactInformationForIdentity(const VLIdentityPtr& identity) {
  return cachedContactInformationForContactIdentity(contactIdentityForIdentity(identity));
}

}  // namespace model
