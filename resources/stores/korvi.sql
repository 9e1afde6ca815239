-- The per-user contact and message store, schema version 0.95: contacts and
-- their identities, favourites, the messenger buddy list with presence, named
-- groups, blocked identities, archived conversations with their messages, and
-- call records. The build turns this text into the template korvi.db that a
-- new store is copied from.
--
-- Rules the store relies on:
-- * contacts and chats number their rows with AUTOINCREMENT, so a row number
--   is never handed out twice: identity, participant and message rows that
--   still point at a deleted contact or chat never attach to a new one.
-- * Rows that stand for "the current value" of something (an identity of a
--   contact, presence, a status message, a membership) are unique, so a later
--   write replaces or keeps the earlier row and readers see one current value.
-- * A trigger keeps each chat's last text and date equal to its newest
--   archived message.
--
-- This text is also the target of the schema upgrade: a file of an older
-- version gets each table that differs rebuilt to the statement here, rows
-- kept, and the indexes and triggers here.
BEGIN TRANSACTION;

CREATE TABLE dbversion (version TEXT);
INSERT INTO dbversion (version) VALUES ('0.95');

CREATE TABLE contacts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  identifier TEXT UNIQUE ON CONFLICT IGNORE,
  displayname TEXT, firstname TEXT, lastname TEXT, title TEXT, company TEXT);

CREATE TABLE identities (identifier TEXT, label TEXT, masterrowid INTEGER, classname TEXT,
  UNIQUE (identifier, masterrowid) ON CONFLICT REPLACE);
CREATE TABLE identities_im (identifier TEXT, label TEXT, masterrowid INTEGER, classname TEXT,
  UNIQUE (identifier, masterrowid) ON CONFLICT REPLACE);
CREATE TABLE identities_email (identifier TEXT, label TEXT, masterrowid INTEGER, classname TEXT,
  UNIQUE (identifier, masterrowid) ON CONFLICT REPLACE);
CREATE TABLE identities_phone (identifier TEXT, label TEXT, masterrowid INTEGER, classname TEXT,
  UNIQUE (identifier, masterrowid) ON CONFLICT REPLACE);
CREATE TABLE identities_favorite (identifier TEXT, label TEXT, masterrowid INTEGER, classname TEXT,
  UNIQUE (identifier, masterrowid) ON CONFLICT REPLACE);
-- A contact's identities are read by owner; the identifier lookups of the
-- other three tables are indexed when the first import completes.
CREATE INDEX identities_owner_index ON identities (masterrowid);
CREATE INDEX identities_im_owner_index ON identities_im (masterrowid);
CREATE INDEX identities_email_owner_index ON identities_email (masterrowid);
CREATE INDEX identities_phone_owner_index ON identities_phone (masterrowid);
CREATE INDEX identities_favorite_owner_index ON identities_favorite (masterrowid);

CREATE TABLE chats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id TEXT UNIQUE,
  is_active INTEGER, local_id TEXT, last_message TEXT, last_date REAL);
CREATE TABLE chat_participants (chat_row INTEGER, identifier TEXT,
  UNIQUE (chat_row, identifier) ON CONFLICT IGNORE);

CREATE TABLE messages (sender_id TEXT, recipient_id TEXT, text TEXT, date REAL, message_type INTEGER,
  associated_chat INTEGER, is_local INTEGER, message_id CHAR(255));
-- The duplicate test and a chat's history must not scan the whole archive.
CREATE INDEX messages_message_id_index ON messages (message_id);
CREATE INDEX messages_chat_index ON messages (associated_chat);

CREATE TRIGGER messages_last_message_insert AFTER INSERT ON messages BEGIN
  UPDATE chats SET last_message = NEW.text, last_date = NEW.date WHERE rowid = NEW.associated_chat;
END;
CREATE TRIGGER messages_last_message_delete AFTER DELETE ON messages BEGIN
  UPDATE chats SET
    last_message = (SELECT text FROM messages WHERE associated_chat = OLD.associated_chat
                    ORDER BY rowid DESC LIMIT 1),
    last_date = (SELECT date FROM messages WHERE associated_chat = OLD.associated_chat
                 ORDER BY rowid DESC LIMIT 1)
  WHERE rowid = OLD.associated_chat;
END;

CREATE TABLE groups (name TEXT UNIQUE ON CONFLICT IGNORE);
CREATE TABLE group_members (identifier TEXT, group_name TEXT,
  UNIQUE (identifier, group_name) ON CONFLICT IGNORE);
CREATE INDEX group_members_group_index ON group_members (group_name);

CREATE TABLE messenger_group_members (identifier TEXT, group_name TEXT,
  UNIQUE (identifier, group_name) ON CONFLICT IGNORE);
CREATE INDEX messenger_group_members_group_index ON messenger_group_members (group_name);

CREATE TABLE availability (contact_id TEXT, identifier TEXT UNIQUE ON CONFLICT REPLACE,
  availability INTEGER, date REAL);
CREATE INDEX availability_contact_index ON availability (contact_id);
CREATE TABLE status_messages (status_message TEXT, date REAL, contact_id TEXT,
  identifier TEXT UNIQUE ON CONFLICT REPLACE);
CREATE INDEX status_messages_contact_index ON status_messages (contact_id);

CREATE TABLE blocked_identities (identifier TEXT UNIQUE ON CONFLICT IGNORE, classname TEXT);

CREATE TABLE call_records (caller TEXT, receiver TEXT, time REAL, duration REAL, call_type INTEGER,
  call_event INTEGER);

COMMIT;
