// The base of the model's two SQLite stores: where the file lives (per user
// or shared), opening it with a schema-version check and upgrade, replacing
// an unusable file by the template database, one recursive lock around every
// statement, transactions that nest, and the connection's prepared statements
// kept for reuse.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fnd/object.h"
#include "objstore/sql_statement.h"

struct sqlite3;

namespace model {

class VLDataCache : public fnd::Object {
 public:
  // What a store class fixes about its file.
  struct StoreClass {
    std::string databaseVersion;          // the schema version the code expects
    std::string databaseName;             // file base name and template name
    std::string databaseExtension = "db";
    bool persistent = true;    // documents folder; else the caches folder
    bool userSpecific = true;  // "-<user name>" after the base name
  };

  // The outcome of a schema upgrade (updateSchemaWithDatabaseCurrentVersionNewVersion).
  enum class SchemaUpgrade {
    Upgraded,        // the file now has the wanted version
    NotUpgradable,   // the version cannot be upgraded: the file is replaced
    Failed,          // the engine could not write (busy, read-only, full disk):
                     // the file is kept and the store runs without a database
  };

  ~VLDataCache() override;  // closes the connection under the lock

  const StoreClass& storeClass() const { return storeClass_; }
  // The base name of this store's file: the class's name, with "-<user>" when
  // the class is user-specific and someone is signed in (base::currentUserName).
  // Fixed when the store is made. Also used by the reset of all data.
  const std::string& databaseName() const { return databaseName_; }
  // <documents or caches folder>/<databaseName>.<extension>.
  const std::filesystem::path& databasePath() const { return databasePath_; }
  // The signed-in user's part of a user-specific store's file name (empty
  // with nobody signed in), and whether this store was made for that user
  // (stores of other classes are for everyone).
  static std::string currentUserPart();
  bool isForUserPart(const std::string& userPart) const;
  const std::string& userPartOfName() const { return userPart_; }

  // The open connection, or null when no file could be opened. Only for
  // callers that step statements of their own; they hold sqlLock() meanwhile.
  sqlite3* database() const { return database_; }
  bool hasDatabase() const { return database_ != nullptr; }
  // A store whose file another connection kept busy beyond the busy wait
  // when it was opened has no database; this tries the file again (without
  // waiting this time, as it runs on every use of the shared store) and logs
  // when it opens, so the store comes back once the other connection lets
  // go instead of staying closed for the session. Nothing for a store that
  // is open or was closed for another reason. Any thread.
  void reopenIfClosedWhileBusy();
  bool isClosedWhileBusy() const { return closedWhileBusy_; }

  // How long a connection of the stores waits for another connection's
  // transaction to end: 5 s unless set (tests that hold a store busy set
  // less). Any thread; for connections opened afterwards.
  static void setBusyTimeout(std::chrono::milliseconds wait);
  static std::chrono::milliseconds busyTimeout();

  // Taken around every statement of this store; recursive, so one store
  // operation may call another.
  std::recursive_mutex& sqlLock() const { return sqlLock_; }

  // Groups statements into one transaction and holds the store's lock for
  // its life, so no other thread's statement comes in between. Transactions
  // nest: only the outermost begins and ends, inner ones join it. The end
  // commits, unless a statement failed meanwhile (a full disk, say) or the
  // commit fails: then everything since the begin is rolled back and logged,
  // so nothing is left half-written. Any thread; the guard stays on the
  // thread that made it.
  class Transaction {
   public:
    explicit Transaction(const VLDataCache& cache);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

   private:
    const VLDataCache& cache_;
    std::unique_lock<std::recursive_mutex> lock_;
  };
  // How deep the current thread's transactions nest (0 when none); for tests.
  int transactionDepth() const;

