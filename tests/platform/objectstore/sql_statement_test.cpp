// Statements: values in and out, failures logged with the statement text and
// counted, binding refusals seen, and a transaction the engine dropped refused.
#include "objstore/sql_statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

namespace objstore {
namespace {

// Runs SqlStatement and execSql on an in-memory SQLite database while collecting the lines they
// log. SetUp opens the database, installs a log callback that appends to lines_ and creates table
// t. The tests then bind, step and read columns, and compare lines() with the failures they
// provoked. TearDown puts the former log back before it closes the database.
class SqlStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // The callback captures this fixture, so it must not stay installed after the test; the log it
    // replaces is kept in previous_.
    previous_ = setSqlLog([this](std::string_view line) {
      std::lock_guard l(mutex_);
      lines_.emplace_back(line);
    });
    ASSERT_TRUE(execSql(db_, "CREATE TABLE t (k TEXT PRIMARY KEY, i INTEGER, r REAL, b BLOB)"));
  }
  void TearDown() override {
    setSqlLog(std::move(previous_));
    sqlite3_close(db_);
  }
  // Returns a copy taken under the lock, so a test can examine it without holding mutex_.
  std::vector<std::string> lines() {
    std::lock_guard l(mutex_);
    return lines_;
  }

  sqlite3* db_ = nullptr;
  SqlLog previous_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(SqlStatementTest, ValuesRoundTripInBothForms) {
  const uint8_t bytes[] = {0, 1, 2};
  SqlStatement insert(db_, "INSERT INTO t VALUES (?, ?, ?, ?)");
  // Parameters are numbered from 1, while the columns read below are numbered from 0.
  EXPECT_TRUE(insert.bindText(1, "a").bindInt(2, 7).bindReal(3, 1.5).bindBlob(4, bytes).run());
  SqlStatement insertValues(db_, "INSERT INTO t VALUES (?, ?, ?, ?)");
  EXPECT_TRUE(insertValues.bind(1, AttributeValue(std::string("b")))
                  .bind(2, AttributeValue(int64_t{8}))
                  .bind(3, AttributeValue())
                  .bindBlob(4, {})
                  .run());
  // A null value and an empty blob are valid bindings, so neither raises the flag.
  EXPECT_FALSE(insertValues.bindingFailed());

  SqlStatement select(db_, "SELECT k, i, r, b FROM t ORDER BY k");
  ASSERT_TRUE(select.next());
  EXPECT_EQ(select.text(0), "a");
  EXPECT_EQ(select.integer(1), 7);
  EXPECT_EQ(select.real(2), 1.5);
  EXPECT_EQ(std::vector<uint8_t>(select.blob(3).begin(), select.blob(3).end()), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(select.column(1), AttributeValue(int64_t{7}));
  ASSERT_TRUE(select.next());
  EXPECT_EQ(select.column(0), AttributeValue(std::string("b")));
  EXPECT_TRUE(select.isNull(2));
  EXPECT_EQ(select.column(2), AttributeValue());
  EXPECT_EQ(select.text(3), std::nullopt);
  // next() is false at the end of the rows too; the empty log shows that this does not count as a
  // failure.
  EXPECT_FALSE(select.next());
  EXPECT_TRUE(lines().empty());
}

TEST_F(SqlStatementTest, FailuresAreLoggedWithTheTextAndCounted) {
  // The count keeps running on this thread, so only the difference is compared.
  uint64_t before = statementFailuresOnThisThread();
  SqlStatement bad(db_, "SELECT nothing FROM nowhere");
  EXPECT_FALSE(bad.isPrepared());
  EXPECT_EQ(bad.prepareCode(), SQLITE_ERROR);
  EXPECT_EQ(bad.step(), SQLITE_MISUSE);
  EXPECT_TRUE(bad.bindInt(1, 1).bindingFailed());

  SqlStatement insert(db_, "INSERT INTO t (k) VALUES (?)");
  EXPECT_TRUE(insert.bindText(1, "same").run());
  // Resetting keeps the bound value, so the next step inserts "same" again and breaks the primary
  // key.
  insert.reset();
  EXPECT_EQ(insert.step(), SQLITE_CONSTRAINT);
  EXPECT_TRUE(insert.bindInt(5, 1).bindingFailed());  // no parameter 5

  // The two are the failed prepare and the constraint error. Stepping the unprepared statement and
  // the two refused bindings add nothing.
  EXPECT_EQ(statementFailuresOnThisThread() - before, 2u);
  auto logged = lines();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("prepare failed"), std::string::npos);
  EXPECT_NE(logged[0].find("SELECT nothing FROM nowhere"), std::string::npos);
  EXPECT_NE(logged[1].find("step failed (19"), std::string::npos);
  EXPECT_NE(logged[1].find("INSERT INTO t (k) VALUES (?)"), std::string::npos);
  EXPECT_EQ(logged[1].find("same"), std::string::npos);  // values never reach the log
}

TEST_F(SqlStatementTest, AMarkedTransactionTheEngineEndedRefusesFurtherStatements) {
  ASSERT_TRUE(execSql(db_, "BEGIN"));
  setTransactionOpenOnThisThread(db_, true);
  ASSERT_TRUE(execSql(db_, "ROLLBACK"));  // as the engine does by itself on a full disk
  SqlStatement insert(db_, "INSERT INTO t (k) VALUES ('x')");
  EXPECT_EQ(insert.step(), SQLITE_ABORT);
  EXPECT_FALSE(execSql(db_, "INSERT INTO t (k) VALUES ('y')"));
  // Clearing the mark lets statements run again; the count of 0 then shows that neither insert was
  // committed on its own.
  setTransactionOpenOnThisThread(db_, false);
  SqlStatement count(db_, "SELECT count(*) FROM t");
  ASSERT_TRUE(count.next());
  EXPECT_EQ(count.integer(0), 0);
}

TEST(SqlText, QuotingAndLikePatterns) {
  EXPECT_EQ(quoteIdentifier("a\"b"), "\"a\"\"b\"");
  // The backslash is doubled so that it is not read as an escape. LIKE in SQLite has no default
  // escape character, so a query using this pattern must name the backslash in an ESCAPE clause.
  EXPECT_EQ(likeLiteral("50%_a\\b"), "50\\%\\_a\\\\b");
}

}  // namespace
}  // namespace objstore
