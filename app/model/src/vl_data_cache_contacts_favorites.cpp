// The contact store's readers of a contact's identities and of favourites.
#include "model/vl_data_cache_contacts.h"

#include <algorithm>
#include <tuple>

#include "data_cache_rows.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;

namespace {

// One stored identity row of a contact.
struct IdentityRow {
  // Each text field is optional because the column may hold NULL, and NULL and empty text must
  // sort apart.
  std::optional<std::string> identifier;
  std::optional<std::string> label;
  std::optional<std::string> className;
  // Left out of the sort order. The join sets it from the identifier alone, so rows that tie on
  // the three text fields carry the same flag.
  bool favorite = false;
};

// The order the engine gives a UNION's distinct rows: by identifier, label,
// class name, each NULL first and text byte by byte.
bool identityRowBefore(const IdentityRow& a, const IdentityRow& b) {
  // An empty optional compares less than one holding a value, which gives NULL first, and
  // std::string compares its chars as unsigned bytes. So "Z" comes before "a", and a row with no
  // label before the same identifier labelled "home".
  return std::tie(a.identifier, a.label, a.className) < std::tie(b.identifier, b.label, b.className);
}

}  // namespace

std::vector<VLIdentityPtr> VLDataCacheContacts::identitiesForContactIdentity(const VLIdentityPtr& contact,
                                                                            bool withFavorites) {
  if (!contact) return {};
  // The row lookup and the read of the identity tables share one transaction, so the row number
  // still belongs to this contact when its identities are read.
  Transaction transaction(*this);
  return identitiesAtContactRow(rowIDForContactID(contact), withFavorites);
}

// Takes a contacts rowid rather than a contact, for callers that already hold the row. The
// favourite flag is joined on the identifier alone, so an identifier made a favourite under
// another contact is flagged here too. Without withFavorites the second column is a constant NULL,
// which keeps the column positions the same for the loop below.
std::vector<VLIdentityPtr> VLDataCacheContacts::identitiesAtContactRow(int64_t row, bool withFavorites) {
  std::lock_guard lock(sqlLock());
  // The four tables' rows are read as they are stored and put in order here:
  // a UNION would build and sort a temporary table on every call, and this
  // runs for every contact an import merges into.
  CachedStatement select = cachedStatement(
      withFavorites
          ? "SELECT idTables.identifier, identities_favorite.identifier IS NOT NULL, idTables.label,"
            " idTables.classname FROM ( SELECT identifier, label, classname FROM identities WHERE masterrowid=?1"
            " UNION ALL SELECT identifier, label, classname FROM identities_im WHERE masterrowid=?1"
            " UNION ALL SELECT identifier, label, classname FROM identities_email WHERE masterrowid=?1"
            " UNION ALL SELECT identifier, label, classname FROM identities_phone WHERE masterrowid=?1 ) as idTables"
            " LEFT JOIN identities_favorite ON idTables.identifier=identities_favorite.identifier"
          : "SELECT identifier, NULL, label, classname FROM identities WHERE masterrowid=?1"
            " UNION ALL SELECT identifier, NULL, label, classname FROM identities_im WHERE masterrowid=?1"
            " UNION ALL SELECT identifier, NULL, label, classname FROM identities_email WHERE masterrowid=?1"
            " UNION ALL SELECT identifier, NULL, label, classname FROM identities_phone WHERE masterrowid=?1");
  // ?1 stands in all four arms of the statement, so one bind serves them all.
  select.bindInt(1, row);
  std::vector<IdentityRow> rows;
  while (select.next()) rows.push_back({select.text(0), select.text(2), select.text(3), select.integer(1) != 0});
  // UNION ALL promises no order, so this sort alone makes the result repeatable. Rows read as (b,
  // mobile), (a, home), (a, NULL) come out as (a, NULL), (a, home), (b, mobile).
  std::sort(rows.begin(), rows.end(), identityRowBefore);
  // Rows alike but for the favourite join collapse in the set below, which
  // keeps the first of each identity.
  IdentitySet identities;
  for (const IdentityRow& stored : rows) {
    identities.add(identityFromRow(stored.className.value_or(""), stored.identifier, stored.label, stored.favorite));
  }
  return identities.take();
}

