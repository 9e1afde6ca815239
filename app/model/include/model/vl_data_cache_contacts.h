// The signed-in user's SQLite store "korvi-<user>.db": contacts and their
// identities, favourites, the messenger buddy list with presence, named
// groups, blocked identities, archived conversations and messages, call
// records, and the listings and searches over contacts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fnd/value.h"
#include "model/vl_contact_data_source.h"
#include "model/vl_data_cache.h"
#include "model/vl_data_cache_contacts_entries.h"
#include "model/vl_data_cache_messenger.h"
#include "model/vl_identity_contact.h"
#include "model/vl_instant_message.h"

namespace model {

// Any thread: every operation takes the store's recursive lock around its
// statements. Store operations report no failures: a statement that fails
// changes nothing (and is logged), and readers answer empty results or the
// defaults stated. Every value is bound, never written into statement text.
// Identity arguments may be null: writers then do nothing, readers answer
// their empty result.
class VLDataCacheContacts : public VLDataCache, public VLContactDataSource {
 public:
  // Version "0.95", name "korvi", extension "db", persistent, per user.
  static const StoreClass& storeClassDefinition();
  // The shared store, made on first use for the user signed in then; one
  // whose file was busy when it opened tries the file again on each call
  // until it opens (reopenIfClosedWhileBusy). Any thread; on a thread inside
  // a StoreInUse, that scope's store.
  static std::shared_ptr<VLDataCacheContacts> defaultCache();
  // While it lives, defaultCache() on this thread answers `store`: a long
  // operation (an import) keeps writing to the store it started with even
  // when the shared store is dropped and another user's opened meanwhile (a
  // sign-out), and never opens a store while it holds this one's lock.
  class StoreInUse {
   public:
    explicit StoreInUse(std::shared_ptr<VLDataCacheContacts> store);
    ~StoreInUse();
    StoreInUse(const StoreInUse&) = delete;
    StoreInUse& operator=(const StoreInUse&) = delete;

   private:
    std::shared_ptr<VLDataCacheContacts> previous_;
  };
  // A store on the template database itself, read-only, when the template
  // has this class's version; null otherwise. Not the shared store.
  static std::shared_ptr<VLDataCacheContacts> initReadonly();
  // A store on the file at `path`, opened with the version check and the
  // class's upgrade; without a database when it does not open (the file is
  // then left as it is). Not the shared store.
  static std::shared_ptr<VLDataCacheContacts> initWithDatabasePath(const std::filesystem::path& path);
  // Drops the shared store; the next defaultCache opens the file of the user
  // signed in then. Holders of the old store keep it open until they let go.
  static void dispose();
  // The identity tables in lookup order: im, email, plain, phone.
  static const std::vector<std::string>& identityTables();

  // Creates the lookup indexes (after the first import).
  void buildIndexes();

  // ---- contacts (one transaction each, joining a caller's) ----
  // Nothing for an empty map. The row, then one identity row per identity in
  // vlci_otherIdentites and the group names of vlci_labels.
  void addContactIdentityWithInformation(const VLIdentityPtr& contact, const fnd::Dict& information);
  // Names and titles replaced (absent ones become NULL); identities added or
  // updated; group names replaced.
  void updateContactIdentityWithInformation(const VLIdentityPtr& contact, const fnd::Dict& information);
  // The contact row only; identity, favourite and group rows stay.
  void removeContactIdentityAndAllData(const VLIdentityPtr& contact, bool allData);

  // ---- identities ----
  // Under the contact's row (-1 when the contact has none).
  void addIdentityForContactIdentity(const VLIdentityPtr& identity, const VLIdentityPtr& contact);
  // An identity that belongs to no contact (owner -1).
  void addIdentity(const VLIdentityPtr& identity);
  // The label of every row of the identifier; a favourite gets (another)
  // favourite row, a non-favourite loses all of them.
  void updateIdentity(const VLIdentityPtr& identity);
  // The identity's row under its contact and its favourite rows there.
  void removeIdentity(const VLIdentityPtr& identity);

