// Prepared statements: binding, stepping, reading columns; failures logged
// and counted per thread.
#include "objstore/sql_statement.h"

#include <sqlite3.h>

#include <cstdio>
#include <mutex>
#include <unordered_set>

namespace objstore {

namespace {

// Runs SQL through prepared statements or execSql() and passes prepare, step and exec errors to
// logFailure(), which counts them per thread and writes one line. A statement is bound, stepped
// and read, then reset for reuse or finalised on destruction. On a connection marked as in a
// transaction, step() and execSql() refuse to run once SQLite has gone back to autocommit. Counter
// and marks belong to a thread; the log receiver is shared behind a mutex.
thread_local uint64_t failures = 0;
thread_local std::unordered_set<sqlite3*> openTransactions;

std::mutex sqlLogMutex;

// Allocated once and never destroyed, so a failure reported while the program exits still finds a
// live slot.
SqlLog& sqlLogSlot() {
  static auto* log = new SqlLog;
  return *log;
}

// Autocommit is off from BEGIN until the transaction ends, so a marked connection with autocommit
// on has lost its transaction.
bool transactionLost(sqlite3* db) { return openTransactions.count(db) != 0 && sqlite3_get_autocommit(db) != 0; }

void logFailure(sqlite3* db, const char* what, int rc, std::string_view sql) {
  ++failures;
  std::string text = std::string(what) + " failed (" + std::to_string(rc) + " " + sqlite3_errstr(rc) + ": " +
                     (db ? sqlite3_errmsg(db) : "no database") + "): " + std::string(sql);
  SqlLog log;
  {
    // The receiver is copied under the lock and called outside it, so it may itself call
    // setSqlLog() without deadlock. A replaced receiver can still get a line that was under way.
    std::lock_guard lock(sqlLogMutex);
    log = sqlLogSlot();
  }
  if (log) {
    log(text);
  } else {
    std::fprintf(stderr, "SqlStatement: %s\n", text.c_str());
  }
}

}  // namespace

SqlLog setSqlLog(SqlLog log) {
  std::lock_guard lock(sqlLogMutex);
  SqlLog previous = std::move(sqlLogSlot());
  sqlLogSlot() = std::move(log);
  return previous;
}

uint64_t statementFailuresOnThisThread() { return failures; }

// Mark a connection only after its BEGIN has succeeded: until then autocommit is on, and BEGIN
// itself would be refused. Clear the mark after COMMIT, before the next statement, for the same
// reason.
void setTransactionOpenOnThisThread(sqlite3* db, bool open) {
  if (open) {
    openTransactions.insert(db);
  } else {
    openTransactions.erase(db);
  }
}

SqlStatement::SqlStatement(sqlite3* db, std::string_view sql) : db_(db) {
  if (!db_) {
    prepareCode_ = SQLITE_MISUSE;
    return;
  }
  // The length is passed, so the view needs no terminator. Only the first statement in the text is
  // compiled; text holding just a comment gives SQLITE_OK and no statement.
  prepareCode_ = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (prepareCode_ != SQLITE_OK) {
    logFailure(db_, "prepare", prepareCode_, sql);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

SqlStatement::~SqlStatement() { sqlite3_finalize(stmt_); }

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), prepareCode_(other.prepareCode_), bindingFailed_(other.bindingFailed_) {
  // The source gives up its statement, or both destructors would finalise it.
  other.stmt_ = nullptr;
}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    prepareCode_ = other.prepareCode_;
    bindingFailed_ = other.bindingFailed_;
    other.stmt_ = nullptr;
  }
  return *this;
}

SqlStatement& SqlStatement::bound(int rc) {
  // The flag sticks until resetAndClearBindings(), even if later bindings succeed. step() does not
  // look at it, so callers ask bindingFailed().
  if (rc != SQLITE_OK) bindingFailed_ = true;
  return *this;
}