// Reads only the table that holds the class, and still filters on classname because one table can
// hold several classes. With no ORDER BY, the identities come in whatever order the engine finds
// the rows.
std::vector<VLIdentityPtr> VLDataCacheContacts::identitiesOfClassForContactID(std::string_view className,
                                                                             const VLIdentityPtr& contact) {
  if (!contact) return {};
  std::lock_guard lock(sqlLock());
  int64_t row = rowIDForContactID(contact);
  std::string table = VLIdentity::tableNameForClassName(className);
  // A table name cannot be a bound parameter, so it is spliced into the text and each table gets a
  // statement of its own. The class name is a value and is bound.
  CachedStatement select = cachedStatement(
      "SELECT " + table + ".identifier, identities_favorite.identifier is not null, " + table + ".label, " + table +
      ".classname FROM " + table + " LEFT JOIN identities_favorite ON " + table +
      ".identifier=identities_favorite.identifier WHERE " + table + ".masterrowid=? AND " + table + ".classname=?");
  select.bindInt(1, row).bindText(2, className);
  IdentitySet identities;
  while (select.next()) {
    // The LEFT JOIN repeats an identity once for each favourite row with its identifier; the set
    // brings these back to one.
    identities.add(identityFromRow(select.textOrEmpty(3), select.text(0), select.text(2), select.integer(1) != 0));
  }
  return identities.take();
}

// Gives the first identity that identitiesOfClassForContactID returns, so with several of the
// class the engine's row order decides. The result is null when the contact is null or has none of
// the class.
VLIdentityPtr VLDataCacheContacts::identityOfClassForContactID(std::string_view className,
                                                              const VLIdentityPtr& contact) {
  auto identities = identitiesOfClassForContactID(className, contact);
  return identities.empty() ? nullptr : identities.front();
}

// Covers the favourites of all contacts, including those stored with no contact row. The flag is
// passed as true because being in this table is what makes an identity a favourite.
std::vector<VLIdentityPtr> VLDataCacheContacts::favorites() {
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement("SELECT identifier, label, classname FROM identities_favorite");
  IdentitySet identities;
  while (select.next()) identities.add(identityFromRow(select.textOrEmpty(2), select.text(0), select.text(1), true));
  return identities.take();
}

// The inner join drops favourites whose masterrowid meets no contact, such as the -1 that
// updateIdentity stores for an identity without one. DISTINCT lists a contact with three favourite
// identities once.
std::vector<VLIdentityContactPtr> VLDataCacheContacts::favoriteContactIdentities() {
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement(
      "SELECT distinct(contacts.identifier) FROM identities_favorite INNER JOIN contacts ON"
      " masterrowid=contacts.rowid;");
  std::vector<VLIdentityContactPtr> contacts;
  while (select.next()) {
    if (auto contact = contactIdentityFromText(select.text(0))) contacts.push_back(std::move(contact));
  }
  return contacts;
}

// Selects by the contact row stored with the favourite, not by identifier as the join in
// identitiesAtContactRow does. The two can therefore differ: a favourite stored under row -1 is
// missing here, yet its identifier is still flagged there.
std::vector<VLIdentityPtr> VLDataCacheContacts::favoriteIdentiesForContactWithIdentity(const VLIdentityPtr& contact) {
  if (!contact) return {};
  std::lock_guard lock(sqlLock());
  int64_t row = rowIDForContactID(contact);
  CachedStatement select =
      cachedStatement("SELECT identifier, label, classname FROM identities_favorite WHERE masterrowid=?");
  select.bindInt(1, row);
  IdentitySet identities;
  while (select.next()) identities.add(identityFromRow(select.textOrEmpty(2), select.text(0), select.text(1), true));
  return identities.take();
}

}  // namespace model