  // ---- lookups ----
  // A contact identity answers itself; else the contact of the newest row with
  // exactly this identifier (letter case counts); null when none.
  VLIdentityContactPtr contactIdentityForIdentity(const VLIdentityPtr& identity);
  struct IdentityMatch {
    VLIdentityContactPtr contact;  // null when nothing matched
    VLIdentityPtr matchedIdentity;
  };
  // The first table (in identityTables() order) holding any of the
  // identifiers decides; address-part classes never match.
  IdentityMatch contactIdentityForUniqueIdentitiesFromSetMatchedOnIdentity(const std::vector<VLIdentityPtr>& set);
  // Searches the plain identity table only.
  VLIdentityContactPtr contactIdentityForIdentities(const std::vector<VLIdentityPtr>& identities);
  // Imported entries are never matched to stored contacts by name: null.
  VLIdentityContactPtr contactIdentityForUniqueIdentifiersFromDictionary(const fnd::Dict& information);

  // ---- contact information ----
  // The names (and with withIdentities titles and vlci_otherIdentites) of a
  // stored contact; nullopt when it has no row.
  std::optional<fnd::Dict> cachedContactInformationForContactIdentity(const VLIdentityPtr& contact,
                                                                      bool withIdentities = false,
                                                                      bool andFavorites = true);
  std::optional<fnd::Dict> contactInformationForIdentity(const VLIdentityPtr& identity) override;
  // The contact's identities of all four tables; the favourite flag set from
  // the favourite rows when withFavorites.
  std::vector<VLIdentityPtr> identitiesForContactIdentity(const VLIdentityPtr& contact, bool withFavorites = true);
  // Of one stored class name ("VLIdentityKIM" ...).
  std::vector<VLIdentityPtr> identitiesOfClassForContactID(std::string_view className, const VLIdentityPtr& contact);
  VLIdentityPtr identityOfClassForContactID(std::string_view className, const VLIdentityPtr& contact);

  // ---- favourites ----
  std::vector<VLIdentityPtr> favorites();
  std::vector<VLIdentityContactPtr> favoriteContactIdentities();
  std::vector<VLIdentityPtr> favoriteIdentiesForContactWithIdentity(const VLIdentityPtr& contact);

  // ---- chats ----
  // Archives the chat (an archived id is updated, not duplicated) and adds
  // its participants. Nothing for an empty id.
  void archiveChatWithIDAsActiveWithParticipantsLocalIdentity(const std::string& chatID, bool active,
                                                              const std::vector<VLIdentityPtr>& participants,
                                                              const VLIdentityPtr& localIdentity);
  std::set<std::string> archivedChatIDs();
  // One entry per active chat and participant stored as a messenger or
  // telephone identity (of a known class).
  std::vector<VLArchivedChat> archivedChatsWithDefaultLocalID(const VLIdentityPtr& defaultLocalID);
  void updateChatWithIDAsActive(const std::string& chatID, bool active);
  void markAllChatsInactive();
  // Chat rows only; participants and messages stay but never join a new chat.
  void deleteAllChats();
  void deleteChatWithID(const std::string& chatID);

  // ---- messages ----
  // Nothing without a message. Under the chat's row (2147483647 when the chat
  // has none); the chat's last text and date follow its newest message.
  void archiveInstantMessageForChatID(const VLInstantMessagePtr& message, const std::string& chatID);
  // Messages whose sender is a stored messenger or telephone identity, in
  // archive order (or newest first); of the chat when it is known, else older
  // than `since`; at most maxCount when it is above 0. With onlyActive, only
  // of active chats. An unknown chat without a date answers nothing.
  std::vector<VLInstantMessagePtr> archivedInstantMessagesForChatIDSinceDateMaxCountAscending(
      const std::optional<std::string>& chatID, std::optional<fnd::Date> since, int maxCount, bool ascending,
      bool onlyActive = false);
  // Exactly one archived row: same date, sender and recipient, the one with
  // the same text (and message id) first, else the newest.
  void deleteInstantMessage(const VLInstantMessagePtr& message);
  // Every row of the chat with the same sender, recipient and date.
  void deleteInstantMessageForChatID(const VLInstantMessagePtr& message, const std::string& chatID);
  // The message archived again (a transfer's item whose text changed): its
  // first row in the chat (same sender, recipient and date) takes the new
  // text where it stands, so the history keeps its order, and its other rows
  // go; a message with no row is archived after the others.
  void rearchiveInstantMessageForChatID(const VLInstantMessagePtr& message, const std::string& chatID);
  void deleteAllMessagesForChatWithID(const std::string& chatID);
  // A message with this message id is archived; NO without an id.
  bool doesMessageExist(const VLInstantMessagePtr& message);

