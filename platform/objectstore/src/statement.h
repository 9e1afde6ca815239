// A prepared SQLite statement that finalises itself, with value binding and
// column reading in the store's value type.
#pragma once

#include <sqlite3.h>

#include <string>

#include "objstore/model.h"

namespace objstore {

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return stmt_ != nullptr; }
  // Binds parameter `index` (1-based); false when SQLite refuses.
  bool bind(int index, const AttributeValue& value);
  bool bindText(int index, const std::string& text);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  AttributeValue column(int index) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The name in double quotes, inner quotes doubled, for use as a table or
// column name in SQL text.
std::string quoteIdentifier(const std::string& name);

}  // namespace objstore