  // A statement of this store's connection for one use, lent by
  // cachedStatement(). A statement lent from the cache goes back to it when
  // the lease ends, stepped back before its first row with its parameters
  // cleared, so it holds no read transaction and no values in between. A
  // statement that was not taken from the cache (the text's cached one was
  // busy, or it did not prepare) is finalised instead. The store outlives
  // the lease; the lease takes the store's lock when it ends.
  class CachedStatement {
   public:
    CachedStatement(CachedStatement&& other) noexcept;
    CachedStatement& operator=(CachedStatement&& other) = delete;
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    ~CachedStatement();

    objstore::SqlStatement& statement() { return *statement_; }
    operator objstore::SqlStatement&() { return *statement_; }
    // Whether this lease came from the cache (false: a statement of its own).
    bool isFromCache() const { return !owned_; }

    // The statement's own calls (see objstore::SqlStatement).
    bool isPrepared() const { return statement_->isPrepared(); }
    int prepareCode() const { return statement_->prepareCode(); }
    objstore::SqlStatement& bindText(int index, std::string_view text) { return statement_->bindText(index, text); }
    objstore::SqlStatement& bindOptionalText(int index, const std::optional<std::string>& text) {
      return statement_->bindOptionalText(index, text);
    }
    objstore::SqlStatement& bindInt(int index, int64_t value) { return statement_->bindInt(index, value); }
    objstore::SqlStatement& bindReal(int index, double value) { return statement_->bindReal(index, value); }
    objstore::SqlStatement& bindBlob(int index, std::span<const uint8_t> bytes) {
      return statement_->bindBlob(index, bytes);
    }
    objstore::SqlStatement& bindNull(int index) { return statement_->bindNull(index); }
    objstore::SqlStatement& bind(int index, const objstore::AttributeValue& value) {
      return statement_->bind(index, value);
    }
    bool bindingFailed() const { return statement_->bindingFailed(); }
    int step() { return statement_->step(); }
    bool next() { return statement_->next(); }
    bool run() { return statement_->run(); }
    bool reset() { return statement_->reset(); }
    bool isNull(int column) const { return statement_->isNull(column); }
    std::optional<std::string> text(int column) const { return statement_->text(column); }
    std::string textOrEmpty(int column) const { return statement_->textOrEmpty(column); }
    int64_t integer(int column) const { return statement_->integer(column); }
    double real(int column) const { return statement_->real(column); }
    std::span<const uint8_t> blob(int column) const { return statement_->blob(column); }
    objstore::AttributeValue column(int column) const { return statement_->column(column); }

   private:
    friend class VLDataCache;
    // One cached statement and whether a lease holds it.
    struct Slot {
      std::unique_ptr<objstore::SqlStatement> statement;
      bool lent = false;
    };
    CachedStatement(const VLDataCache* cache, Slot* slot, std::unique_ptr<objstore::SqlStatement> owned);

    const VLDataCache* cache_;                       // null once moved from
    Slot* slot_;                                     // the cache entry lent, or null
    std::unique_ptr<objstore::SqlStatement> owned_;  // a statement of the lease's own, or null
    objstore::SqlStatement* statement_;
  };

  // `sql` on this store's connection: its cached statement, prepared on
  // first use and kept until the connection closes, when it is free; a
  // fresh statement when the cached one is still in use (an iterator
  // stepping it, or a caller nested inside another's use of the same text),
  // or when the text does not prepare (then it is prepared, and refused,
  // again next time). Without a database the statement is not prepared, as
  // objstore::SqlStatement made without a connection. Any thread; takes the
  // store's lock meanwhile.
  CachedStatement cachedStatement(std::string_view sql) const;
  // How many statements the cache holds (lent or free); for tests.
  size_t cachedStatementCount() const;

  // Template databases. A store's template is <folder>/<name>.<extension>,
  // the folder being the one set here, else <resources>/stores when it holds
  // the template, else the build's template folder. An empty path returns to
  // that default. Any thread; takes effect for stores made afterwards.
  static void setTemplateFolder(std::filesystem::path folder);
  static std::filesystem::path templatePath(const StoreClass& storeClass);

