// The contact store's listings, counts and searches over identities and
// contacts.
#include "model/vl_data_cache_contacts.h"

#include "data_cache_rows.h"
#include "model/vl_contact_info.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;
using objstore::likeLiteral;

namespace {

// Splits at ASCII white space. Runs of it, and white space at either end, make no empty words: "
// Ann  Lee " gives "Ann" and "Lee", and blank text gives an empty vector.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has no promised content, so it is cleared before the next word is
      // gathered.
      current.clear();
    } else {
      current += c;
    }
  }
  // The last word has no white space after it to end it, so it is added here.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Runs the statement to its end, so all parameters must be bound before the call. The contact
// identifier has to be column 0; rows that give no contact are left out.
std::vector<VLIdentityContactPtr> contactColumn(SqlStatement& select) {
  std::vector<VLIdentityContactPtr> contacts;
  while (select.next()) {
    if (auto contact = contactIdentityFromText(select.text(0))) contacts.push_back(std::move(contact));
  }
  return contacts;
}

}  // namespace

// UNION ALL lets through an identity stored in several rows or tables, and the set reduces it to
// one. Favourites are not joined, so the identities are built without that flag being read.
std::vector<VLIdentityPtr> VLDataCacheContacts::allUniqueIdentities() {
  Transaction transaction(*this);
  CachedStatement select = cachedStatement(
      "SELECT idTables.identifier, idTables.label, idTables.classname FROM ( SELECT identifier, label,"
      " classname FROM identities UNION ALL SELECT identifier, label, classname FROM identities_im"
      " UNION ALL SELECT identifier, label, classname FROM identities_email UNION ALL SELECT"
      " identifier, label, classname FROM identities_phone ) AS idTables");
  IdentitySet identities;
  while (select.next()) identities.add(identityFromRow(select.textOrEmpty(2), select.text(0), select.text(1)));
  return identities.take();
}

// Unlike the listing above this fills a plain vector, so an identity stored in two rows appears
// twice. Rows that do not yield an identity are skipped.
std::vector<VLIdentityPtr> VLDataCacheContacts::allIMIdentities() {
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement(
      "SELECT identities_im.identifier, identities_im.label, identities_im.classname FROM identities_im");
  std::vector<VLIdentityPtr> identities;
  while (select.next()) {
    if (auto identity = identityFromRow(select.textOrEmpty(2), select.text(0), select.text(1))) {
      identities.push_back(std::move(identity));
    }
  }
  return identities;
}

// The same read as identitiesOfClassForContactID without the contact filter, so identities stored
// under no contact (row -1) are included.
std::vector<VLIdentityPtr> VLDataCacheContacts::allIdentitiesOfType(std::string_view className) {
  std::string table = VLIdentity::tableNameForClassName(className);
  std::lock_guard lock(sqlLock());
  CachedStatement select =
      cachedStatement("SELECT " + table + ".identifier, identities_favorite.identifier is not null, " + table +
                      ".label, " + table + ".classname FROM " + table + " LEFT JOIN identities_favorite ON " + table +
                      ".identifier=identities_favorite.identifier WHERE " + table + ".classname=?");
  select.bindText(1, className);
  IdentitySet identities;
  while (select.next()) {
    identities.add(identityFromRow(select.textOrEmpty(3), select.text(0), select.text(2), select.integer(1) != 0));
  }
  return identities.take();
}

// COALESCE falls back only on NULL, not on empty text. A contact with just the display name "Acme"
// uses it for all three keys and so sorts among the names in A.
std::vector<VLIdentityContactPtr> VLDataCacheContacts::allContactIdentities() {
  auto [first, second] = sortColumns("");
  Transaction transaction(*this);
  CachedStatement select = cachedStatement("SELECT identifier FROM contacts ORDER BY COALESCE(" + first +
                                           ", displayname) COLLATE NOCASE, COALESCE(" + second +
                                           ", displayname) COLLATE NOCASE, displayname COLLATE NOCASE");
  return contactColumn(select);
}

std::vector<VLContactGroupEntry> VLDataCacheContacts::allContactGroupIdentities() {
  // The same column list builds the section letter and the sort key, so the two cannot disagree.
  // With a nonzero ordering, a contact with a NULL last name and the first name "bob" gets the
  // letter B.
  std::string names = contactsSortOrdering() != 0 ? "lastname, firstname" : "firstname, lastname";
  Transaction transaction(*this);
  // The BETWEEN test is 1 for A to Z and 0 for other characters, so descending order puts the
  // lettered sections first and names such as "3M" after them. SQLite's own upper() changes ASCII
  // letters only, so "é" stays outside A to Z. A contact with no name at all has a NULL key and
  // comes last.
  CachedStatement select = cachedStatement("SELECT upper(substr(COALESCE(" + names +
                                           ", displayname), 1, 1)) as primaryAlpha, identifier FROM contacts ORDER BY"
                                           " primaryAlpha BETWEEN 'A' AND 'Z' DESC, primaryAlpha, COALESCE(" +
                                           names + ", displayname) COLLATE NOCASE, " + names);
  std::vector<VLContactGroupEntry> entries;
  // One allocation for the whole list: it is read whole whenever the contact list shows.
  entries.reserve(static_cast<size_t>(numberOfContactIdentities()));
  while (select.next()) {
    if (auto contact = contactIdentityFromText(select.text(1))) {
      entries.push_back(VLContactGroupEntry{select.textOrEmpty(0), std::move(contact)});
    }
  }
  return entries;
}

