// Table rebuilds of the schema upgrades: create new, copy rows, drop old,
// rename; indexes and triggers made again.
#include "schema_rebuild.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "objstore/sql_statement.h"

namespace model::schema {

using objstore::quoteIdentifier;
using objstore::SqlStatement;

namespace {

constexpr const char* kNewTablePrefix = "schema_rebuild_";

std::vector<std::string> columnsOf(sqlite3* db, const std::string& table) {
  std::vector<std::string> columns;
  SqlStatement info(db, "SELECT name FROM pragma_table_info(?)");
  info.bindText(1, table);
  while (info.next()) columns.push_back(info.textOrEmpty(0));
  return columns;
}

int exec(sqlite3* db, const std::string& sql, std::string& error) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    error = sql + ": " + (message ? message : sqlite3_errstr(rc));
  }
  sqlite3_free(message);
  return rc;
}

// The target's creation statement of `table`, naming `newName` instead. The
// statement begins with "CREATE TABLE" and the name, quoted or not.
bool renamedCreateStatement(const SchemaEntry& table, const std::string& newName, std::string& out) {
  const std::string& sql = table.sql;
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < sql.size() && std::isspace(static_cast<unsigned char>(sql[pos]))) ++pos;
  };
  auto word = [&](std::string_view expected) {
    skipBlanks();
    if (sql.size() - pos < expected.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(sql[pos + i])) != expected[i]) return false;
    }
    pos += expected.size();
    return true;
  };
  if (!word("CREATE") || !word("TABLE")) return false;
  skipBlanks();
  size_t nameEnd = pos;
  if (pos < sql.size() && (sql[pos] == '"' || sql[pos] == '`' || sql[pos] == '[')) {
    char close = sql[pos] == '[' ? ']' : sql[pos];
    nameEnd = sql.find(close, pos + 1);
    if (nameEnd == std::string::npos) return false;
    ++nameEnd;
  } else {
    while (nameEnd < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[nameEnd])) || sql[nameEnd] == '_')) {
      ++nameEnd;
    }
  }
  if (nameEnd == pos) return false;
  out = "CREATE TABLE " + quoteIdentifier(newName) + sql.substr(nameEnd);
  return true;
}

bool existsIn(sqlite3* db, const std::string& type, const std::string& name) {
  SqlStatement select(db, "SELECT 1 FROM sqlite_master WHERE type=? AND name=?");
  select.bindText(1, type).bindText(2, name);
  return select.next();
}

int rebuildTable(sqlite3* db, const SchemaEntry& target, std::string& error) {
  std::vector<std::string> oldColumns = columnsOf(db, target.name);
  std::string newName = kNewTablePrefix + target.name;
  std::string create;
  if (!renamedCreateStatement(target, newName, create)) {
    error = "cannot read the creation statement of " + target.name;
    return SQLITE_ERROR;
  }
  int rc = exec(db, "DROP TABLE IF EXISTS " + quoteIdentifier(newName), error);
  if (rc == SQLITE_OK) rc = exec(db, create, error);
  if (rc != SQLITE_OK) return rc;

  std::string columns = "rowid";
  for (const std::string& column : columnsOf(db, newName)) {
    if (std::find(oldColumns.begin(), oldColumns.end(), column) != oldColumns.end()) {
      columns += ", " + quoteIdentifier(column);
    }
  }
  // Row numbers are kept: other tables refer to rows by them.
  rc = exec(db, "INSERT INTO " + quoteIdentifier(newName) + " (" + columns + ") SELECT " + columns + " FROM " +
                    quoteIdentifier(target.name) + " ORDER BY rowid",
            error);
  if (rc == SQLITE_OK) rc = exec(db, "DROP TABLE " + quoteIdentifier(target.name), error);
  if (rc == SQLITE_OK) {
    rc = exec(db, "ALTER TABLE " + quoteIdentifier(newName) + " RENAME TO " + quoteIdentifier(target.name), error);
  }
  return rc;
}

}  // namespace

bool readSchema(sqlite3* db, std::vector<SchemaEntry>& entries, std::string& error) {
  entries.clear();
  SqlStatement select(db,
                      "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL"
                      " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
  if (!select.isPrepared()) {
    error = sqlite3_errstr(select.prepareCode());
    return false;
  }
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    entries.push_back({select.textOrEmpty(0), select.textOrEmpty(1), select.textOrEmpty(2), select.textOrEmpty(3)});
  }
  if (rc != SQLITE_DONE) {
    error = sqlite3_errstr(rc);
    return false;
  }
  return true;
}

bool readSchema(const std::filesystem::path& file, std::vector<SchemaEntry>& entries, std::string& error) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  bool ok = rc == SQLITE_OK && readSchema(db, entries, error);
  if (rc != SQLITE_OK) error = file.string() + ": " + sqlite3_errstr(rc);
  sqlite3_close_v2(db);
  return ok;
}

std::string normalizedSql(std::string_view sql) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    bool tight = c == '(' || c == ')' || c == ',';
    bool afterTight = !out.empty() && (out.back() == '(' || out.back() == ')' || out.back() == ',');
    if (blank && !out.empty() && !tight && !afterTight) out += ' ';
    blank = false;
    // A plain name in double quotes is the name (a renamed table's statement
    // carries its new name quoted).
    if (c == '"') {
      size_t end = sql.find('"', i + 1);
      std::string_view name = end == std::string_view::npos ? std::string_view() : sql.substr(i + 1, end - i - 1);
      bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
                   std::all_of(name.begin(), name.end(),
                               [](char n) { return std::isalnum(static_cast<unsigned char>(n)) || n == '_'; });
      if (plain) {
        out += name;
        i = end;
        continue;
      }
    }
    out += c;
  }
  return out;
}

int rebuildToSchema(sqlite3* db, const std::vector<SchemaEntry>& target, std::string& error) {
  std::vector<SchemaEntry> current;
  if (!readSchema(db, current, error)) return SQLITE_ERROR;

  int rc = SQLITE_OK;
  // Triggers go first: a rebuild must not fire them, and renaming a table
  // under a trigger that names it would fail.
  for (const SchemaEntry& entry : current) {
    if (entry.type == "trigger") rc = exec(db, "DROP TRIGGER IF EXISTS " + quoteIdentifier(entry.name), error);
    if (rc != SQLITE_OK) return rc;
  }

  std::set<std::string> rebuilt;
  for (const SchemaEntry& table : target) {
    if (table.type != "table") continue;
    auto found = std::find_if(current.begin(), current.end(),
                              [&](const SchemaEntry& e) { return e.type == "table" && e.name == table.name; });
    if (found == current.end()) {
      rc = exec(db, table.sql, error);
    } else if (normalizedSql(found->sql) != normalizedSql(table.sql)) {
      rc = rebuildTable(db, table, error);
      rebuilt.insert(table.name);
    }
    if (rc != SQLITE_OK) return rc;
  }

  // The target's indexes, then the file's own ones that went with a rebuilt
  // table (the lookup indexes built after the first import, say).
  for (const SchemaEntry& index : target) {
    if (index.type == "index" && !existsIn(db, "index", index.name)) rc = exec(db, index.sql, error);
    if (rc != SQLITE_OK) return rc;
  }
  for (const SchemaEntry& index : current) {
    if (index.type == "index" && rebuilt.count(index.table) != 0 && !existsIn(db, "index", index.name)) {
      // Only a speed-up: one whose columns the table no longer has is left out.
      std::string ignored;
      exec(db, index.sql, ignored);
    }
  }
  for (const SchemaEntry& trigger : target) {
    if (trigger.type == "trigger") rc = exec(db, trigger.sql, error);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace model::schema
