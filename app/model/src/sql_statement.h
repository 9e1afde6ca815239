// A prepared SQLite statement of one store that finalises itself: binding by
// position, stepping and column reading. Private to the model's stores.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace model {

// Every value a statement uses is bound here, never formatted into its text.
// The owner holds the store's lock for the statement's whole life. A
// statement made without a connection, or whose text the engine refuses, is
// not prepared: binding does nothing, step() answers SQLITE_MISUSE and so a
// reader sees no rows and a writer changes nothing.
class SqlStatement {
 public:
  SqlStatement(sqlite3* db, std::string_view sql);
  ~SqlStatement();
  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(SqlStatement&& other) noexcept;
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  bool isPrepared() const { return stmt_ != nullptr; }

  // Parameters count from 1. Text is copied by the engine as UTF-8.
  SqlStatement& bindText(int index, std::string_view text);
  // nullopt binds NULL.
  SqlStatement& bindOptionalText(int index, const std::optional<std::string>& text);
  SqlStatement& bindInt(int index, int64_t value);
  SqlStatement& bindReal(int index, double value);
  // Empty bytes bind NULL.
  SqlStatement& bindBlob(int index, std::span<const uint8_t> bytes);
  SqlStatement& bindNull(int index);

  // One step: SQLITE_ROW, SQLITE_DONE or the engine's error code. Errors are
  // written to the model log with the statement text (which holds no values).
  int step();
  // step() == SQLITE_ROW.
  bool next() { return step() == SQLITE_ROW; }
  // Steps a writer once; true when it completed.
  bool run() { return step() == SQLITE_DONE; }
  // Back to before the first row, bindings kept; true on success.
  bool reset();

  // Columns of the current row, counted from 0.
  bool isNull(int column) const;
  // nullopt for NULL.
  std::optional<std::string> text(int column) const;
  // The empty string for NULL.
  std::string textOrEmpty(int column) const { return text(column).value_or(std::string()); }
  int64_t integer(int column) const;
  double real(int column) const;
  // Empty for NULL; valid until the next step, reset or destruction.
  std::span<const uint8_t> blob(int column) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// How many statements have failed on the calling thread so far (prepare,
// step or exec errors). A transaction that saw one fail is rolled back.
uint64_t statementFailuresOnThisThread();

// Marks a connection on which the calling thread has begun (or ended) a
// transaction. While it is marked, a statement on it whose transaction the
// engine has rolled back by itself (it does so on a full disk) is refused
// with SQLITE_ABORT, so the rest of the transaction cannot commit on its own
// statement by statement.
void setTransactionOpenOnThisThread(sqlite3* db, bool open);

// Runs statements without results (schema, transactions); false on failure,
// with the engine's code written to the model log. Never given values.
bool execSql(sqlite3* db, std::string_view sql);

// The text as a LIKE pattern that matches it literally: "\" "%" and "_"
// escaped with "\" (use with ESCAPE '\').
std::string likeLiteral(std::string_view text);

}  // namespace model