// Counts stored rows, not distinct identities: one held in two rows counts twice here but appears
// once in allUniqueIdentities.
int64_t VLDataCacheContacts::numberOfUniqueIdentities() {
  std::lock_guard lock(sqlLock());
  CachedStatement count = cachedStatement(
      "SELECT COUNT(idTables.rowid) FROM (SELECT rowid FROM identities UNION ALL SELECT rowid FROM"
      " identities_im UNION ALL SELECT rowid FROM identities_email UNION ALL SELECT rowid FROM"
      " identities_phone) as idTables");
  return count.next() ? count.integer(0) : 0;
}

// allContactGroupIdentities sizes its vector with this. There it is only a capacity, since rows
// that give no contact are skipped.
int64_t VLDataCacheContacts::numberOfContactIdentities() {
  std::lock_guard lock(sqlLock());
  CachedStatement count = cachedStatement("SELECT COUNT(rowid) FROM contacts;");
  return count.next() ? count.integer(0) : 0;
}

// Matches the start of the display, first or last name, so "an" finds "Anna" but not "Joanna";
// SQLite's LIKE ignores ASCII case by default. A limit of 0 means no limit, and the LIMIT clause
// is then left out of the text.
std::vector<VLIdentityContactPtr> VLDataCacheContacts::identitiesForDisplayNameSearchStringLimit(std::string_view text,
                                                                                                int limit) {
  std::lock_guard lock(sqlLock());
  CachedStatement select =
      cachedStatement(std::string("SELECT identifier FROM contacts WHERE displayname LIKE ?1 ESCAPE '\\'"
                                  " OR firstname LIKE ?1 ESCAPE '\\' OR lastname LIKE ?1 ESCAPE '\\'"
                                  " ORDER BY COALESCE(displayname, firstname, lastname) COLLATE NOCASE") +
                      (limit != 0 ? " LIMIT ?2" : ""));
  // The wildcard is added after likeLiteral has treated the text, so it keeps its meaning as a
  // wildcard.
  select.bindText(1, likeLiteral(text) + "%");
  if (limit != 0) select.bindInt(2, limit);
  return contactColumn(select);
}

// Finds identities one can chat with, one candidate per identity, so a contact with two of them
// can appear twice. Each word must occur somewhere in the first name, last name or identifier, but
// different words may match different columns: "ann lee" finds first name Ann with last name Lee.
// The display name is returned and sorted by, but not searched.
std::vector<fnd::Dict> VLDataCacheContacts::chatIdentitiesForSearchStringLimit(std::string_view text, int limit) {
  std::vector<std::string> pieces = words(text);
  std::string conditions;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // ?1 is kept for the limit, so the words start at ?2: the first word is ?2, the second ?3. The
    // bind loop below must use the same offset. Each number stands three times in its condition
    // but is bound once.
    std::string p = "?" + std::to_string(i + 2);
    // The piece can start with AND because the WHERE clause always has the class test before it,
    // and its trailing space separates it from the next piece or ORDER BY. With no words, the
    // class test alone filters.
    conditions += "AND ( firstname LIKE " + p + " ESCAPE '\\' OR lastname LIKE " + p +
                  " ESCAPE '\\' OR idTables.identifier LIKE " + p + " ESCAPE '\\' ) ";
  }
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement(
      "SELECT contacts.identifier, displayname, firstname, lastname, idTables.identifier, classname, label FROM ("
      " SELECT masterrowid, identifier, classname, label FROM identities_im UNION ALL SELECT masterrowid, identifier,"
      " classname, label FROM identities_phone ) as idTables INNER JOIN contacts ON"
      " contacts.rowid=idTables.masterrowid WHERE ( classname == 'VLIdentityKIM' OR classname == 'VLIdentityMSN' OR"
      " ( classname == 'VLIdentityTelephone' AND label == 'mobile' ) ) " +
      conditions + "ORDER BY COALESCE(displayname, firstname, lastname, idTables.identifier) COLLATE NOCASE" +
      (limit != 0 ? " LIMIT ?1" : ""));
  if (limit != 0) select.bindInt(1, limit);
  for (size_t i = 0; i < pieces.size(); ++i) {
    // A wildcard on both sides finds the word anywhere in the column, unlike the prefix match of
    // the display name search.
    select.bindText(static_cast<int>(i + 2), "%" + likeLiteral(pieces[i]) + "%");
  }
  std::vector<fnd::Dict> candidates;
  while (select.next()) {
    std::string className = select.textOrEmpty(5);
    VLIdentityPtr identity = identityFromRow(className, select.text(4), select.text(6));
    // These rows are dropped after the engine has applied LIMIT, so fewer candidates than the
    // limit can come back even when more rows match.
    if (className.empty() || !identity || identity->identifier().empty()) continue;
    fnd::Dict candidate;
    // The primary ID is the chat identity itself, not the contact it belongs to.
    candidate.set(vlci_primaryID, fnd::Value(identity));
    // The keys follow the statement's columns 1 to 3, so column 2 uses keys[1], the first name. An
    // empty name leaves its key out of the dictionary.
    const char* keys[] = {vlci_displayName, vlci_firstName, vlci_lastName};
    for (int column = 1; column <= 3; ++column) {
      std::string name = select.textOrEmpty(column);
      if (!name.empty()) candidate.set(keys[column - 1], std::move(name));
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

}  // namespace model
