// The stores' base: file per user and shared, the shared instances, template
// copy, version upgrade, which files are replaced and which are kept (corrupt,
// busy, write-protected, full disk), the lock and nested transactions, and
// the row iterator.
#include "model/vl_data_cache.h"

#include <signal.h>
#include <sys/resource.h>

#include <thread>

#include "model/vl_data_cache_iterator.h"
#include "objstore/sql_statement.h"
#include "store_test_support.h"

namespace model {
namespace {

using objstore::execSql;
using objstore::SqlStatement;
using testing::fileBytes;
using testing::kim;
using testing::newContact;
using testing::RawDatabase;
using testing::StoreTest;
using testing::writeFile;
using testing::contactTemplate;

using VLDataCacheTest = StoreTest;

// A store file of the older schema 0.94 holding one message.
void writeVersion094(const std::filesystem::path& path) {
  // The text 'kept' marks the row. A test that finds it later knows the file was upgraded, since a
  // fresh copy of the template would not hold it.
  testing::writeVersion094Store(path, "INSERT INTO messages (sender_id, text, recipient_id, date) VALUES"
                                      " ('a', 'kept', 'b', 1);");
}

// While alive, writes past `bytes` into any regular file fail (EFBIG), as on
// a full disk; the previous limit and signal disposition come back after.
class FileSizeLimit {
 public:
  // Lowers the soft limit alone and leaves the hard one as it was, so that an unprivileged process
  // may raise the soft limit back afterwards. SIGXFSZ must be ignored as well: its default action
  // ends the process, and the write would not get as far as returning EFBIG to the caller.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    previous_ = signal(SIGXFSZ, SIG_IGN);
  }
  // The limit goes back before the signal disposition. The other way round, there would be a
  // moment in which a write past the limit could kill the process.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_{};
};

fnd::Dict named(const char* first) { return fnd::Dict{{vlci_firstName, first}}; }

// Walks through two users and the case of nobody signed in, where the file name has no user part.
// The contact path has to change with each user while the image path stays the same.
TEST_F(VLDataCacheTest, OneContactFilePerUserAndOneSharedImageFile) {
  struct Case {
    std::optional<std::string> user;
    const char* contactFile;
  };
  const Case cases[] = {{"ann", "korvi-ann.db"}, {"bob", "korvi-bob.db"}, {std::nullopt, "korvi.db"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contactFile);
    setUser(c.user);
    // Without disposing, defaultCache() would answer the store opened for the previous case, with
    // that user's path.
    VLDataCacheContacts::dispose();
    VLDataCacheImages::dispose();
    auto contacts = VLDataCacheContacts::defaultCache();
    auto images = VLDataCacheImages::defaultCache();
    EXPECT_EQ(contacts->databasePath(), fnd::Paths::documents() / c.contactFile);
    EXPECT_TRUE(contacts->hasDatabase());
    EXPECT_TRUE(std::filesystem::exists(contacts->databasePath()));
    EXPECT_EQ(images->databasePath(), fnd::Paths::caches() / "korvi_images.db");
    EXPECT_EQ(images->databaseName(), "korvi_images");
    EXPECT_TRUE(images->hasDatabase());
  }
}

// The shared store exists before the threads start, so they check that concurrent callers are all
// handed that one, not which of them would create it.
TEST_F(VLDataCacheTest, DefaultCacheIsSharedUntilDisposed) {
  auto first = VLDataCacheContacts::defaultCache();
  std::vector<std::shared_ptr<VLDataCacheContacts>> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes to its own element, and the vector got its four elements beforehand, so no
  // slot moves and no two threads share one. The slots are read only after the joins.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = VLDataCacheContacts::defaultCache(); });
  for (auto& t : threads) t.join();
  for (const auto& store : seen) EXPECT_EQ(store, first);

  VLDataCacheContacts::dispose();
  setUser("bob");
  auto second = VLDataCacheContacts::defaultCache();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->databaseName(), "korvi-bob");
  EXPECT_EQ(first->databaseName(), "korvi-ann");  // a holder keeps its store
}

