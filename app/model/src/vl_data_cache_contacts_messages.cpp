// The contact store's message archive: archiving, reloading a chat's
// history, the duplicate test and deleting messages.
#include "model/vl_data_cache_contacts.h"

#include "data_cache_rows.h"
#include "objstore/sql_statement.h"

namespace model {

using objstore::SqlStatement;

namespace {

// The message id as stored: NULL when there is none or it is empty.
std::optional<std::string> storedMessageId(const VLInstantMessage& message) {
  // Writing, matching and the duplicate test all go through this, so an empty id and a missing one
  // are the same NULL everywhere.
  const auto& id = message.messageId();
  return id && !id->empty() ? id : std::nullopt;
}

// A participant of an archived message: the stored class rebuilt from the
// identifier; telephone identities carry the label "mobile".
VLIdentityPtr messageIdentity(std::string_view className, const std::optional<std::string>& identifier) {
  // The base class name or a NULL identifier gives no participant, and the caller then skips the
  // whole message.
  if (className == "VLIdentity" || !identifier) return nullptr;
  VLIdentityPtr identity = VLIdentity::identityWithClassNameAndRawIdentifier(className, *identifier);
  if (identity && className == "VLIdentityTelephone") identity->setLabel(kVLIdentityLabelMobile);
  return identity;
}

}  // namespace

void VLDataCacheContacts::archiveInstantMessageForChatID(const VLInstantMessagePtr& message,
                                                         const std::string& chatID) {
  // Messages with empty text are never stored. rearchiveInstantMessageForChatID depends on this
  // when an edited message has become empty.
  if (!message || message->text().empty()) return;
  std::lock_guard lock(sqlLock());
  int64_t row = rowIDForChatID(chatID);
  CachedStatement insert = cachedStatement(
      "INSERT INTO messages (sender_id, text, recipient_id, date, message_type, associated_chat,"
      " is_local, message_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  // The date is stored as the exact floating-point value. The deletes and the re-archive find a
  // row by equality on it, so the message must come back with its date unchanged.
  insert.bindOptionalText(1, identifierOf(message->sender()))
      .bindText(2, message->text())
      .bindOptionalText(3, identifierOf(message->recipient()))
      .bindReal(4, message->date().secondsSince2001)
      .bindInt(5, message->type())
      .bindInt(6, row)
      .bindInt(7, message->isLocal() ? 1 : 0)
      .bindOptionalText(8, storedMessageId(*message));
  insert.run();
}

// A known chat selects by chat alone and the date is ignored. Otherwise a date selects messages of
// all chats strictly earlier than it, because the test is date < since. With no chat, no date and
// a negative count, no filter is added, not even onlyActive.
std::vector<VLInstantMessagePtr> VLDataCacheContacts::archivedInstantMessagesForChatIDSinceDateMaxCountAscending(
    const std::optional<std::string>& chatID, std::optional<fnd::Date> since, int maxCount, bool ascending,
    bool onlyActive) {
  std::lock_guard lock(sqlLock());
  // A message row holds no class, so the sender's comes from the identity tables; a message whose
  // sender is in neither of them is not returned. DISTINCT keeps a sender stored under several
  // contacts from repeating each message.
  std::string sql =
      "SELECT sender_id, classname, text, recipient_id, date, is_local, message_id FROM messages INNER JOIN ("
      " SELECT DISTINCT identifier, classname FROM identities_im UNION ALL SELECT DISTINCT identifier, classname"
      " FROM identities_phone ) as idTables ON sender_id=idTables.identifier";
  int64_t row = chatID ? rowIDForChatID(*chatID) : kNoRow;
  // An unknown chat does not count as a chat filter; the date, if given, takes over.
  bool byChat = chatID && row != kNoRow;
  // The date is used only when the chat is not, so at most one condition follows and no AND is
  // needed between the two.
  bool byDate = !byChat && since.has_value();
  bool conditionGiven = chatID.has_value() || since.has_value();
  if (conditionGiven || maxCount >= 0) {
    if (onlyActive) {
      sql += " INNER JOIN chats ON chats.rowid = associated_chat WHERE is_active = 1";
      // conditionGiven means a chat or date was passed, not that it is usable. If neither turns
      // out usable, the return below comes before this open AND can reach the engine.
      if (conditionGiven) sql += " AND";
    } else {
      sql += " WHERE";
    }
    // A filter without a condition after it (an unknown chat and no date, or
    // a count alone) asks for nothing.
    bool needsCondition = conditionGiven || !onlyActive;
    // An unknown chat without a date returns nothing, and so does a count of 10 alone. The same
    // count with onlyActive goes on, because is_active = 1 already completes the WHERE.
    if (needsCondition && !byChat && !byDate) return {};
    if (byChat) sql += " associated_chat=?1";
    if (byDate) sql += " date < ?2";
  }
  // The archive's own order: messages.rowid (an unqualified rowid is
  // ambiguous over this join).
  sql += ascending ? " ORDER BY messages.rowid ASC" : " ORDER BY messages.rowid DESC";
  // A count of 0 sets no limit, though it still counts as a filter in the test above.
  if (maxCount > 0) sql += " LIMIT ?3";

  CachedStatement select = cachedStatement(sql);
  // Each value is bound under the same flag that put its parameter into the text. The numbers are
  // fixed, so a left-out condition does not shift the others.
  if (byChat) select.bindInt(1, row);
  if (byDate) select.bindReal(2, since->secondsSince2001);
  if (maxCount > 0) select.bindInt(3, maxCount);
  std::vector<VLInstantMessagePtr> messages;
  while (select.next()) {
    std::string className = select.textOrEmpty(1);
    VLIdentityPtr sender = messageIdentity(className, select.text(0));
    // Only the sender's class is joined, so the recipient is rebuilt with that same class: a
    // telephone sender gives a telephone recipient.
    VLIdentityPtr recipient = messageIdentity(className, select.text(3));
    std::optional<std::string> text = select.text(2);
    // Rows lacking a participant or text are skipped after LIMIT was applied, so the result can be
    // shorter than maxCount.
    if (!sender || !recipient || !text) continue;
    std::optional<std::string> messageId = select.text(6);
    if (messageId && messageId->empty()) messageId.reset();
    auto message = VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId(
        std::move(*text), std::move(sender), std::move(recipient), select.integer(5) != 0, false, std::move(messageId));
    message->setDate(fnd::Date{select.real(4)});
    messages.push_back(std::move(message));
  }
  return messages;
}

void VLDataCacheContacts::deleteInstantMessage(const VLInstantMessagePtr& message) {
  if (!message) return;
  std::lock_guard lock(sqlLock());
  // One row only: several messages may share a date (the service's times are
  // whole seconds), so the sender and recipient must match as well; among
  // such rows the one with the same text and id goes, else the newest.
  CachedStatement remove = cachedStatement(
      "DELETE FROM messages WHERE rowid = (SELECT rowid FROM messages WHERE date=?1 AND"
      " sender_id IS ?2 AND recipient_id IS ?3 ORDER BY (text IS ?4) DESC, (message_id IS ?5) DESC,"
      " rowid DESC LIMIT 1)");
  // IS in the statement matches NULL with NULL, so a message without a sender can be found. The
  // text outranks the id: if row 5 has the same text and row 9 only the same id, row 5 goes.
  remove.bindReal(1, message->date().secondsSince2001)
      .bindOptionalText(2, identifierOf(message->sender()))
      .bindOptionalText(3, identifierOf(message->recipient()))
      .bindText(4, message->text())
      .bindOptionalText(5, storedMessageId(*message));
  remove.run();
}

// Deletes every row of the chat with this sender, recipient and date; text and id are not
// compared, so messages sharing all three go together. The other delete takes one row at most and
// looks in all chats.
void VLDataCacheContacts::deleteInstantMessageForChatID(const VLInstantMessagePtr& message,
                                                        const std::string& chatID) {
  if (!message) return;
  std::lock_guard lock(sqlLock());
  int64_t row = rowIDForChatID(chatID);
  CachedStatement remove =
      cachedStatement("DELETE FROM messages WHERE sender_id=? AND recipient_id=? AND date=? AND associated_chat=?");
  remove.bindOptionalText(1, identifierOf(message->sender()))
      .bindOptionalText(2, identifierOf(message->recipient()))
      .bindReal(3, message->date().secondsSince2001)
      .bindInt(4, row);
  remove.run();
}

// Rewrites the stored row in place, so it keeps its rowid and with it its place in the history,
// which is read in rowid order. If no row is found, the message is archived as new. If its text is
// now empty, the old rows are deleted and the archive call stores nothing, which removes it.
void VLDataCacheContacts::rearchiveInstantMessageForChatID(const VLInstantMessagePtr& message,
                                                           const std::string& chatID) {
  if (!message) return;
  std::optional<int64_t> kept;
  {
    // The lock is held only inside this block; the two methods called after it take the lock
    // themselves.
    std::lock_guard lock(sqlLock());
    const int64_t chat = rowIDForChatID(chatID);
    // The lowest rowid is kept, so the message stays where it first stood in the chat.
    CachedStatement find = cachedStatement(
        "SELECT rowid FROM messages WHERE sender_id IS ?1 AND recipient_id IS ?2 AND date=?3 AND associated_chat=?4"
        " ORDER BY rowid LIMIT 1");
    find.bindOptionalText(1, identifierOf(message->sender()))
        .bindOptionalText(2, identifierOf(message->recipient()))
        .bindReal(3, message->date().secondsSince2001)
        .bindInt(4, chat);
    if (find.next()) kept = find.integer(0);
    if (kept && !message->text().empty()) {
      CachedStatement update = cachedStatement(
          "UPDATE messages SET text=?1, message_type=?2, is_local=?3, message_id=?4 WHERE rowid=?5");
      update.bindText(1, message->text())
          .bindInt(2, message->type())
          .bindInt(3, message->isLocal() ? 1 : 0)
          .bindOptionalText(4, storedMessageId(*message))
          .bindInt(5, *kept);
      update.run();
      // Removes other copies of the same message: of rows 4, 7 and 9, row 4 has been updated and 7
      // and 9 go.
      CachedStatement others = cachedStatement(
          "DELETE FROM messages WHERE sender_id IS ?1 AND recipient_id IS ?2 AND date=?3 AND associated_chat=?4"
          " AND rowid<>?5");
      others.bindOptionalText(1, identifierOf(message->sender()))
          .bindOptionalText(2, identifierOf(message->recipient()))
          .bindReal(3, message->date().secondsSince2001)
          .bindInt(4, chat)
          .bindInt(5, *kept);
      // Must run before the chat's last line is updated. With copies 4 and 7, row 4 becomes the
      // chat's highest rowid only once 7 is gone, and the test below would fail before that.
      others.run();
      // The chat's last line is the item's when it is the newest: the list
      // restored in the next run reads it as it is now.
      CachedStatement last = cachedStatement(
          "UPDATE chats SET last_message=?1 WHERE rowid=?2 AND"
          " ?3=(SELECT MAX(rowid) FROM messages WHERE associated_chat=?2)");
      last.bindText(1, message->text()).bindInt(2, chat).bindInt(3, *kept);
      last.run();
      return;
    }
  }
  deleteInstantMessageForChatID(message, chatID);
  archiveInstantMessageForChatID(message, chatID);
}

// Clears the messages only; the row in chats, with its last_message, is left as it is.
void VLDataCacheContacts::deleteAllMessagesForChatWithID(const std::string& chatID) {
  std::lock_guard lock(sqlLock());
  int64_t row = rowIDForChatID(chatID);
  CachedStatement remove = cachedStatement("DELETE FROM messages WHERE associated_chat=?");
  remove.bindInt(1, row);
  remove.run();
}

// Looks for the id in all chats, not just one. A message with no id or an empty one is always
// reported as absent, even if the same text is stored.
bool VLDataCacheContacts::doesMessageExist(const VLInstantMessagePtr& message) {
  if (!message) return false;
  std::optional<std::string> id = storedMessageId(*message);
  if (!id) return false;
  std::lock_guard lock(sqlLock());
  CachedStatement count = cachedStatement("SELECT COUNT(rowid) FROM messages WHERE message_id=?");
  count.bindText(1, *id);
  return count.next() && count.integer(0) > 0;
}

}  // namespace model
