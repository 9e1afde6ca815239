// Brings a store file's tables, indexes and triggers to the shape of its
// template database, keeping every row: the schema upgrades of the stores.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace model::schema {

// One entry of a database's schema table.
struct SchemaEntry {
  std::string type;     // "table", "index" or "trigger"
  std::string name;
  std::string table;    // the table it belongs to
  std::string sql;      // its creation statement
};

// The tables, indexes and triggers of a database file that the file's own
// statements created (the engine's internal tables left out); false, with
// `error` set, when the file cannot be read.
bool readSchema(const std::filesystem::path& file, std::vector<SchemaEntry>& entries, std::string& error);
bool readSchema(sqlite3* db, std::vector<SchemaEntry>& entries, std::string& error);

// The statement with every run of white space as one blank and none next to
// parentheses and commas, and plain names unquoted, for comparing creation
// statements.
std::string normalizedSql(std::string_view sql);

// On `db`, inside the caller's transaction:
// - every trigger of the file is dropped;
// - a table of the target that the file lacks is created;
// - a table whose creation statement differs from the target's is rebuilt:
//   a new table of the target's statement is created, the rows are copied
//   with their row numbers (the columns both have; a column new to the table
//   reads NULL), the old table is dropped and the new one renamed. The target
//   table's own constraints decide about rows they reject (ON CONFLICT);
// - the target's indexes that the file lacks are created, and the file's own
//   indexes on rebuilt tables are made again;
// - the target's triggers are created.
// Tables the target does not have are left alone. Answers SQLITE_OK, or the
// engine's code of the first statement that failed (`error` then says which);
// the caller rolls its transaction back.
int rebuildToSchema(sqlite3* db, const std::vector<SchemaEntry>& target, std::string& error);

}  // namespace model::schema
