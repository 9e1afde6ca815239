// The contact store's identities: writing them under their contact, and
// finding the contact of an identity or of any of several.
#include "model/vl_data_cache_contacts.h"

#include <algorithm>

#include "data_cache_rows.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;

namespace {

// Identifier lists are bound in chunks: one statement never grows past the
// engine's limits on parameters and expression depth.
constexpr size_t kChunk = 500;

std::string placeholders(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i ? ", ?" : "?";
  return text;
}

std::vector<std::vector<std::string>> identifierChunks(const std::vector<VLIdentityPtr>& identities) {
  std::vector<std::vector<std::string>> chunks;
  for (const VLIdentityPtr& identity : identities) {
    if (!identity) continue;
    if (chunks.empty() || chunks.back().size() == kChunk) chunks.emplace_back();
    chunks.back().push_back(identity->identifier());
  }
  return chunks;
}

// The statement text `build` makes for an identity table, made once per table
// and kept: these statements run for every buddy and every imported entry,
// and building and hashing their text each time costs as much as a lookup.
template <class Build>
const std::string& textForTable(std::string_view table, Build build) {
  static const std::vector<std::string> texts = [&] {
    std::vector<std::string> made;
    for (const std::string& name : VLDataCacheContacts::identityTables()) made.push_back(build(name));
    return made;
  }();
  const std::vector<std::string>& tables = VLDataCacheContacts::identityTables();
  for (size_t i = 0; i < tables.size(); ++i) {
    if (tables[i] == table) return texts[i];
  }
  thread_local std::string other;
  other = build(std::string(table));
  return other;
}

// One identifier looked up in every identity table by one statement: the
// arms run in identityTables() order, each answering its table's position
// first, and the first row found ends the run. Address parts are left out
// with a chain of comparisons rather than NOT IN: a constant list of more
// than two values makes the engine build a temporary table on every run, and
// this runs for every imported entry.
const std::string& matchStatement() {
  static const std::string text = [] {
    std::string built;
    const std::vector<std::string>& tables = VLDataCacheContacts::identityTables();
    for (size_t position = 0; position < tables.size(); ++position) {
      const std::string& name = tables[position];
      if (position) built += " UNION ALL ";
      built += "SELECT " + std::to_string(position) + ", " + name + ".identifier, classname, label, contacts.identifier FROM " +
               name + " INNER JOIN contacts ON masterrowid=contacts.rowid WHERE " + name + ".identifier=?1";
      for (const char* part : {"VLIdentityApartment", "VLIdentityCity", "VLIdentityCountry", "VLIdentityState",
                               "VLIdentityStreet1", "VLIdentityStreet2", "VLIdentityZip"}) {
        built += std::string(" AND classname<>'") + part + "'";
      }
    }
    return built + " LIMIT 1";
  }();
  return text;
}

}  // namespace

void VLDataCacheContacts::addIdentityForContactIdentityAtRow(const VLIdentity& identity, int64_t row) {
  std::lock_guard lock(sqlLock());
  CachedStatement insert = cachedStatement(textForTable(identity.tableName(), [](const std::string& table) {
    return "INSERT INTO " + table + " (identifier, label, masterrowid, classname) VALUES (?, ?, ?, ?)";
  }));
  insert.bindText(1, identity.identifier())
      .bindText(2, identity.label())
      .bindInt(3, row)
      .bindText(4, identity.className());
  insert.run();
}

void VLDataCacheContacts::addIdentityForContactIdentity(const VLIdentityPtr& identity, const VLIdentityPtr& contact) {
  if (!identity) return;
  // The contact's row is found by the insert itself (-1 when it has none):
  // one statement where a lookup and an insert would be two.
  std::lock_guard lock(sqlLock());
  CachedStatement insert = cachedStatement(textForTable(identity->tableName(), [](const std::string& table) {
    return "INSERT INTO " + table +
           " (identifier, label, masterrowid, classname) VALUES (?1, ?2,"
           " IFNULL((SELECT rowid FROM contacts WHERE identifier=?3), -1), ?4)";
  }));
  insert.bindText(1, identity->identifier()).bindText(2, identity->label());
  if (contact) insert.bindText(3, contact->identifier());
  insert.bindText(4, identity->className());
  insert.run();
}

void VLDataCacheContacts::addIdentity(const VLIdentityPtr& identity) {
  if (!identity) return;
  Transaction transaction(*this);
  addIdentityForContactIdentityAtRow(*identity, -1);
}

