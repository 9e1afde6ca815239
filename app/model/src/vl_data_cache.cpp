// The stores' base: file location, opening with the version check, template
// copy, the lock and transactions around statements, and the statement cache.
#include "model/vl_data_cache.h"

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "messenger_build_paths.h"
#include "fnd/file_handle.h"
#include "fnd/paths.h"
#include "model/log.h"
#include "base/user_name_source.h"
#include "objstore/sql_statement.h"

namespace model {

// How long a connection waits for another connection's transaction to end.
constexpr std::chrono::milliseconds kStoreBusyTimeout{5000};
std::atomic<int64_t> storeBusyTimeoutMs{kStoreBusyTimeout.count()};

using objstore::execSql;
using objstore::SqlStatement;
using objstore::statementFailuresOnThisThread;
using objstore::setTransactionOpenOnThisThread;

namespace {

constexpr const char* kPlace = "VLDataCache";

// Statement texts are fixed in the code, a few per operation; the bound only
// keeps a caller that builds texts from data from growing the cache forever.
constexpr size_t kMaxCachedStatements = 256;

std::mutex& templateFolderMutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path& templateFolderSetting() {
  static std::filesystem::path folder;
  return folder;
}

// Engine results that say the file is not usable as this store: not a
// database, damaged, or without the version table the schema promises.
bool meansUnusableFile(int rc) {
  switch (rc & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_ERROR:
      return true;
    default:
      return false;
  }
}

bool meansBusyFile(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// A file whose owner may not write it is never upgraded or replaced.
bool isWriteProtected(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

void removeWithCompanions(const std::filesystem::path& path, std::error_code& ec) {
  std::filesystem::remove(path, ec);
  // A journal left beside a replaced file would be played into the new one.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::path companion = path;
    companion += suffix;
    std::filesystem::remove(companion, ignored);
  }
}

// A user name must not reach outside the folder.
std::string fileSafe(std::string name) {
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  return name;
}

// Statement failures of the stores are model log lines.
void routeStatementFailuresToTheModelLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    objstore::setSqlLog([](std::string_view line) { log(kLogLevelFault, "SqlStatement", line); });
  });
}

// A listing of the stores makes a few megabytes of rows and objects that its
// caller drops soon after (5,000 contacts: about 2 MB). By default the C
// library gives freed memory at the top of the heap back to the kernel as
// soon as more than 128 KB of it is free, so every listing would map those
// pages again and fault each one in, which costs more than reading the rows.
// The process keeps up to 16 MB of freed heap for the next listing, and blocks
// under 4 MB (a listing's arrays, the database's sort buffers) come from that
// heap instead of a mapping of their own.
void keepFreedHeapForTheNextListing() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
  });
}

}  // namespace

std::string VLDataCache::currentUserPart() {
  std::optional<std::string> user = base::currentUserName();
  return user && !user->empty() ? fileSafe(*user) : std::string();
}

void VLDataCache::setBusyTimeout(std::chrono::milliseconds wait) { storeBusyTimeoutMs = wait.count(); }

std::chrono::milliseconds VLDataCache::busyTimeout() { return std::chrono::milliseconds(storeBusyTimeoutMs.load()); }

bool VLDataCache::isForUserPart(const std::string& userPart) const {
  return !storeClass_.userSpecific || userPart == userPart_;
}

VLDataCache::VLDataCache(StoreClass storeClass) : storeClass_(std::move(storeClass)) {
  routeStatementFailuresToTheModelLog();
  keepFreedHeapForTheNextListing();
  databaseName_ = storeClass_.databaseName;
  if (storeClass_.userSpecific) {
    std::optional<std::string> user = base::currentUserName();
    if (user && !user->empty()) {
      userPart_ = fileSafe(*user);
      databaseName_ += "-" + userPart_;
    }
  }
  std::filesystem::path folder = storeClass_.persistent ? fnd::Paths::documents() : fnd::Paths::caches();
  databasePath_ = folder / (databaseName_ + "." + storeClass_.databaseExtension);
}

VLDataCache::~VLDataCache() {
  std::lock_guard lock(sqlLock_);
  closeDatabase();
}

void VLDataCache::closeDatabase() {
  finalizeCachedStatements();
  if (database_) sqlite3_close_v2(database_);
  database_ = nullptr;
}

