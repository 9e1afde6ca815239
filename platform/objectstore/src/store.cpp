// Opening, migrating, reading and writing the SQLite store file.
#include "objstore/store.h"

#include <sqlite3.h>

#include <set>

#include "objstore/sql_statement.h"

namespace objstore {

namespace {

// The order of this list fixes positions elsewhere: fetchRows() reads attribute i from result
// column i + 1, and insertRow() binds it to parameter i + 1. An entity without attributes gives an
// empty string, which both callers handle separately.
std::string columnList(const Entity& entity) {
  std::string out;
  for (const auto& a : entity.attributes()) {
    if (!out.empty()) out += ", ";
    out += quoteIdentifier(a.name);
  }
  return out;
}

// Values read from the file are brought to the attribute's type; a value the
// type cannot hold (written by another program) reads as null.
AttributeValue normalised(AttributeValue v, AttributeType type) {
  auto coerced = coerceToType(v, type);
  if (coerced) return std::move(*coerced);
  // A text attribute whose column holds an integer that coercion refused is still readable: 42
  // comes back as "42". Other refused values fall through to null.
  if (type == AttributeType::String) {
    if (const auto* i = std::get_if<int64_t>(&v)) return AttributeValue(std::to_string(*i));
  }
  return AttributeValue();
}

}  // namespace

Store::Store(Key, sqlite3* db, std::filesystem::path path, std::shared_ptr<const Model> model)
    : db_(db), path_(std::move(path)), model_(std::move(model)) {}

// The store owns the connection. The v2 close defers the real closing while statements are still
// unfinalised instead of refusing.
Store::~Store() { sqlite3_close_v2(db_); }

Result<std::shared_ptr<Store>> Store::open(const std::filesystem::path& path,
                                           std::shared_ptr<const Model> model) {
  if (!model) return Status::failure("no model");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the error text and has to be
    // closed. The text is therefore copied first; the handle is null only when SQLite could not
    // allocate it.
    std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return Status::failure("cannot open " + path.string() + ": " + reason);
  }
  // From here the store owns the handle, so a failed migration closes it through the destructor
  // when the shared pointer goes.
  auto store = std::make_shared<Store>(Key(), db, path, std::move(model));
  if (Status s = store->migrate(); !s) return s;
  return store;
}

Status Store::failure(const std::string& what) const {
  return Status::failure(what + ": " + sqlite3_errmsg(db_));
}

Status Store::execute(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied into a string before being released with
    // sqlite3_free.
    std::string reason = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return Status::failure(reason);
  }
  return {};
}

// Creates missing tables and adds missing columns, all in one transaction so
// that a failure leaves the file as it was.
Status Store::migrate() {
  if (Status s = begin(); !s) return s;
  for (const auto& entity : model_->entities()) {
    std::string table = quoteIdentifier(entity.name());
    // IF NOT EXISTS leaves an existing table untouched whatever its columns, which is why they are
    // compared with the model afterwards.
    std::string create = "CREATE TABLE IF NOT EXISTS " + table + " (\"pk\" INTEGER PRIMARY KEY";
    for (const auto& a : entity.attributes()) {
      create += ", " + quoteIdentifier(a.name) + " " + sqlTypeName(a.type);
    }
    create += ")";
    if (Status s = execute(create); !s) {
      rollback();
      return s;
    }
    std::set<std::string> existing;
    SqlStatement columns(db_, "SELECT name FROM pragma_table_info(?)");
    if (columns.bindText(1, entity.name()).bindingFailed()) {
      rollback();
      return failure("reading columns of " + entity.name());
    }
    int rc;
    while ((rc = columns.step()) == SQLITE_ROW) {
      AttributeValue name = columns.column(0);
      if (const auto* n = std::get_if<std::string>(&name)) existing.insert(*n);
    }
    if (rc != SQLITE_DONE) {
      rollback();
      return failure("reading columns of " + entity.name());
    }
    for (const auto& a : entity.attributes()) {
      // With a table holding pk and name and a model listing name and age, only age is added. A
      // table just created has every column already. Columns the model no longer lists are left in
      // place.
      if (existing.count(a.name)) continue;
      // Rows already in the table read as NULL in the added column.
      Status s = execute("ALTER TABLE " + table + " ADD COLUMN " + quoteIdentifier(a.name) + " " +
                         sqlTypeName(a.type));
      if (!s) {
        rollback();
        return s;
      }
    }
  }
  return commit();
}

