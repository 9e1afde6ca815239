// Prepared statements: binding and reading attribute values.
#include "statement.h"

namespace objstore {

// Only the first statement in the SQL is compiled, since no tail pointer is passed. After a failed
// prepare, or for empty SQL, stmt_ is null, which prepared(), bind() and step() test for.
Statement::Statement(sqlite3* db, const std::string& sql) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

bool Statement::bind(int index, const AttributeValue& value) {
  if (!stmt_) return false;
  int rc = SQLITE_OK;
  if (const auto* i = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt_, index, *d);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    return bindText(index, *s);
  } else {
    rc = sqlite3_bind_null(stmt_, index);
  }
  return rc == SQLITE_OK;
}

bool Statement::bindText(int index, const std::string& text) {
  if (!stmt_) return false;
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the string may be gone by
  // the time step() runs. The explicit size keeps embedded zero bytes.
  return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
         SQLITE_OK;
}

int Statement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

AttributeValue Statement::column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return AttributeValue(static_cast<int64_t>(sqlite3_column_int64(stmt_, index)));
    case SQLITE_FLOAT: return AttributeValue(sqlite3_column_double(stmt_, index));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      // The pointer is fetched before the byte count so that both describe the same
      // representation, and the bytes are copied because the next step() invalidates them. A
      // zero-length blob arrives as a null pointer and becomes an empty string.
      const void* bytes = sqlite3_column_blob(stmt_, index);
      int n = sqlite3_column_bytes(stmt_, index);
      return AttributeValue(std::string(static_cast<const char*>(bytes), bytes ? static_cast<size_t>(n) : 0));
    }
    default: return AttributeValue();
  }
}

std::string quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace objstore