void VLDataCache::finalizeCachedStatements() const {
  // Nothing is lent here: leases live inside the store's operations, and an
  // iterator holds its store alive.
  statements_.clear();
  statementsDatabase_ = nullptr;
}

VLDataCache::CachedStatement VLDataCache::cachedStatement(std::string_view sql) const {
  std::lock_guard lock(sqlLock_);
  if (!database_) return CachedStatement(this, nullptr, std::make_unique<SqlStatement>(nullptr, sql));
  if (statementsDatabase_ != database_) {
    finalizeCachedStatements();
    statementsDatabase_ = database_;
  }
  if (auto found = statements_.find(sql); found != statements_.end()) {
    CachedStatement::Slot& slot = found->second;
    if (slot.lent) return CachedStatement(this, nullptr, std::make_unique<SqlStatement>(database_, sql));
    slot.lent = true;
    return CachedStatement(this, &slot, nullptr);
  }
  auto statement = std::make_unique<SqlStatement>(database_, sql);
  if (!statement->isPrepared()) return CachedStatement(this, nullptr, std::move(statement));
  if (statements_.size() >= kMaxCachedStatements) {
    for (auto it = statements_.begin(); it != statements_.end(); ++it) {
      if (!it->second.lent) {
        statements_.erase(it);
        break;
      }
    }
  }
  auto [it, inserted] = statements_.emplace(std::string(sql), CachedStatement::Slot{std::move(statement), true});
  return CachedStatement(this, &it->second, nullptr);
}

size_t VLDataCache::cachedStatementCount() const {
  std::lock_guard lock(sqlLock_);
  return statements_.size();
}

void VLDataCache::returnStatement(CachedStatement::Slot* slot) const {
  std::lock_guard lock(sqlLock_);
  // Back before the first row at once, as finalising would: a reader left
  // on a row would otherwise keep its read transaction open.
  slot->statement->resetAndClearBindings();
  slot->lent = false;
}

VLDataCache::CachedStatement::CachedStatement(const VLDataCache* cache, Slot* slot,
                                              std::unique_ptr<objstore::SqlStatement> owned)
    : cache_(cache), slot_(slot), owned_(std::move(owned)), statement_(slot_ ? slot_->statement.get() : owned_.get()) {}

VLDataCache::CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : cache_(other.cache_), slot_(other.slot_), owned_(std::move(other.owned_)), statement_(other.statement_) {
  other.cache_ = nullptr;
  other.slot_ = nullptr;
  other.statement_ = nullptr;
}

VLDataCache::CachedStatement::~CachedStatement() {
  if (!cache_) return;
  if (slot_) {
    cache_->returnStatement(slot_);
  } else if (owned_) {
    std::lock_guard lock(cache_->sqlLock_);
    owned_.reset();
  }
}

void VLDataCache::setTemplateFolder(std::filesystem::path folder) {
  std::lock_guard lock(templateFolderMutex());
  templateFolderSetting() = std::move(folder);
}

std::filesystem::path VLDataCache::templatePath(const StoreClass& storeClass) {
  std::string file = storeClass.databaseName + "." + storeClass.databaseExtension;
  {
    std::lock_guard lock(templateFolderMutex());
    if (!templateFolderSetting().empty()) return templateFolderSetting() / file;
  }
  std::filesystem::path inResources = fnd::Paths::resources() / "stores" / file;
  std::error_code ec;
  if (std::filesystem::is_regular_file(inResources, ec)) return inResources;
  return std::filesystem::path(MESSENGER_BINARY_DIR) / "resources" / "stores" / file;
}

VLDataCache::SchemaUpgrade VLDataCache::updateSchemaWithDatabaseCurrentVersionNewVersion(
    sqlite3*, const std::optional<std::string>&, const std::string&) {
  return SchemaUpgrade::NotUpgradable;
}