Result<std::vector<Row>> Store::fetchRows(const Entity& entity, const Predicate& predicate) {
  // Checked before any SQL is built, because the condition values are bound as text further down.
  if (!predicate.isValidFor(entity)) {
    return Status::failure("predicate names an attribute that is not text in " + entity.name());
  }
  std::string sql = "SELECT \"pk\"";
  if (!entity.attributes().empty()) sql += ", " + columnList(entity);
  sql += " FROM " + quoteIdentifier(entity.name());
  // For an entity Note with title and body and one condition on title, the text becomes SELECT
  // "pk", "title", "body" FROM "Note" WHERE "title" = ? ORDER BY "pk". Names are quoted into the
  // SQL, while values are only ever bound.
  for (size_t i = 0; i < predicate.conditions().size(); ++i) {
    sql += i == 0 ? " WHERE " : " AND ";
    sql += quoteIdentifier(predicate.conditions()[i].attribute) + " = ?";
  }
  sql += " ORDER BY \"pk\"";
  SqlStatement stmt(db_, sql);
  if (!stmt.isPrepared()) return failure("fetching " + entity.name());
  for (size_t i = 0; i < predicate.conditions().size(); ++i) {
    if (stmt.bindText(static_cast<int>(i + 1), predicate.conditions()[i].value).bindingFailed()) {
      return failure("fetching " + entity.name());
    }
  }
  std::vector<Row> rows;
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    Row row;
    row.pk = std::get<int64_t>(stmt.column(0));
    row.values.reserve(entity.attributes().size());
    for (size_t i = 0; i < entity.attributes().size(); ++i) {
      row.values.push_back(normalised(stmt.column(static_cast<int>(i + 1)), entity.attributes()[i].type));
    }
    rows.push_back(std::move(row));
  }
  // The loop ends on anything but a row, so an error midway discards the rows gathered so far
  // instead of returning a partial result.
  if (rc != SQLITE_DONE) return failure("fetching " + entity.name());
  return rows;
}

// IMMEDIATE takes the write lock at the start, so a competing writer makes begin() fail rather
// than a later statement.
Status Store::begin() { return execute("BEGIN IMMEDIATE"); }
Status Store::commit() { return execute("COMMIT"); }
void Store::rollback() {
  // SQLite ends the transaction by itself on some errors, and autocommit is then on again. A
  // ROLLBACK without an open transaction would be an error.
  if (!sqlite3_get_autocommit(db_)) execute("ROLLBACK");
}

Result<int64_t> Store::insertRow(const Entity& entity, const std::vector<AttributeValue>& values) {
  std::string sql = "INSERT INTO " + quoteIdentifier(entity.name());
  // An INSERT with an empty column list is not valid SQL, so an entity without attributes needs
  // this form.
  if (entity.attributes().empty()) {
    sql += " DEFAULT VALUES";
  } else {
    sql += " (" + columnList(entity) + ") VALUES (";
    for (size_t i = 0; i < entity.attributes().size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
  }
  SqlStatement stmt(db_, sql);
  if (!stmt.isPrepared()) return failure("inserting into " + entity.name());
  // Surplus values are ignored, and parameters left unbound are stored as NULL.
  for (size_t i = 0; i < entity.attributes().size() && i < values.size(); ++i) {
    if (stmt.bind(static_cast<int>(i + 1), values[i]).bindingFailed()) {
      return failure("inserting into " + entity.name());
    }
  }
  if (stmt.step() != SQLITE_DONE) return failure("inserting into " + entity.name());
  // The pk was left out of the INSERT, so SQLite assigned it. An INTEGER PRIMARY KEY is the rowid
  // itself, which makes the last rowid the new pk, provided it is read before another insert on
  // this connection.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
}

Status Store::updateRow(const Entity& entity, int64_t pk, const std::vector<AttributeValue>& values) {
  // There is nothing to set, and the call succeeds without looking whether the row exists.
  if (entity.attributes().empty()) return {};
  std::string sql = "UPDATE " + quoteIdentifier(entity.name()) + " SET ";
  for (size_t i = 0; i < entity.attributes().size(); ++i) {
    if (i) sql += ", ";
    sql += quoteIdentifier(entity.attributes()[i].name) + " = ?";
  }
  sql += " WHERE \"pk\" = ?";
  SqlStatement stmt(db_, sql);
  if (!stmt.isPrepared()) return failure("updating " + entity.name());
  int n = static_cast<int>(entity.attributes().size());
  for (int i = 0; i < n; ++i) {
    // Every attribute column is rewritten: with three attributes and one value given, the other
    // two become NULL.
    AttributeValue v = static_cast<size_t>(i) < values.size() ? values[i] : AttributeValue();
    if (stmt.bind(i + 1, v).bindingFailed()) return failure("updating " + entity.name());
  }
  // The pk follows the attributes: with two of them it is parameter 3. A pk that matches no row
  // still ends in SQLITE_DONE and so counts as success.
  if (stmt.bind(n + 1, AttributeValue(pk)).bindingFailed() || stmt.step() != SQLITE_DONE) {
    return failure("updating " + entity.name());
  }
  return {};
}

Status Store::deleteRow(const Entity& entity, int64_t pk) {
  SqlStatement stmt(db_, "DELETE FROM " + quoteIdentifier(entity.name()) + " WHERE \"pk\" = ?");
  // As with an update, deleting a pk that is not there succeeds.
  if (!stmt.isPrepared() || stmt.bind(1, AttributeValue(pk)).bindingFailed() || stmt.step() != SQLITE_DONE) {
    return failure("deleting from " + entity.name());
  }
  return {};
}

}  // namespace objstore
