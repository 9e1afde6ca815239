// The contact store's presence: availability and status messages of
// identities, the lowest availability of a contact, and the bulk write.
#include "model/vl_data_cache_contacts.h"

#include <string_view>

#include "data_cache_rows.h"
#include "fnd/clock.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;

namespace {

// Also the upper bound of what availabilityForContactIdentity passes on unchanged: 0 to 5 come
// back as stored. Lower numbers win when a contact has several identities.
constexpr int32_t kOffline = 5;
// Answered only when a contact has no availability row, so a caller can tell that case from a
// stored offline, which reads as 5.
constexpr int32_t kNoDisplay = 7;

// Placeholders are bound by position, and the two inserts order their columns differently: the
// contact is parameter 1 here but 3 in kInsertStatus. What happens to a row that already exists is
// decided by the table's constraints, since the statement itself names no conflict rule.
constexpr const char* kInsertAvailability =
    "INSERT INTO availability (contact_id, identifier, availability, date) VALUES (?, ?, ?, ?)";
constexpr const char* kInsertStatus =
    "INSERT INTO status_messages (status_message, date, contact_id, identifier) VALUES (?, ?, ?, ?)";

}  // namespace

// The identity is required, as its identifier is read directly; the contact goes in through an
// optional binding. The date is the moment of the write, not a value from the caller.
void VLDataCacheContacts::setAvailabilityForIdentityWithContactID(int32_t availability, const VLIdentityPtr& identity,
                                                                  const VLIdentityPtr& contact) {
  if (!identity) return;
  Transaction transaction(*this);
  CachedStatement insert = cachedStatement(kInsertAvailability);
  insert.bindOptionalText(1, identifierOf(contact))
      .bindText(2, identity->identifier())
      .bindInt(3, availability)
      .bindReal(4, fnd::Clock::secondsSince2001());
  insert.run();
}

// Keeps the contact lookup and the write in one transaction. The method it calls opens a
// Transaction of its own, so these have to nest.
void VLDataCacheContacts::setAvailabilityForIdentity(int32_t availability, const VLIdentityPtr& identity) {
  if (!identity) return;
  Transaction transaction(*this);
  setAvailabilityForIdentityWithContactID(availability, identity, contactIdentityForIdentity(identity));
}

// A missing identity and an identity without a row both read as 5, unlike
// availabilityForContactIdentity, which answers 7 when there is no row.
int32_t VLDataCacheContacts::availabilityForIdentity(const VLIdentityPtr& identity) {
  if (!identity) return kOffline;
  Transaction transaction(*this);
  CachedStatement select = cachedStatement("SELECT availability FROM availability WHERE identifier=?");
  select.bindText(1, identity->identifier());
  return select.next() ? static_cast<int32_t>(select.integer(0)) : kOffline;
}

int32_t VLDataCacheContacts::availabilityForContactIdentity(const VLIdentityPtr& contact) {
  if (!contact) return kOffline;
  Transaction transaction(*this);
  // Sorting ascending makes the lowest number speak for the contact: identities at 5, 2 and 0 give
  // 0.
  CachedStatement select =
      cachedStatement("SELECT availability FROM availability WHERE contact_id=? ORDER BY availability ASC LIMIT 1");
  select.bindText(1, contact->identifier());
  if (!select.next()) return kNoDisplay;
  // The range check below compares unsigned, so one test covers both ends: 3 stays 3, 6 becomes 5,
  // and -1 turns into 4294967295 and becomes 5 too.
  auto value = static_cast<int32_t>(select.integer(0));
  // Invisible, no display and unknown values read as offline.
  return static_cast<uint32_t>(value) > static_cast<uint32_t>(kOffline) ? kOffline : value;
}

// Rows are kept and only their value changes, so a contact that had rows reads as 5 afterwards and
// not as 7. A single UPDATE is atomic in SQLite, so the lock is enough here.
void VLDataCacheContacts::resetAvailability() {
  std::lock_guard lock(sqlLock());
  CachedStatement update = cachedStatement("UPDATE availability SET availability=?");
  update.bindInt(1, kOffline);
  update.run();
}