  // ---- buddy list ----
  void setMessengerGroupNamesForIdentity(const std::vector<std::string>& names, const VLIdentityPtr& identity);
  // One transaction for the whole list.
  void setMessengerGroupNamesForList(const std::vector<VLMessengerMembership>& list);
  std::set<std::string> messengerGroupNames();
  std::set<std::string> messengerGroupNamesForIdentity(const VLIdentityPtr& identity);
  // Memberships of buddies with availability and status rows, by group name,
  // then the contact's sort names, ignoring case.
  std::vector<VLBuddyEntry> messengerGroupIdentities();
  // The group's members in display order.
  std::vector<VLIdentityIMPtr> messengerIdentitiesForGroupNamed(const std::string& groupName);
  void deleteMessengerGroupNamesForIdentity(const VLIdentityPtr& identity);
  void deleteIdentityGroup(const VLIdentityPtr& identity, const std::string& groupName);
  // Members of both groups end up with one membership of the new name.
  void renameGroupNewGroupName(const std::string& oldName, const std::string& newName);
  void resetMessengerGroups();
  int64_t numberOfBuddies();

  // ---- presence (a later write for an identity replaces the earlier) ----
  void setAvailabilityForIdentityWithContactID(int32_t availability, const VLIdentityPtr& identity,
                                               const VLIdentityPtr& contact);
  void setAvailabilityForIdentity(int32_t availability, const VLIdentityPtr& identity);
  // 5 (offline) when never written.
  int32_t availabilityForIdentity(const VLIdentityPtr& identity);
  // The lowest of the contact's identities (values above 5 read as 5); 7 when
  // it has none; 5 for a null contact.
  int32_t availabilityForContactIdentity(const VLIdentityPtr& contact);
  void resetAvailability();
  void setStatusMessageWithDateForIdentityWithContactID(const std::optional<std::string>& statusMessage,
                                                        fnd::Date date, const VLIdentityPtr& identity,
                                                        const VLIdentityPtr& contact);
  std::optional<std::string> statusMessageForIdentity(const VLIdentityPtr& identity);
  // The newest status of any of the contact's identities.
  std::optional<std::string> statusMessageForContactID(const VLIdentityPtr& contact);
  // Writes availability and status of the list's identities, as the group
  // manager holds them, in one transaction; goes on after each identity only
  // while the manager has pending writes and fewer than `limit` were written.
  // Answers the number written.
  size_t setAvailabilityAndStatusMessageForOpiListGroupManagerProcessingLimit(
      const std::vector<VLIdentityIMPtr>& list, VLDataCacheMessenger& groupManager, size_t limit);
  // One identity's presence for writePresenceRows.
  struct PresenceRow {
    VLIdentityPtr identity;
    int32_t availability = 0;
    std::optional<std::string> statusMessage;
    fnd::Date date;
    // The names the buddy list gives the identity; empty when it gives none.
    std::string firstName, lastName;
  };
  // Writes each row `next` gives until it gives none, as
  // setAvailabilityForIdentityWithContactID and
  // setStatusMessageWithDateForIdentityWithContactID would with the
  // identity's contact, in one transaction and with the statements held for
  // the whole run; a contact of the identity that has no names takes the
  // row's. `next` runs under the store's lock. Answers the number written.
  size_t writePresenceRows(const std::function<std::optional<PresenceRow>()>& next);