  // A connection of its own, closed when the handle goes.
  struct DatabaseCloser {
    void operator()(sqlite3* database) const;
  };
  using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;

  // The version check: opens the existing file at `path` (never creating
  // it), reads its version and answers the connection when it is `version`
  // or when this store's class upgraded the file to it; null otherwise (no
  // file, not a database, no readable version, a version the class cannot
  // upgrade, or a write-protected file that would need an upgrade). Nothing
  // is deleted or replaced. Any thread.
  DatabaseHandle openDatabaseAtPathIfMatchesVersion(const std::filesystem::path& path, const std::string& version);

 protected:
  explicit VLDataCache(StoreClass storeClass);

  // Opens the store's file (run once by the subclass's factory, after
  // construction, so that upgrades reach the subclass):
  // - an existing file that opens with the class's version, or that the
  //   class upgrades, is used;
  // - a file that is not a database, has no readable version, or whose
  //   version cannot be upgraded is deleted and replaced by a copy of the
  //   template;
  // - a file that is busy, read-only (no write permission) or cannot be read
  //   for another engine reason is kept, and the store has no database;
  // - a missing file becomes a copy of the template.
  // A template that is missing or cannot be copied (full disk, folder not
  // writable) leaves the store without a database. Failures are logged.
  void createEditableCopyOfDatabaseIfNeeded();
  // The class's template itself, opened read-only with the version check
  // (for the subclasses' initReadonly); false when it did not open.
  bool openTemplateReadonly();
  // The file at `path` opened with the version check and the class's upgrade
  // (for the subclasses' initWithDatabasePath); a file that does not open is
  // left as it is and the store has no database.
  void openDatabaseAtPath(const std::filesystem::path& path);

  // Brings a file of another version to the wanted one, on its connection.
  // `currentVersion` is nullopt when the file's version table is empty. The
  // base answers NotUpgradable.
  virtual SchemaUpgrade updateSchemaWithDatabaseCurrentVersionNewVersion(
      sqlite3* database, const std::optional<std::string>& currentVersion, const std::string& newVersion);

 private:
  // Busy: another connection held the file beyond the busy wait.
  enum class OpenOutcome { Opened, Unusable, Unavailable, Busy };
  // `busyWait` for the check itself; an opened connection waits busyTimeout().
  // `quietWhenBusy`: a busy file is not logged (the retries on use).
  OpenOutcome openWithVersionCheck(const std::filesystem::path& path, const std::string& version, bool readOnly,
                                   sqlite3** result, std::chrono::milliseconds busyWait, bool quietWhenBusy = false);
  void openOrCopy(std::chrono::milliseconds busyWait, bool quietWhenBusy);
  bool copyTemplate();
  // Finalises the cached statements, then closes the connection.
  void closeDatabase();
  void finalizeCachedStatements() const;
  void returnStatement(CachedStatement::Slot* slot) const;
  void beginTransaction() const;
  void endTransaction() const;

  StoreClass storeClass_;
  std::string databaseName_;
  std::string userPart_;  // the user part of the file name, empty for none
  std::filesystem::path databasePath_;
  sqlite3* database_ = nullptr;
  // The last open of the store's own file found it busy (see reopenIfClosedWhileBusy).
  std::atomic<bool> closedWhileBusy_{false};
  mutable std::recursive_mutex sqlLock_;
  // Guarded by sqlLock_; only the thread holding the lock reads or writes them.
  mutable int transactionDepth_ = 0;
  mutable uint64_t failuresAtBegin_ = 0;
  // The prepared statements by text, all on statementsDatabase_. Guarded by
  // sqlLock_. Nodes stay put while the map grows, so a lease keeps its slot.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  mutable std::unordered_map<std::string, CachedStatement::Slot, TextHash, std::equal_to<>> statements_;
  mutable sqlite3* statementsDatabase_ = nullptr;
};

}  // namespace model