void VLDataCacheContacts::updateIdentity(const VLIdentityPtr& identity) {
  if (!identity) return;
  Transaction transaction(*this);
  CachedStatement update =
      cachedStatement(std::string("UPDATE ") + identity->tableName() + " SET label=? WHERE identifier=?");
  update.bindText(1, identity->label()).bindText(2, identity->identifier());
  update.run();
  if (!identity->isFavorite()) {
    CachedStatement remove = cachedStatement("DELETE FROM identities_favorite WHERE identifier=?");
    remove.bindText(1, identity->identifier());
    remove.run();
    return;
  }
  int64_t row = rowIDForContactID(contactIdentityForIdentity(identity));
  CachedStatement insert = cachedStatement(
      "INSERT INTO identities_favorite (identifier, label, masterrowid, classname) VALUES (?, ?, ?, ?)");
  insert.bindText(1, identity->identifier())
      .bindText(2, identity->label())
      .bindInt(3, row == kNoRow ? -1 : row)
      .bindText(4, identity->className());
  insert.run();
}

void VLDataCacheContacts::removeIdentity(const VLIdentityPtr& identity) {
  if (!identity) return;
  Transaction transaction(*this);
  int64_t row = rowIDForContactID(contactIdentityForIdentity(identity));
  CachedStatement remove =
      cachedStatement(std::string("DELETE FROM ") + identity->tableName() + " where identifier=? AND masterrowid=?");
  remove.bindText(1, identity->identifier()).bindInt(2, row);
  remove.run();
  CachedStatement favorite = cachedStatement("DELETE FROM identities_favorite WHERE identifier=? AND masterrowid=?");
  favorite.bindText(1, identity->identifier()).bindInt(2, row);
  favorite.run();
}

VLIdentityContactPtr VLDataCacheContacts::contactIdentityForIdentity(const VLIdentityPtr& identity) {
  if (!identity) return nullptr;
  if (auto contact = std::dynamic_pointer_cast<VLIdentityContact>(identity)) return contact;
  Transaction transaction(*this);
  CachedStatement select = cachedStatement(textForTable(identity->tableName(), [](const std::string& table) {
    return "SELECT " + table + ".identifier, contacts.identifier FROM " + table + " INNER JOIN contacts ON " + table +
           ".masterrowid=contacts.rowid WHERE " + table + ".identifier=?";
  }));
  select.bindText(1, identity->identifier());
  std::optional<std::string> contact;
  while (select.next()) {
    if (select.text(0) == identity->identifier()) contact = select.text(1);
  }
  return contactIdentityFromText(contact);
}

VLDataCacheContacts::IdentityMatch VLDataCacheContacts::contactIdentityForUniqueIdentitiesFromSetMatchedOnIdentity(
    const std::vector<VLIdentityPtr>& set) {
  IdentityMatch match;
  // The first table holding any of the identifiers decides; within it the
  // smallest of them (byte order, as the engine orders text), and for one
  // identifier its lowest contact row.
  std::vector<std::string> identifiers;
  identifiers.reserve(set.size());
  for (const VLIdentityPtr& identity : set) {
    if (identity) identifiers.push_back(identity->identifier());
  }
  if (identifiers.empty()) return match;
  std::sort(identifiers.begin(), identifiers.end());
  identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement(matchStatement());
  // The identifiers are tried in order; a later one replaces the match only
  // from an earlier table.
  int64_t bestTable = -1;
  for (const std::string& identifier : identifiers) {
    select.reset();
    select.bindText(1, identifier);
    if (!select.next()) continue;
    int64_t table = select.integer(0);
    if (bestTable >= 0 && table >= bestTable) continue;
    bestTable = table;
    match.matchedIdentity = identityFromRow(select.textOrEmpty(2), select.text(1), select.text(3));
    match.contact = contactIdentityFromText(select.text(4));
    if (table == 0) break;
  }
  return match;
}

VLIdentityContactPtr VLDataCacheContacts::contactIdentityForIdentities(const std::vector<VLIdentityPtr>& identities) {
  auto chunks = identifierChunks(identities);
  if (chunks.empty()) return nullptr;
  Transaction transaction(*this);
  std::optional<std::string> contact;
  for (const auto& chunk : chunks) {
    CachedStatement select = cachedStatement(
        "SELECT identities.identifier, contacts.identifier FROM identities INNER JOIN contacts ON"
        " identities.masterrowid=contacts.rowid WHERE identities.identifier IN (" +
        placeholders(chunk.size()) + ")");
    for (size_t i = 0; i < chunk.size(); ++i) select.bindText(static_cast<int>(i + 1), chunk[i]);
    while (select.next()) contact = select.text(1);
  }
  return contactIdentityFromText(contact);
}

VLIdentityContactPtr VLDataCacheContacts::contactIdentityForUniqueIdentifiersFromDictionary(const fnd::Dict&) {
  // Names are not unique: matching an imported entry to a stored contact by
  // name would merge different people. The caller makes a new contact.
  return nullptr;
}

}  // namespace model