// Looks into the file over a connection of its own, so the result does not depend on what the
// store reports about itself. The count of 6 means that each table in the list is there.
TEST_F(VLDataCacheTest, NewStoreIsACopyOfTheTemplate) {
  auto store = VLDataCacheContacts::defaultCache();
  RawDatabase db(store->databasePath());
  EXPECT_EQ(db.column("SELECT version FROM dbversion"), std::vector<std::string>{"0.95"});
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('contacts',"
                      " 'identities_im', 'chats', 'messages', 'availability', 'call_records')"),
            std::vector<std::string>{"6"});
}

// Stamps the template with a version the store would not accept in a file it finds. A database
// that opens all the same shows that the version is checked on files found in place and not on a
// copy just made.
TEST_F(VLDataCacheTest, FreshCopyOpensWithoutVersionCheck) {
  std::filesystem::path folder = home_ / "templates";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(contactTemplate(), folder / "korvi.db");
  ASSERT_TRUE(RawDatabase(folder / "korvi.db").exec("UPDATE dbversion SET version='0.1'"));
  VLDataCache::setTemplateFolder(folder);
  EXPECT_TRUE(VLDataCacheContacts::defaultCache()->hasDatabase());
}

// Three things tell an upgrade from a replacement: the version is now 0.95, the old message is
// still there, and the messages table has gained its message_id column.
TEST_F(VLDataCacheTest, Version094IsUpgradedInPlace) {
  std::filesystem::path path = contactStorePath("korvi-ann.db");
  writeVersion094(path);
  auto store = VLDataCacheContacts::defaultCache();
  ASSERT_TRUE(store->hasDatabase());
  RawDatabase db(path);
  EXPECT_EQ(db.column("SELECT version FROM dbversion"), std::vector<std::string>{"0.95"});
  EXPECT_EQ(db.column("SELECT text FROM messages"), std::vector<std::string>{"kept"});
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name='message_id'"),
            std::vector<std::string>{"1"});
  // A message with an ID goes through the store's own archive and lookup, which shows that the
  // upgraded table works and not just that it has the right shape.
  auto message = VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId("new", kim("bob"),
                                                                                           kim("ann"), false, false,
                                                                                           "id-1");
  store->archiveInstantMessageForChatID(message, "chat");
  EXPECT_TRUE(store->doesMessageExist(message));
}