// The date comes from the caller rather than the clock, and statusMessageForContactID later uses
// it to pick the newest message of a contact.
void VLDataCacheContacts::setStatusMessageWithDateForIdentityWithContactID(
    const std::optional<std::string>& statusMessage, fnd::Date date, const VLIdentityPtr& identity,
    const VLIdentityPtr& contact) {
  if (!identity) return;
  Transaction transaction(*this);
  CachedStatement insert = cachedStatement(kInsertStatus);
  insert.bindOptionalText(1, statusMessage)
      .bindReal(2, date.secondsSince2001)
      .bindOptionalText(3, identifierOf(contact))
      .bindText(4, identity->identifier());
  insert.run();
}

// An empty optional stands for a missing identity, for no row, and for a row whose text reads as
// none; callers cannot tell these apart.
std::optional<std::string> VLDataCacheContacts::statusMessageForIdentity(const VLIdentityPtr& identity) {
  if (!identity) return std::nullopt;
  Transaction transaction(*this);
  CachedStatement select = cachedStatement("SELECT status_message FROM status_messages WHERE identifier=?");
  select.bindText(1, identity->identifier());
  return select.next() ? select.text(0) : std::nullopt;
}

std::optional<std::string> VLDataCacheContacts::statusMessageForContactID(const VLIdentityPtr& contact) {
  if (!contact) return std::nullopt;
  std::lock_guard lock(sqlLock());
  // A contact may have one message per identity, and the latest date wins: of messages dated 100
  // and 200, the second is returned.
  CachedStatement select = cachedStatement(
      "SELECT status_message FROM status_messages WHERE contact_id=? ORDER BY status_messages.date"
      " DESC LIMIT 1");
  select.bindText(1, contact->identifier());
  return select.next() ? select.text(0) : std::nullopt;
}

// Returns how many list entries were consumed, null ones included, so a caller can tell how far
// the list was worked through. The limit is tested after an entry is handled, so a non-empty list
// uses up at least one entry even with a limit of 0.
size_t VLDataCacheContacts::setAvailabilityAndStatusMessageForOpiListGroupManagerProcessingLimit(
    const std::vector<VLIdentityIMPtr>& list, VLDataCacheMessenger& groupManager, size_t limit) {
  std::lock_guard lock(sqlLock());
  // Both statements are prepared once and reused for the whole list; the lock is declared first
  // and therefore outlives them and the transaction.
  CachedStatement availability = cachedStatement(kInsertAvailability);
  CachedStatement status = cachedStatement(kInsertStatus);
  Transaction transaction(*this);
  size_t written = 0;
  for (const VLIdentityIMPtr& identity : list) {
    if (identity) {
      VLStatusMessagePtr message = groupManager.statusMessageForIdentity(identity);
      int32_t value = groupManager.availabilityForIdentity(identity);
      std::optional<std::string> contact = identifierOf(contactIdentityForIdentity(identity));
      availability.bindOptionalText(1, contact)
          .bindText(2, identity->identifier())
          .bindInt(3, value)
          .bindReal(4, fnd::Clock::secondsSince2001());
      availability.run();
      // SQLite refuses new bindings on a statement that has been stepped until it is reset, so the
      // next identity could not be bound without this.
      availability.reset();
      std::optional<std::string> text = message ? message->fullText() : std::nullopt;
      // The text comes from the group manager but the date from the identity's own status. Without
      // a status the date is 0.0, which sorts behind every later date when a contact's newest
      // message is chosen.
      const VLStatusMessagePtr& own = identity->status();
      status.bindText(1, text.value_or(std::string()))
          .bindReal(2, own ? own->date().secondsSince2001 : 0.0)
          .bindOptionalText(3, contact)
          .bindText(4, identity->identifier());
      status.run();
      status.reset();
    }
    ++written;
    // Stops early once the group manager has nothing pending or the limit is reached. With a limit
    // of 2 and five entries, the loop ends after the second and returns 2.
    if (!groupManager.hasPendingWrites() || written >= limit) break;
  }
  return written;
}