VLDataCache::OpenOutcome VLDataCache::openWithVersionCheck(const std::filesystem::path& path,
                                                          const std::string& version, bool readOnly,
                                                          sqlite3** result, std::chrono::milliseconds busyWait,
                                                          bool quietWhenBusy) {
  *result = nullptr;
  sqlite3* db = nullptr;
  // No create flag: a missing file fails. A private cache per connection.
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_PRIVATECACHE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  auto fail = [&](const char* what, int code) {
    if (!(quietWhenBusy && meansBusyFile(code))) {
      log(kLogLevelFault, kPlace,
          std::string(what) + " " + path.string() + ": " + sqlite3_errstr(code) + (db ? std::string(" (") +
          sqlite3_errmsg(db) + ")" : std::string()));
    }
    sqlite3_close_v2(db);
    if (meansBusyFile(code)) return OpenOutcome::Busy;
    return meansUnusableFile(code) ? OpenOutcome::Unusable : OpenOutcome::Unavailable;
  };
  if (rc != SQLITE_OK) return fail("cannot open", rc);
  // Another connection of this process (an import's store, a write pass
  // still finishing) may be committing: wait for it instead of taking the
  // store for unavailable at once.
  sqlite3_busy_timeout(db, static_cast<int>(busyWait.count()));
  auto opened = [&] {
    sqlite3_busy_timeout(db, static_cast<int>(busyTimeout().count()));
    *result = db;
    return OpenOutcome::Opened;
  };

  std::optional<std::string> found;
  {
    SqlStatement select(db, "SELECT version FROM dbversion");
    if (!select.isPrepared()) return fail("no readable version in", select.prepareCode());
    rc = select.step();
    if (rc == SQLITE_ROW) found = select.text(0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail("no readable version in", rc);
  }
  if (found && *found == version) return opened();
  if (readOnly) {
    log(kLogLevelFault, kPlace, "not upgrading the write-protected " + path.string());
    sqlite3_close_v2(db);
    return OpenOutcome::Unavailable;
  }
  switch (updateSchemaWithDatabaseCurrentVersionNewVersion(db, found, version)) {
    case SchemaUpgrade::Upgraded:
      log(kLogLevelState, kPlace, "upgraded " + path.string() + " from " + found.value_or("(none)"));
      return opened();
    case SchemaUpgrade::Failed: {
      const bool busy = meansBusyFile(sqlite3_errcode(db));
      if (!(quietWhenBusy && busy)) log(kLogLevelFault, kPlace, "could not upgrade " + path.string() + " now; keeping it");
      sqlite3_close_v2(db);
      return busy ? OpenOutcome::Busy : OpenOutcome::Unavailable;
    }
    case SchemaUpgrade::NotUpgradable:
      break;
  }
  log(kLogLevelFault, kPlace, "version " + found.value_or("(none)") + " of " + path.string() + " is not " + version);
  sqlite3_close_v2(db);
  return OpenOutcome::Unusable;
}

bool VLDataCache::copyTemplate() {
  std::filesystem::path source = templatePath(storeClass_);
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    log(kLogLevelFault, kPlace, "no template " + source.string());
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Written beside the target and renamed, so a failed copy (full disk)
  // leaves no half file that a later start would take for a damaged store.
  if (!fnd::writeFileAtomically(databasePath_, bytes.str(), 0644)) {
    log(kLogLevelFault, kPlace, "cannot copy the template to " + databasePath_.string());
    return false;
  }
  return true;
}

void VLDataCache::createEditableCopyOfDatabaseIfNeeded() {
  std::lock_guard lock(sqlLock_);
  openOrCopy(busyTimeout(), false);
}

void VLDataCache::reopenIfClosedWhileBusy() {
  if (!closedWhileBusy_) return;
  std::lock_guard lock(sqlLock_);
  if (database_ || !closedWhileBusy_) return;
  openOrCopy(std::chrono::milliseconds(0), true);
  if (database_) log(kLogLevelState, kPlace, "opened " + databasePath_.string() + " again: it is no longer busy");
}

void VLDataCache::openOrCopy(std::chrono::milliseconds busyWait, bool quietWhenBusy) {
  if (database_) return;
  closedWhileBusy_ = false;
  std::error_code ec;
  if (std::filesystem::exists(databasePath_, ec)) {
    bool readOnly = isWriteProtected(databasePath_);
    switch (openWithVersionCheck(databasePath_, storeClass_.databaseVersion, readOnly, &database_, busyWait,
                                 quietWhenBusy)) {
      case OpenOutcome::Opened:
        return;
      case OpenOutcome::Busy:
        // Kept, and tried again when the store is next used.
        closedWhileBusy_ = true;
        if (!quietWhenBusy) {
          log(kLogLevelState, kPlace, databasePath_.string() + " is busy; opening it again when next used");
        }
        return;
      case OpenOutcome::Unavailable:
        return;  // kept as it is: the user's data is not thrown away
      case OpenOutcome::Unusable:
        if (readOnly) return;
        removeWithCompanions(databasePath_, ec);
        if (ec) {
          log(kLogLevelFault, kPlace, "cannot delete " + databasePath_.string() + ": " + ec.message());
          return;
        }
        log(kLogLevelFault, kPlace, "replacing " + databasePath_.string() + " by the template");
        break;
    }
  } else if (ec) {
    log(kLogLevelFault, kPlace, "cannot look at " + databasePath_.string() + ": " + ec.message());
    return;
  }
  if (!copyTemplate()) return;
  // The fresh copy is opened without a version check.
  int rc = sqlite3_open_v2(databasePath_.c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  if (rc != SQLITE_OK) {
    log(kLogLevelFault, kPlace, "cannot open the copy " + databasePath_.string() + ": " + sqlite3_errstr(rc));
    closeDatabase();
    return;
  }
  sqlite3_busy_timeout(database_, static_cast<int>(busyTimeout().count()));
}

void VLDataCache::DatabaseCloser::operator()(sqlite3* database) const { sqlite3_close_v2(database); }

VLDataCache::DatabaseHandle VLDataCache::openDatabaseAtPathIfMatchesVersion(const std::filesystem::path& path,
                                                                            const std::string& version) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  sqlite3* db = nullptr;
  openWithVersionCheck(path, version, isWriteProtected(path), &db, busyTimeout());
  return DatabaseHandle(db);
}

bool VLDataCache::openTemplateReadonly() {
  std::lock_guard lock(sqlLock_);
  if (database_) return true;
  databasePath_ = templatePath(storeClass_);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(databasePath_, ec)) {
    log(kLogLevelFault, kPlace, "no template " + databasePath_.string());
    return false;
  }
  // Read-only: the template is shared by every user and never written.
  return openWithVersionCheck(databasePath_, storeClass_.databaseVersion, true, &database_, busyTimeout()) ==
         OpenOutcome::Opened;
}