SqlStatement& SqlStatement::bindText(int index, std::string_view text) {
  if (!stmt_) return bound(SQLITE_MISUSE);
  return bound(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqlStatement& SqlStatement::bindOptionalText(int index, const std::optional<std::string>& text) {
  return text ? bindText(index, std::string_view(*text)) : bindNull(index);
}

SqlStatement& SqlStatement::bindInt(int index, int64_t value) {
  if (!stmt_) return bound(SQLITE_MISUSE);
  return bound(sqlite3_bind_int64(stmt_, index, value));
}

SqlStatement& SqlStatement::bindReal(int index, double value) {
  if (!stmt_) return bound(SQLITE_MISUSE);
  return bound(sqlite3_bind_double(stmt_, index, value));
}

SqlStatement& SqlStatement::bindBlob(int index, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return bindNull(index);
  if (!stmt_) return bound(SQLITE_MISUSE);
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the span need not outlive the call.
  return bound(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

SqlStatement& SqlStatement::bindNull(int index) {
  if (!stmt_) return bound(SQLITE_MISUSE);
  return bound(sqlite3_bind_null(stmt_, index));
}

SqlStatement& SqlStatement::bind(int index, const AttributeValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return bindInt(index, *i);
  if (const auto* d = std::get_if<double>(&value)) return bindReal(index, *d);
  if (const auto* s = std::get_if<std::string>(&value)) return bindText(index, *s);
  return bindNull(index);
}

int SqlStatement::step() {
  if (!stmt_) return SQLITE_MISUSE;
  if (transactionLost(db_)) {
    logFailure(db_, "step (transaction already rolled back)", SQLITE_ABORT, sqlite3_sql(stmt_));
    return SQLITE_ABORT;
  }
  int rc = sqlite3_step(stmt_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) logFailure(db_, "step", rc, sqlite3_sql(stmt_));
  return rc;
}

bool SqlStatement::next() { return step() == SQLITE_ROW; }

// A writer that returns rows, as with a RETURNING clause, answers SQLITE_ROW first and so counts
// as not completed.
bool SqlStatement::run() { return step() == SQLITE_DONE; }

// sqlite3_reset() repeats the error of a failed last step, so false can stem from that step
// although the statement is reset.
bool SqlStatement::reset() { return stmt_ && sqlite3_reset(stmt_) == SQLITE_OK; }

bool SqlStatement::resetAndClearBindings() {
  bindingFailed_ = false;
  if (!stmt_) return false;
  bool ok = sqlite3_reset(stmt_) == SQLITE_OK;
  sqlite3_clear_bindings(stmt_);
  return ok;
}

bool SqlStatement::isNull(int column) const {
  return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<std::string> SqlStatement::text(int column) const {
  if (isNull(column)) return std::nullopt;
  // The text is fetched before its size, since the fetch may convert the value and change its byte
  // count. Building from the count also keeps embedded zero bytes.
  const unsigned char* chars = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  if (!chars) return std::string();
  return std::string(reinterpret_cast<const char*>(chars), static_cast<size_t>(n));
}

int64_t SqlStatement::integer(int column) const { return stmt_ ? sqlite3_column_int64(stmt_, column) : 0; }

double SqlStatement::real(int column) const { return stmt_ ? sqlite3_column_double(stmt_, column) : 0; }

std::span<const uint8_t> SqlStatement::blob(int column) const {
  if (isNull(column)) return {};
  const void* bytes = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  if (!bytes || n <= 0) return {};
  return {static_cast<const uint8_t*>(bytes), static_cast<size_t>(n)};
}

AttributeValue SqlStatement::column(int column) const {
  if (!stmt_) return AttributeValue();
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return AttributeValue(static_cast<int64_t>(sqlite3_column_int64(stmt_, column)));
    case SQLITE_FLOAT: return AttributeValue(sqlite3_column_double(stmt_, column));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const void* bytes = sqlite3_column_blob(stmt_, column);
      int n = sqlite3_column_bytes(stmt_, column);
      return AttributeValue(std::string(static_cast<const char*>(bytes), bytes ? static_cast<size_t>(n) : 0));
    }
    default: return AttributeValue();
  }
}

bool execSql(sqlite3* db, std::string_view sql) {
  if (!db) return false;
  if (transactionLost(db)) {
    logFailure(db, "exec (transaction already rolled back)", SQLITE_ABORT, sql);
    return false;
  }
  // sqlite3_exec() needs a terminated string, which a view does not promise. It runs the
  // statements in turn and stops at the first error, without undoing the earlier ones itself.
  std::string text(sql);
  int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) logFailure(db, "exec", rc, sql);
  return rc == SQLITE_OK;
}

std::string likeLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The escape character is escaped too: 50%_a\b becomes 50\%\_a\\b.
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // For example, a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace objstore