// Pulls rows from the callback until it returns an empty optional. The callback runs with the
// store's lock held and the transaction open, so the time it takes is time other users of the
// store wait.
size_t VLDataCacheContacts::writePresenceRows(const std::function<std::optional<PresenceRow>()>& next) {
  std::lock_guard lock(sqlLock());
  CachedStatement availability = cachedStatement(kInsertAvailability);
  CachedStatement status = cachedStatement(kInsertStatus);
  // A buddy's contact, as contactIdentityForIdentity finds it, and whether
  // any contact holding her identity still has no names, in one look: a
  // presence pass repeats every buddy, whose names rarely change, so they
  // are written only where a contact has none yet.
  CachedStatement contactOf = cachedStatement(
      "SELECT identities_im.identifier, contacts.identifier, COALESCE(contacts.firstname, '')='' AND"
      " COALESCE(contacts.lastname, '')='' FROM identities_im INNER JOIN contacts ON"
      " identities_im.masterrowid=contacts.rowid WHERE identities_im.identifier=?");
  // A buddy's contact made before her names were known (the one an accepted
  // request or an added buddy gets) keeps the names her buddy list gives.
  CachedStatement names = cachedStatement(
      "UPDATE contacts SET firstname=NULLIF(?, ''), lastname=NULLIF(?, '') WHERE COALESCE(firstname, '')=''"
      " AND COALESCE(lastname, '')='' AND rowid IN (SELECT masterrowid FROM identities_im WHERE identifier=?)");
  Transaction transaction(*this);
  size_t written = 0;
  while (std::optional<PresenceRow> row = next()) {
    // Rows without an identity are skipped and not counted, unlike null entries in the list
    // version above.
    if (!row->identity) continue;
    const std::string& identifier = row->identity->identifier();
    std::optional<std::string> contact;
    bool unnamedContact = true;  // for an identity of another kind, the UPDATE judges
    // Only identities of this table can use the prepared join; others go through the general
    // lookup, and for them the names UPDATE runs whenever a name is given.
    if (std::string_view(row->identity->tableName()) == "identities_im") {
      unnamedContact = false;
      std::optional<std::string> found;
      contactOf.bindText(1, identifier);
      // The join can return several contacts, so all rows are read. SQL equality follows the
      // column's collation, so the exact comparison decides which row may supply the contact, the
      // last match winning. One nameless contact among them is enough to set the flag: a named and
      // a nameless one give true. With no rows the flag stays false, and there is no contact to
      // name.
      while (contactOf.next()) {
        if (contactOf.text(0) == identifier) found = contactOf.text(1);
        unnamedContact = unnamedContact || contactOf.integer(2) != 0;
      }
      // Ends the read before this statement is bound again for the next row.
      contactOf.reset();
      contact = identifierOf(contactIdentityFromText(found));
    } else {
      contact = identifierOf(contactIdentityForIdentity(row->identity));
    }
    availability.bindOptionalText(1, contact)
        .bindText(2, identifier)
        .bindInt(3, row->availability)
        .bindReal(4, fnd::Clock::secondsSince2001());
    availability.run();
    availability.reset();
    status.bindOptionalText(1, row->statusMessage)
        .bindReal(2, row->date.secondsSince2001)
        .bindOptionalText(3, contact)
        .bindText(4, identifier);
    status.run();
    status.reset();
    // At least one name must be known, otherwise there is nothing to fill in. The UPDATE repeats
    // the test for missing names on each contact, so a named contact sharing the identity with a
    // nameless one keeps its names.
    if (unnamedContact && (!row->firstName.empty() || !row->lastName.empty())) {
      names.bindText(1, row->firstName).bindText(2, row->lastName).bindText(3, identifier);
      names.run();
      names.reset();
    }
    ++written;
  }
  return written;
}

}  // namespace model