void VLDataCache::openDatabaseAtPath(const std::filesystem::path& path) {
  std::lock_guard lock(sqlLock_);
  if (database_) return;
  databasePath_ = path;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    log(kLogLevelFault, kPlace, "no database " + path.string());
    return;
  }
  openWithVersionCheck(path, storeClass_.databaseVersion, isWriteProtected(path), &database_, busyTimeout());
}

VLDataCache::Transaction::Transaction(const VLDataCache& cache) : cache_(cache), lock_(cache.sqlLock_) {
  cache_.beginTransaction();
}

VLDataCache::Transaction::~Transaction() { cache_.endTransaction(); }

int VLDataCache::transactionDepth() const {
  std::lock_guard lock(sqlLock_);
  return transactionDepth_;
}

void VLDataCache::beginTransaction() const {
  if (transactionDepth_++ != 0 || !database_) return;
  if (execSql(database_, "BEGIN TRANSACTION;")) setTransactionOpenOnThisThread(database_, true);
  failuresAtBegin_ = statementFailuresOnThisThread();
}

void VLDataCache::endTransaction() const {
  if (--transactionDepth_ != 0 || !database_) return;
  setTransactionOpenOnThisThread(database_, false);
  if (sqlite3_get_autocommit(database_)) {
    // BEGIN failed, or the engine rolled back by itself.
    if (statementFailuresOnThisThread() != failuresAtBegin_) {
      log(kLogLevelFault, kPlace, "a transaction on " + databasePath_.string() + " was rolled back");
    }
    return;
  }
  bool failed = statementFailuresOnThisThread() != failuresAtBegin_;
  if (failed || !execSql(database_, "END TRANSACTION;")) {
    // Never leave a transaction open behind the outermost guard (later
    // statements would silently join it), nor commit half of one.
    if (!sqlite3_get_autocommit(database_)) execSql(database_, "ROLLBACK TRANSACTION;");
    log(kLogLevelFault, kPlace, "a transaction on " + databasePath_.string() + " was rolled back");
  }
}

}  // namespace model
