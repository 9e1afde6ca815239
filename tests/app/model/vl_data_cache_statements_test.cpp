// The stores' prepared-statement cache: one statement per text reused with
// fresh bindings, a busy text answered by a statement of its own (open
// iterator, nested use), nothing left stepping between uses, and every
// statement finalised when the store closes.
#include "model/vl_data_cache.h"

#include <sqlite3.h>

#include "model/vl_data_cache_iterator.h"
#include "store_test_support.h"

namespace model {
namespace {

using testing::ContactStoreTest;
using testing::kim;
using testing::newContact;
using testing::RawDatabase;

using VLDataCacheStatementsTest = ContactStoreTest;

constexpr const char* kRowids = "SELECT rowid FROM contacts ORDER BY rowid";

// Statements the engine holds for the connection, lent or not.
int openStatements(sqlite3* db) {
  int count = 0;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt)) ++count;
  return count;
}

std::vector<int64_t> rowids(VLDataCache::CachedStatement& select) {
  std::vector<int64_t> rows;
  while (select.next()) rows.push_back(select.integer(0));
  return rows;
}

void addContacts(VLDataCacheContacts& store, int count) {
  for (int i = 0; i < count; ++i) {
    store.addContactIdentityWithInformation(newContact(), fnd::Dict{{vlci_firstName, "n" + std::to_string(i)}});
  }
}

TEST_F(VLDataCacheStatementsTest, OneStatementServesManyUsesInARow) {
  // Writers and readers of the store itself, alternating on the same texts.
  for (int i = 0; i < 200; ++i) {
    auto identity = kim(("buddy" + std::to_string(i) + "@example.org").c_str());
    ASSERT_FALSE(store->isIdentityBlocked(identity));
    store->blockIdentity(identity);
    ASSERT_TRUE(store->isIdentityBlocked(identity)) << i;
  }
  EXPECT_EQ(store->blockedIdentities().size(), 200u);
  size_t cached = store->cachedStatementCount();
  store->unblockIdentity(kim("buddy7@example.org"));
  EXPECT_FALSE(store->isIdentityBlocked(kim("buddy7@example.org")));
  EXPECT_TRUE(store->isIdentityBlocked(kim("buddy8@example.org")));
  EXPECT_EQ(store->cachedStatementCount(), cached + 1);  // only the new text
  EXPECT_EQ(openStatements(store->database()), static_cast<int>(store->cachedStatementCount()));
}

TEST_F(VLDataCacheStatementsTest, EachUseStartsWithoutTheLastOnesBindingsOrRow) {
  {
    auto select = store->cachedStatement("SELECT ?1 IS NULL, ?1");
    select.bindText(1, "kept?");
    ASSERT_TRUE(select.next());
    EXPECT_EQ(select.integer(0), 0);
    select.bindInt(7, 1);  // out of range: refused
    EXPECT_TRUE(select.bindingFailed());
  }
  auto again = store->cachedStatement("SELECT ?1 IS NULL, ?1");
  EXPECT_TRUE(again.isFromCache());
  EXPECT_FALSE(again.bindingFailed());
  ASSERT_TRUE(again.next());  // from the first row, the parameter NULL
  EXPECT_EQ(again.integer(0), 1);
  EXPECT_FALSE(again.next());
}

TEST_F(VLDataCacheStatementsTest, AReaderLeftOnARowHoldsNoLockAfterItsUse) {
  addContacts(*store, 3);
  {
    auto select = store->cachedStatement(kRowids);
    ASSERT_TRUE(select.next());  // stops on the first row
  }
  // Another connection can write: the store's reader was stepped back.
  RawDatabase other(store->databasePath());
  EXPECT_TRUE(other.exec("INSERT INTO groups (name) VALUES ('other')"));
}

TEST_F(VLDataCacheStatementsTest, ABusyTextGetsAStatementOfItsOwn) {
  addContacts(*store, 3);
  auto iterator = VLDataCacheIterator::initWithDataCache(store, kRowids);
  ASSERT_TRUE(iterator->advanceNext());
  int64_t first = iterator->integerAtColumn(0);
  {
    // While the iterator is on its first row: the same text, twice nested.
    auto outer = store->cachedStatement(kRowids);
    EXPECT_FALSE(outer.isFromCache());
    ASSERT_TRUE(outer.next());
    auto inner = store->cachedStatement(kRowids);
    EXPECT_FALSE(inner.isFromCache());
    EXPECT_EQ(rowids(inner), (std::vector<int64_t>{first, first + 1, first + 2}));
    EXPECT_EQ(outer.integer(0), first);
    EXPECT_EQ(rowids(outer), (std::vector<int64_t>{first + 1, first + 2}));
  }
  // Store operations in between do not disturb the iterator's place.
  addContacts(*store, 1);
  ASSERT_TRUE(iterator->advanceNext());
  EXPECT_EQ(iterator->integerAtColumn(0), first + 1);
  iterator.reset();

  // Returned: the cached statement serves again, from the start.
  auto after = store->cachedStatement(kRowids);
  EXPECT_TRUE(after.isFromCache());
  EXPECT_EQ(rowids(after).size(), 4u);
}

TEST_F(VLDataCacheStatementsTest, ATextThatDoesNotPrepareIsNotCached) {
  size_t cached = store->cachedStatementCount();
  auto broken = store->cachedStatement("SELECT nothing FROM nowhere");
  EXPECT_FALSE(broken.isPrepared());
  EXPECT_FALSE(broken.next());
  EXPECT_EQ(store->cachedStatementCount(), cached);
}

TEST_F(VLDataCacheStatementsTest, DisposeFinalisesEveryStatementAndTheFileCanBeReplaced) {
  addContacts(*store, 2);
  store->blockIdentity(kim("gone@example.org"));
  {
    auto iterator = VLDataCacheIterator::initWithDataCache(store, kRowids);
    ASSERT_TRUE(iterator->advanceNext());
  }
  ASSERT_GT(store->cachedStatementCount(), 0u);
  std::filesystem::path path = store->databasePath();
  store.reset();
  VLDataCacheContacts::dispose();  // a statement left would leak the connection (LSan)

  // Nothing holds the file: it is deleted and a fresh copy takes its place.
  ASSERT_TRUE(std::filesystem::remove(path));
  store = VLDataCacheContacts::defaultCache();
  ASSERT_TRUE(store->hasDatabase());
  EXPECT_FALSE(store->isIdentityBlocked(kim("gone@example.org")));
  EXPECT_EQ(store->numberOfContactIdentities(), 0);
}

}  // namespace
}  // namespace model