  // ---- named groups ----
  void setGroupNames(const std::vector<std::string>& names);
  std::set<std::string> groupNames();
  void setGroupNamesForContactIdentity(const std::vector<std::string>& names, const VLIdentityPtr& contact);
  std::set<std::string> groupNamesForContactIdentity(const VLIdentityPtr& contact);
  // The group's contacts in display order.
  std::vector<VLIdentityContactPtr> contactIdentitiesForGroupName(const std::string& groupName);

  // ---- blocked identities ----
  void blockIdentity(const VLIdentityPtr& identity);
  void unblockIdentity(const VLIdentityPtr& identity);
  void unblockAllIdentities();
  bool isIdentityBlocked(const VLIdentityPtr& identity);
  // Rows whose class names no identity class are skipped.
  std::vector<VLIdentityPtr> blockedIdentities();

  // ---- call records (never read back) ----
  void addCallRecords(const std::vector<VLCallRecordEntry>& records);

  // ---- listings, counts and searches ----
  std::vector<VLIdentityPtr> allUniqueIdentities() override;
  std::vector<VLIdentityPtr> allIMIdentities();
  // Of one stored class name, with favourite flags.
  std::vector<VLIdentityPtr> allIdentitiesOfType(std::string_view className);
  // In display order under the sort preference (0 first name, 1 last name).
  std::vector<VLIdentityContactPtr> allContactIdentities();
  // Lettered sections A-Z first, then the rest, each by name.
  std::vector<VLContactGroupEntry> allContactGroupIdentities();
  int64_t numberOfUniqueIdentities() override;
  int64_t numberOfContactIdentities();
  // Contacts one of whose names begins with the text (ASCII letters ignoring
  // case; "%" and "_" literal); all matches when limit is 0.
  std::vector<VLIdentityContactPtr> identitiesForDisplayNameSearchStringLimit(std::string_view text, int limit);
  // Messenger, MSN and mobile identities of contacts in whose first name,
  // last name or identifier every word of the text occurs: maps with
  // vlci_primaryID and the non-empty names.
  std::vector<fnd::Dict> chatIdentitiesForSearchStringLimit(std::string_view text, int limit);

  // ---- contact source ----
  // Besides the three operations above (contact information, all unique
  // identities and their number), the store answers the source's defaults:
  // no identity class, options 0, no groups, no single values, no updates,
  // and nothing around an import.
  std::string title() const override { return "vexaLink Local AB Cache"; }
  // The store keeps no call records to hand back: none.
  std::optional<std::vector<VLCallRecordEntry>> cachedCallRecords() const { return std::nullopt; }
  void startLoading() {}

  // Only defaultCache makes the key, so every store is opened once made.
  class Key {
    friend class VLDataCacheContacts;
    Key() = default;
  };
  explicit VLDataCacheContacts(Key);

 protected:
  SchemaUpgrade updateSchemaWithDatabaseCurrentVersionNewVersion(sqlite3* database,
                                                                 const std::optional<std::string>& currentVersion,
                                                                 const std::string& newVersion) override;

 private:
  // Row numbers; 2147483647 when there is none.
  int64_t rowIDForContactID(const VLIdentityPtr& contact);
  int64_t rowIDForChatID(const std::string& chatID);
  // identitiesForContactIdentity for the contact at `row`.
  std::vector<VLIdentityPtr> identitiesAtContactRow(int64_t row, bool withFavorites);
  void addIdentityForContactIdentityAtRow(const VLIdentity& identity, int64_t row);
  // The identities and groups of `information` under the contact at `row`.
  void writeContactDetails(const VLIdentityPtr& contact, int64_t row, const fnd::Dict& information);
  // "contacts.firstname", "contacts.lastname" (or the reverse under sort
  // preference 1) with the given prefix.
  static std::pair<std::string, std::string> sortColumns(const char* prefix);
};

using VLDataCacheContactsPtr = std::shared_ptr<VLDataCacheContacts>;

}  // namespace model