// In the cases built with SQL, the table named other serves as a marker: a file repaired or
// upgraded in place would still have it, a copy of the template does not. The text file can have
// no marker, so there the readable version 0.95 is the proof.
TEST_F(VLDataCacheTest, UnusableFilesAreReplacedByTheTemplate) {
  struct Case {
    const char* what;
    std::string setUp;  // SQL run on a new database file; empty: the file holds text
  };
  const Case cases[] = {
      {"not a database", ""},
      {"no version table", "CREATE TABLE other (x); INSERT INTO other VALUES (1);"},
      {"empty version table", "CREATE TABLE dbversion (version TEXT); CREATE TABLE other (x);"},
      {"older version without upgrade", "CREATE TABLE dbversion (version TEXT); INSERT INTO dbversion VALUES"
                                        " ('0.5'); CREATE TABLE other (x);"},
      {"newer version", "CREATE TABLE dbversion (version TEXT); INSERT INTO dbversion VALUES ('1.0');"
                        " CREATE TABLE other (x);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lets go of the store from the previous case before its file is removed. Otherwise
    // defaultCache() would answer that store and the new file would not be looked at.
    VLDataCacheContacts::dispose();
    std::filesystem::path path = contactStorePath("korvi-ann.db");
    std::filesystem::remove(path);
    if (c.setUp.empty()) {
      // SQLite knows a database by the header at the start of the file, so a run of the same
      // letter is refused as not being one.
      writeFile(path, std::string(8192, 'x'));
    } else {
      ASSERT_TRUE(RawDatabase(path, true).exec(c.setUp));
    }
    auto store = VLDataCacheContacts::defaultCache();
    ASSERT_TRUE(store->hasDatabase());
    RawDatabase db(path);
    EXPECT_EQ(db.column("SELECT version FROM dbversion"), std::vector<std::string>{"0.95"});
    EXPECT_TRUE(db.column("SELECT name FROM sqlite_master WHERE name='other'").empty());
  }
}

// The opposite of the replacement test: here the file is sound and merely cannot be used now, so
// replacing it would lose the user's data. The bytes are compared before and after, which would
// also reveal a half-done upgrade.
TEST_F(VLDataCacheTest, BusyOrWriteProtectedFilesAreNeverReplaced) {
  struct Case {
    const char* what;
    bool version094;  // else the current version
    bool busy;        // another connection holds an exclusive lock
    bool writeProtected;
  };
  const Case cases[] = {
      {"busy", false, true, false},
      {"busy and needing an upgrade", true, true, false},
      {"write-protected and needing an upgrade", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path path = contactStorePath("korvi-ann.db");
    std::filesystem::remove(path);
    if (c.version094) {
      writeVersion094(path);
    } else {
      // A file of the current version is made by the store itself and holds one contact, the one
      // counted again at the end of the case.
      VLDataCacheContacts::defaultCache()->addContactIdentityWithInformation(newContact(), named("Ann"));
    }
    // The store has to be closed before the bytes are taken, so that they are the file's settled
    // state and the next defaultCache() has to open it anew.
    VLDataCacheContacts::dispose();
    std::string before = fileBytes(path);
    {
      // The block bounds the life of the second connection, and with it the exclusive lock. Both
      // must be gone before the store is expected to open the file below.
      RawDatabase other(path);
      if (c.busy) {
        ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
      }
      // The upgrade has to write, so a read-only file of the old version leaves the store closed.
      // This relies on the tests running as a user bound by file modes; root could write
      // regardless.
      if (c.writeProtected) std::filesystem::permissions(path, std::filesystem::perms::owner_read);
      auto store = VLDataCacheContacts::defaultCache();
      EXPECT_FALSE(store->hasDatabase());
      EXPECT_EQ(store->numberOfContactIdentities(), 0);
      store->addContactIdentityWithInformation(newContact(), named("Lost"));  // does nothing
      VLDataCacheContacts::dispose();
    }
    // Write permission has to come back before the last part of the case, because opening the 0.94
    // file there upgrades it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(fileBytes(path), before);
    // Once the file is free again the store opens it, data and all.
    auto store = VLDataCacheContacts::defaultCache();
    ASSERT_TRUE(store->hasDatabase());
    if (c.version094) {
      // The old row is still there, so the file was upgraded late rather than exchanged for the
      // template.
      EXPECT_EQ(RawDatabase(path).column("SELECT text FROM messages"), std::vector<std::string>{"kept"});
    } else {
      EXPECT_EQ(store->numberOfContactIdentities(), 1);
    }
    VLDataCacheContacts::dispose();
  }
}

// A file another connection keeps busy beyond the busy wait leaves the
// shared store closed; once that connection lets go, the next use of the
// store opens the file, data and all, and the log says so.
TEST_F(VLDataCacheTest, AStoreClosedWhileItsFileWasBusyOpensOnTheNextUseAfterwards) {
  // The busy wait is set for the class and not for one store, so it would carry over into later
  // tests. The destructor puts back 5000 ms even when a failing ASSERT leaves the test early.
  struct ShortBusyWait {
    ShortBusyWait() { VLDataCache::setBusyTimeout(std::chrono::milliseconds(20)); }
    ~ShortBusyWait() { VLDataCache::setBusyTimeout(std::chrono::milliseconds(5000)); }
  } shortWait;
  VLDataCacheContacts::defaultCache()->addContactIdentityWithInformation(newContact(), named("Ann"));
  const std::filesystem::path path = VLDataCacheContacts::defaultCache()->databasePath();
  // Closes the store so that the next defaultCache() has to open the file while the other
  // connection holds it.
  VLDataCacheContacts::dispose();

  RawDatabase other(path);
  ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
  auto closed = VLDataCacheContacts::defaultCache();
  ASSERT_FALSE(closed->hasDatabase());
  EXPECT_TRUE(closed->isClosedWhileBusy());
  EXPECT_TRUE(logMentions("is busy; opening it again when next used"));
  // Still busy: the use finds it closed, without replacing or touching it.
  EXPECT_EQ(VLDataCacheContacts::defaultCache()->numberOfContactIdentities(), 0);
  EXPECT_FALSE(closed->hasDatabase());

  ASSERT_TRUE(other.exec("COMMIT"));
  auto store = VLDataCacheContacts::defaultCache();
  // The store reopens within the same object, so a caller that has held the pointer since the busy
  // time gets a working store too, without asking for a new one.
  EXPECT_EQ(store, closed);  // the same shared store, now open
  ASSERT_TRUE(store->hasDatabase());
  EXPECT_FALSE(store->isClosedWhileBusy());
  EXPECT_EQ(store->numberOfContactIdentities(), 1);
  EXPECT_TRUE(logMentions("again: it is no longer busy"));
  store->addContactIdentityWithInformation(newContact(), named("Bob"));
  EXPECT_EQ(VLDataCacheContacts::defaultCache()->numberOfContactIdentities(), 2);
}

// Unlike the write-protected 0.94 file, this one needs no upgrade, so it opens. Reads are
// answered, while an insert fails, is logged and leaves the count at 1.
TEST_F(VLDataCacheTest, WriteProtectedCurrentFileIsReadButNotWritten) {
  auto store = VLDataCacheContacts::defaultCache();
  store->addContactIdentityWithInformation(newContact(), named("Ann"));
  std::filesystem::path path = store->databasePath();
  // Both the local pointer and the shared one have to go. While either remained, the connection
  // opened with write access would live on and the new file mode would not be put to the test.
  store.reset();
  VLDataCacheContacts::dispose();
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  store = VLDataCacheContacts::defaultCache();
  ASSERT_TRUE(store->hasDatabase());
  EXPECT_EQ(store->numberOfContactIdentities(), 1);
  store->addContactIdentityWithInformation(newContact(), named("Bob"));
  EXPECT_EQ(store->numberOfContactIdentities(), 1);
  EXPECT_TRUE(logMentions("readonly"));
}

TEST_F(VLDataCacheTest, DamageFoundAfterOpeningIsReportedNotDeleted) {
  auto store = VLDataCacheContacts::defaultCache();
  {
    // One transaction around the loop makes it a single commit instead of 200. The names alone
    // come to 200 × 500 = 100,000 bytes, which carries the file well past the offset damaged
    // below.
    VLDataCache::Transaction transaction(*store);
    std::string longName(500, 'n');
    for (int i = 0; i < 200; ++i) store->addContactIdentityWithInformation(newContact(), named(longName.c_str()));
  }
  std::filesystem::path path = store->databasePath();
  store.reset();
  VLDataCacheContacts::dispose();
  // The version table stays readable; the pages of the contacts do not.
  std::string bytes = fileBytes(path);
  // Guards the fill: begin() + 32768 must lie inside the string, and enough pages must follow it
  // for the damage to reach the contacts.
  ASSERT_GT(bytes.size(), 40000u);
  std::fill(bytes.begin() + 32768, bytes.end(), '\xff');
  writeFile(path, bytes);

  store = VLDataCacheContacts::defaultCache();
  ASSERT_TRUE(store->hasDatabase());
  // How many contacts are read before the damage depends on the page layout, so the test asks just
  // for fewer than 200.
  EXPECT_TRUE(store->allContactIdentities().size() < 200u);
  EXPECT_TRUE(logMentions("malformed"));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(VLDataCacheTest, WithoutTemplateOrWritableFolderTheStoreHasNoDatabase) {
  // What callers get from a store without a database: writes do nothing, and reads give zero,
  // null, an empty list or a fixed availability. The two availability calls differ, 5 by identity
  // and 7 by contact.
  auto checkEmpty = [](VLDataCacheContacts& store) {
    EXPECT_FALSE(store.hasDatabase());
    VLIdentityPtr contact = newContact();
    store.addContactIdentityWithInformation(contact, named("Ann"));
    store.setAvailabilityForIdentityWithContactID(1, kim("ann"), contact);
    EXPECT_EQ(store.numberOfContactIdentities(), 0);
    EXPECT_EQ(store.contactIdentityForIdentity(kim("ann")), nullptr);
    EXPECT_EQ(store.availabilityForIdentity(kim("ann")), 5);
    EXPECT_EQ(store.availabilityForContactIdentity(contact), 7);
    EXPECT_TRUE(store.allContactGroupIdentities().empty());
    EXPECT_TRUE(store.archivedInstantMessagesForChatIDSinceDateMaxCountAscending("c", std::nullopt, 20, false).empty());
  };
  {
    SCOPED_TRACE("no template");
    VLDataCache::setTemplateFolder(home_ / "no-templates");
    checkEmpty(*VLDataCacheContacts::defaultCache());
    EXPECT_FALSE(std::filesystem::exists(contactStorePath("korvi-ann.db")));
    EXPECT_TRUE(logMentions("no template"));
    VLDataCacheContacts::dispose();
    VLDataCache::setTemplateFolder({});
  }
  {
    SCOPED_TRACE("documents folder not writable");
    // A regular file in the folder's place stops both creating the folder and opening anything
    // below it. Unlike a permission bit, this also holds for root.
    std::filesystem::remove_all(home_ / "Documents");
    writeFile(home_ / "Documents", "a file where the folder should be");
    checkEmpty(*VLDataCacheContacts::defaultCache());
  }
}

// Needs a template larger than 4096 bytes; a smaller one would be copied whole and the store would
// open.
TEST_F(VLDataCacheTest, FullDiskWhileCopyingTheTemplateLeavesNoFile) {
  {
    FileSizeLimit full(4096);
    auto store = VLDataCacheContacts::defaultCache();
    EXPECT_FALSE(store->hasDatabase());
    // Drops the closed store while the limit is still in force, so that the last check starts with
    // a new store and a new copy.
    VLDataCacheContacts::dispose();
  }
  EXPECT_FALSE(std::filesystem::exists(contactStorePath("korvi-ann.db")));
  // Lists the whole folder and not just the final name, so a partial copy under some temporary
  // name is found as well.
  for (const auto& entry : std::filesystem::directory_iterator(fnd::Paths::documents())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
  EXPECT_TRUE(VLDataCacheContacts::defaultCache()->hasDatabase());
}

TEST_F(VLDataCacheTest, FullDiskWhileWritingKeepsWhatWasCommitted) {
  auto store = VLDataCacheContacts::defaultCache();
  store->addContactIdentityWithInformation(newContact(), named("Ann"));
  store->addContactIdentityWithInformation(newContact(), named("Bob"));
  {
    // The raw connection is shared with the store's own methods, so direct use of it goes under
    // the store's lock.
    std::lock_guard lock(store->sqlLock());
    SqlStatement pages(store->database(), "PRAGMA page_count");
    ASSERT_TRUE(pages.next());
    // Leaves room for two pages beyond the present size. If the file has 20 pages, the cap is 22,
    // and a write that needs a 23rd fails as it would on a full disk.
    ASSERT_TRUE(execSql(store->database(), "PRAGMA max_page_count=" + std::to_string(pages.integer(0) + 2)));
  }
  {
    // Asks for 50 × 4000 = 200,000 bytes of names, more than two pages can hold even at SQLite's
    // largest page size of 65,536. The transaction therefore fails partway, after some inserts may
    // already have succeeded.
    VLDataCache::Transaction transaction(*store);
    std::string longName(4000, 'z');
    for (int i = 0; i < 50; ++i) store->addContactIdentityWithInformation(newContact(), named(longName.c_str()));
  }
  EXPECT_TRUE(logMentions("database or disk is full"));
  // SQLite may end the transaction by itself when the database is full. The depth has to come back
  // to 0 in that case too, or later calls would take themselves for nested and not commit.
  EXPECT_EQ(store->transactionDepth(), 0);
  // Ann and Bob were committed earlier and stay; the long names are gone altogether, including
  // those inserted before the space ran out.
  EXPECT_EQ(store->numberOfContactIdentities(), 2);
  // The store goes on working once there is room again.
  {
    std::lock_guard lock(store->sqlLock());
    execSql(store->database(), "PRAGMA max_page_count=1073741823");
  }
  store->addContactIdentityWithInformation(newContact(), named("Cy"));
  EXPECT_EQ(store->numberOfContactIdentities(), 3);
}

TEST_F(VLDataCacheTest, NestedTransactionsCommitOnceAtTheOutermost) {
  auto store = VLDataCacheContacts::defaultCache();
  // A second connection sees committed data alone, which makes it the witness for when the commit
  // happens.
  RawDatabase other(store->databasePath());
  {
    VLDataCache::Transaction outer(*store);
    EXPECT_EQ(store->transactionDepth(), 1);
    // Each of these brackets itself in a transaction of its own.
    store->addContactIdentityWithInformation(newContact(), named("Ann"));
    store->addContactIdentityWithInformation(newContact(), named("Bob"));
    // Each call raised the depth and lowered it again, so only the outer guard still counts. An
    // autocommit value of 0 says that SQLite still has the transaction open.
    EXPECT_EQ(store->transactionDepth(), 1);
    EXPECT_EQ(sqlite3_get_autocommit(store->database()), 0);
    // Nothing is committed before the outermost guard ends.
    EXPECT_EQ(other.column("SELECT COUNT(*) FROM contacts"), std::vector<std::string>{"0"});
  }
  EXPECT_EQ(store->transactionDepth(), 0);
  EXPECT_NE(sqlite3_get_autocommit(store->database()), 0);
  EXPECT_EQ(other.column("SELECT COUNT(*) FROM contacts"), std::vector<std::string>{"2"});
}

// A failure at any depth dooms the whole unit: Ann and Bob from before it and Cy from after it are
// all lost, and Kept, committed earlier, is the one contact left.
TEST_F(VLDataCacheTest, AStatementThatFailedInsideANestedTransactionRollsBackTheOutermost) {
  auto store = VLDataCacheContacts::defaultCache();
  store->addContactIdentityWithInformation(newContact(), named("Kept"));
  RawDatabase other(store->databasePath());
  {
    VLDataCache::Transaction outer(*store);
    store->addContactIdentityWithInformation(newContact(), named("Ann"));
    {
      VLDataCache::Transaction inner(*store);
      store->addContactIdentityWithInformation(newContact(), named("Bob"));
      // A constraint failure ends only the statement: the engine keeps the
      // transaction open, with Ann and Bob in it.
      SqlStatement duplicate(store->database(), "INSERT INTO contacts (id) SELECT id FROM contacts LIMIT 1");
      // The statement runs on the connection directly and not through a method of the store, yet
      // the failure still counts against the transactions around it.
      EXPECT_EQ(duplicate.step(), SQLITE_CONSTRAINT);
      EXPECT_EQ(sqlite3_get_autocommit(store->database()), 0);
    }
    // The inner guard's end neither commits nor closes the outer transaction. Cy is then added to
    // a transaction that will be rolled back.
    EXPECT_EQ(store->transactionDepth(), 1);
    store->addContactIdentityWithInformation(newContact(), named("Cy"));
  }
  EXPECT_EQ(store->transactionDepth(), 0);
  EXPECT_NE(sqlite3_get_autocommit(store->database()), 0);
  EXPECT_TRUE(logMentions("was rolled back"));
  EXPECT_EQ(other.column("SELECT firstname FROM contacts"), std::vector<std::string>{"Kept"});
  EXPECT_EQ(store->numberOfContactIdentities(), 1);
  // Later work commits as usual.
  store->addContactIdentityWithInformation(newContact(), named("Dee"));
  // Kept and Dee make 2, so the earlier failure is not carried into the next transaction.
  EXPECT_EQ(other.column("SELECT COUNT(*) FROM contacts"), std::vector<std::string>{"2"});
}

TEST_F(VLDataCacheTest, OneLockSerialisesEveryThreadsStatements) {
  auto store = VLDataCacheContacts::defaultCache();
  {
    VLDataCache::Transaction transaction(*store);
    // Starts as true so that the check fails unless the thread really ran and was refused.
    bool otherThreadGotLock = true;
    // The attempt has to come from another thread, since the one holding the lock can enter again,
    // as nested transactions do. Joining at once makes the flag ready to read.
    std::thread([&] {
      otherThreadGotLock = store->sqlLock().try_lock();
      if (otherThreadGotLock) store->sqlLock().unlock();
    }).join();
    EXPECT_FALSE(otherThreadGotLock);
  }
  // Writers and readers on several threads at once: every write lands.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread takes its own copy of t, which the loop goes on changing, and its own reference
    // to the store.
    threads.emplace_back([store, t] {
      for (int i = 0; i < 25; ++i) {
        VLIdentityPtr contact = newContact();
        // The numbers do not repeat, because i stays below 25 and threads are 100 apart: thread 3
        // uses 300 to 324. In all 4 × 25 = 100 contacts are written.
        store->addContactIdentityWithInformation(contact, named(("n" + std::to_string(t * 100 + i)).c_str()));
        store->setAvailabilityForIdentityWithContactID(1, kim(("b" + std::to_string(t * 100 + i)).c_str()), contact);
        store->allContactGroupIdentities();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->numberOfContactIdentities(), 100);
}

TEST_F(VLDataCacheTest, TwoUsersInTurnKeepTheirOwnData) {
  VLIdentityPtr annsContact = newContact();
  VLDataCacheContacts::defaultCache()->addContactIdentityWithInformation(annsContact, named("Ann's friend"));
  VLDataCacheContacts::dispose();

  setUser("bob");
  auto bobs = VLDataCacheContacts::defaultCache();
  EXPECT_EQ(bobs->numberOfContactIdentities(), 0);
  bobs->addContactIdentityWithInformation(newContact(), named("Bob's friend"));
  bobs->addContactIdentityWithInformation(newContact(), named("Bob's other friend"));
  // Bob's store is released here and by dispose(), so that defaultCache() opens Ann's file after
  // the switch back.
  bobs.reset();
  VLDataCacheContacts::dispose();

  setUser("ann");
  auto anns = VLDataCacheContacts::defaultCache();
  // Ann has 1 contact and Bob 2, so a shared or mixed-up file would show as a different count.
  EXPECT_EQ(anns->numberOfContactIdentities(), 1);
  EXPECT_EQ(anns->cachedContactInformationForContactIdentity(annsContact)->get(vlci_firstName),
            fnd::Value("Ann's friend"));
}

TEST_F(VLDataCacheTest, IteratorStepsResetsAndAdvancesToAnIndex) {
  auto store = VLDataCacheContacts::defaultCache();
  for (const char* name : {"a", "b", "c"}) store->addContactIdentityWithInformation(newContact(), named(name));
  auto iterator = VLDataCacheIterator::initWithDataCache(store, "SELECT rowid FROM contacts ORDER BY rowid");
  // Before the first step the iterator stands ahead of the rows, at index -1, and there is no row
  // to read from yet.
  EXPECT_EQ(iterator->index(), -1);
  ASSERT_TRUE(iterator->advanceNext());
  int64_t first = iterator->integerAtColumn(0);
  EXPECT_TRUE(iterator->advanceToIndex(2));
  // Three inserts into a new, empty table get consecutive row IDs, so the row at index 2 has the
  // first ID plus 2.
  EXPECT_EQ(iterator->integerAtColumn(0), first + 2);
  EXPECT_TRUE(iterator->advanceToIndex(2));  // already there: no step
  EXPECT_EQ(iterator->index(), 2);
  // An SQLite statement steps forward only, so going back from index 2 to 0 means running the
  // query again from its start.
  EXPECT_TRUE(iterator->advanceToIndex(0));  // back: reset and step again
  EXPECT_EQ(iterator->integerAtColumn(0), first);
  // With three rows the last index is 2, so the steps towards 5 run out and the answer is false.
  EXPECT_FALSE(iterator->advanceToIndex(5));
  EXPECT_TRUE(iterator->reset());
  EXPECT_EQ(iterator->index(), -1);
  // After the reset there is no current row, and the image read gives a null image instead of
  // failing.
  EXPECT_TRUE(iterator->imageAtColumn(0).isNull());

  store.reset();
  VLDataCacheContacts::dispose();
  EXPECT_TRUE(iterator->advanceNext());  // the iterator keeps its store open
}

}  // namespace
}  // namespace model
