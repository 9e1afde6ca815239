// The contact store's conversation archive: which chats exist, whether they
// are active, who takes part, and the active chats with their last message.
#include "model/vl_data_cache_contacts.h"

#include "data_cache_rows.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;

namespace {

// A stored local identity: telephone for "tel:", else messenger.
VLIdentityPtr localIdentityFromText(const std::string& text) {
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: "tel:123" is a telephone, while "xtel:123" goes to the messenger class.
  if (text.rfind("tel:", 0) == 0) return VLIdentityTelephone::identityWithRawIdentifier(text);
  return VLIdentityKIM::identityWithRawIdentifier(text);
}

}  // namespace

// Gives kNoRow for an id that is not stored. An inactive chat is still found, since the active
// flag is not part of the match.
int64_t VLDataCacheContacts::rowIDForChatID(const std::string& chatID) {
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement("SELECT rowid FROM chats WHERE chat_id=?");
  select.bindText(1, chatID);
  return select.next() ? select.integer(0) : kNoRow;
}

void VLDataCacheContacts::archiveChatWithIDAsActiveWithParticipantsLocalIdentity(
    const std::string& chatID, bool active, const std::vector<VLIdentityPtr>& participants,
    const VLIdentityPtr& localIdentity) {
  if (chatID.empty()) return;
  Transaction transaction(*this);
  // An id archived before keeps its row (and with it its messages).
  CachedStatement insert = cachedStatement(
      "INSERT INTO chats (chat_id, is_active, local_id) VALUES (?, ?, ?)"
      " ON CONFLICT (chat_id) DO UPDATE SET is_active=excluded.is_active, local_id=excluded.local_id");
  insert.bindText(1, chatID).bindInt(2, active ? 1 : 0);
  if (localIdentity) {
    insert.bindText(3, localIdentity->identifier());
  } else {
    // A NULL local identity is read back as empty text, and archivedChatsWithDefaultLocalID then
    // puts its caller's default in its place.
    insert.bindNull(3);
  }
  insert.run();
  // The row is looked up and not taken from the last insert, because SQLite leaves the last
  // insert's number unchanged when the conflict clause updates an existing row. The lookup serves
  // a new chat and a known one alike.
  int64_t row = rowIDForChatID(chatID);
  CachedStatement participant = cachedStatement("INSERT INTO chat_participants (chat_row, identifier) VALUES (?, ?)");
  for (const VLIdentityPtr& identity : participants) {
    if (!identity) continue;
    participant.reset();
    participant.bindInt(1, row).bindText(2, identity->identifier());
    participant.run();
  }
}

// Only active chats are returned; one marked inactive keeps its row but is missing from this set.
std::set<std::string> VLDataCacheContacts::archivedChatIDs() {
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement("SELECT chat_id FROM chats WHERE is_active=1");
  std::set<std::string> ids;
  while (select.next()) {
    if (auto id = select.text(0)) ids.insert(std::move(*id));
  }
  return ids;
}

// Returns one entry per chat and participant, so an active chat with two known participants gives
// two entries with the same chatID. The inner join drops a participant whose identifier is in
// neither the messenger nor the telephone identity table.
std::vector<VLArchivedChat> VLDataCacheContacts::archivedChatsWithDefaultLocalID(const VLIdentityPtr& defaultLocalID) {
  std::lock_guard lock(sqlLock());
  CachedStatement select = cachedStatement(
      "SELECT chat_id, last_message, last_date, local_id, classname, chat_participants.identifier as"
      " participant, label FROM chats, chat_participants INNER JOIN ( SELECT DISTINCT identifier,"
      " classname, label FROM identities_im UNION ALL SELECT DISTINCT identifier, classname, label"
      " FROM identities_phone ) as idTables ON chat_participants.identifier=idTables.identifier"
      " WHERE chats.rowid=chat_participants.chat_row AND chats.is_active=1");
  std::vector<VLArchivedChat> chats;
  // DISTINCT works within each identity table and on the label too, so an identifier stored with
  // the labels "Home" and "Work" comes back twice for one chat. This set lets the first of those
  // rows through.
  std::set<std::pair<std::string, std::string>> seen;
  while (select.next()) {
    VLArchivedChat chat;
    chat.chatID = select.textOrEmpty(0);
    std::string participant = select.textOrEmpty(5);
    // A participant stored under several rows is one participant.
    if (!seen.emplace(chat.chatID, participant).second) continue;
    std::string local = select.textOrEmpty(3);
    chat.localID = local.empty() ? defaultLocalID : localIdentityFromText(local);
    chat.participantID = identityFromRow(select.textOrEmpty(4), participant, select.text(6));
    // A participant of an unknown class cannot be shown; the chat stays archived.
    if (!chat.participantID) continue;
    chat.lastMessage = select.text(1);
    // A missing date must stay unset, since reading NULL as a real number would give 0, which is a
    // valid date.
    if (!select.isNull(2)) chat.lastMessageDate = fnd::Date{select.real(2)};
    chats.push_back(std::move(chat));
  }
  return chats;
}

// An id that is not stored matches no row; this never creates a chat.
void VLDataCacheContacts::updateChatWithIDAsActive(const std::string& chatID, bool active) {
  std::lock_guard lock(sqlLock());
  CachedStatement update = cachedStatement("UPDATE chats SET is_active=? WHERE chat_id=?");
  update.bindInt(1, active ? 1 : 0).bindText(2, chatID);
  update.run();
}

// The rows stay, so rowIDForChatID still finds these chats and archiving one again reuses its row.
// deleteAllChats removes the rows themselves.
void VLDataCacheContacts::markAllChatsInactive() {
  std::lock_guard lock(sqlLock());
  CachedStatement update = cachedStatement("UPDATE chats SET is_active=0");
  update.run();
}

void VLDataCacheContacts::deleteAllChats() {
  std::lock_guard lock(sqlLock());
  CachedStatement remove = cachedStatement("DELETE FROM chats");
  remove.run();
}

void VLDataCacheContacts::deleteChatWithID(const std::string& chatID) {
  std::lock_guard lock(sqlLock());
  CachedStatement remove = cachedStatement("DELETE FROM chats WHERE chat_id=?");
  remove.bindText(1, chatID);
  remove.run();
}

}  // namespace model
