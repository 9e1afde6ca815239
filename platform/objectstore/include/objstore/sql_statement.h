// Prepared SQLite statements that finalise themselves, and the helpers around
// them: transaction marks, failure counting and logging, statement-free
// execution, quoting.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "objstore/model.h"

struct sqlite3;
struct sqlite3_stmt;

namespace objstore {

// Every value a statement uses is bound here, never formatted into its text.
// The owner serialises the use of a connection for the statement's whole
// life. A statement made without a connection, or whose text the engine
// refuses, is not prepared: binding does nothing, step() answers
// SQLITE_MISUSE and so a reader sees no rows and a writer changes nothing.
class SqlStatement {
 public:
  SqlStatement(sqlite3* db, std::string_view sql);
  ~SqlStatement();
  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(SqlStatement&& other) noexcept;
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  bool isPrepared() const { return stmt_ != nullptr; }
  // The engine's answer to preparing the text (SQLITE_MISUSE without a connection).
  int prepareCode() const { return prepareCode_; }

  // Parameters count from 1. Text is copied by the engine as UTF-8.
  SqlStatement& bindText(int index, std::string_view text);
  // nullopt binds NULL.
  SqlStatement& bindOptionalText(int index, const std::optional<std::string>& text);
  SqlStatement& bindInt(int index, int64_t value);
  SqlStatement& bindReal(int index, double value);
  // Empty bytes bind NULL.
  SqlStatement& bindBlob(int index, std::span<const uint8_t> bytes);
  SqlStatement& bindNull(int index);
  // An attribute value: integer, real, text, or NULL for none.
  SqlStatement& bind(int index, const AttributeValue& value);
  // Whether the engine refused any binding so far (or the statement is not
  // prepared and has been given one).
  bool bindingFailed() const { return bindingFailed_; }

  // One step: SQLITE_ROW, SQLITE_DONE or the engine's error code. Errors are
  // logged (see setSqlLog) with the statement text, which holds no values,
  // and counted for the calling thread.
  int step();
  // step() == SQLITE_ROW.
  bool next();
  // Steps a writer once; true when it completed.
  bool run();
  // Back to before the first row, bindings kept; true on success.
  bool reset();
  // Back to before the first row with every parameter NULL again and the
  // binding failure forgotten, as if freshly prepared (for reuse of a kept
  // statement); true when the last step had not failed.
  bool resetAndClearBindings();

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
  // The column in the store's value type (text and blobs as strings).
  AttributeValue column(int column) const;

 private:
  SqlStatement& bound(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int prepareCode_ = 0;
  bool bindingFailed_ = false;
};

// Receives each failure line (prepare, step or exec errors). Any thread; the
// receiver must be thread-safe. The default writes to standard error; an
// empty function restores it. Returns the previous receiver.
using SqlLog = std::function<void(std::string_view line)>;
SqlLog setSqlLog(SqlLog log);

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
// with the engine's code logged. Never given values.
bool execSql(sqlite3* db, std::string_view sql);

// The text as a LIKE pattern that matches it literally: "\" "%" and "_"
// escaped with "\" (use with ESCAPE '\').
std::string likeLiteral(std::string_view text);

// The name in double quotes, inner quotes doubled, for use as a table or
// column name in SQL text.
std::string quoteIdentifier(const std::string& name);

}  // namespace objstore
