// Prepared statements of the stores: binding, stepping, reading columns.
#include "sql_statement.h"

#include <string>
#include <unordered_set>

#include "model/log.h"

namespace model {

namespace {

thread_local uint64_t failures = 0;
thread_local std::unordered_set<sqlite3*> openTransactions;

bool transactionLost(sqlite3* db) { return openTransactions.count(db) != 0 && sqlite3_get_autocommit(db) != 0; }

void logFailure(sqlite3* db, const char* what, int rc, std::string_view sql) {
  ++failures;
  std::string text = std::string(what) + " failed (" + std::to_string(rc) + " " + sqlite3_errstr(rc) + ": " +
                     (db ? sqlite3_errmsg(db) : "no database") + "): " + std::string(sql);
  log(kLogLevelFault, "SqlStatement", text);
}

}  // namespace

uint64_t statementFailuresOnThisThread() { return failures; }

void setTransactionOpenOnThisThread(sqlite3* db, bool open) {
  if (open) {
    openTransactions.insert(db);
  } else {
    openTransactions.erase(db);
  }
}

SqlStatement::SqlStatement(sqlite3* db, std::string_view sql) : db_(db) {
  if (!db_) return;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    logFailure(db_, "prepare", rc, sql);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

SqlStatement::~SqlStatement() { sqlite3_finalize(stmt_); }

SqlStatement::SqlStatement(SqlStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

SqlStatement& SqlStatement::bindText(int index, std::string_view text) {
  if (stmt_) sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

SqlStatement& SqlStatement::bindOptionalText(int index, const std::optional<std::string>& text) {
  return text ? bindText(index, std::string_view(*text)) : bindNull(index);
}

SqlStatement& SqlStatement::bindInt(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

SqlStatement& SqlStatement::bindReal(int index, double value) {
  if (stmt_) sqlite3_bind_double(stmt_, index, value);
  return *this;
}

SqlStatement& SqlStatement::bindBlob(int index, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return bindNull(index);
  if (stmt_) sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

SqlStatement& SqlStatement::bindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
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

bool SqlStatement::reset() { return stmt_ && sqlite3_reset(stmt_) == SQLITE_OK; }

bool SqlStatement::isNull(int column) const {
  return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<std::string> SqlStatement::text(int column) const {
  if (isNull(column)) return std::nullopt;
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

bool execSql(sqlite3* db, std::string_view sql) {
  if (!db) return false;
  if (transactionLost(db)) {
    logFailure(db, "exec (transaction already rolled back)", SQLITE_ABORT, sql);
    return false;
  }
  std::string text(sql);
  int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) logFailure(db, "exec", rc, sql);
  return rc == SQLITE_OK;
}

std::string likeLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace model
