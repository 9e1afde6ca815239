// Stepping a store's statement row by row under the store's lock.
#include "model/vl_data_cache_iterator.h"

#include <sqlite3.h>

#include <span>
#include <string>

#include "model/log.h"
#include "objstore/sql_statement.h"

namespace model {

// Always returns an iterator. Without a store, an open database or a valid statement it simply has
// no rows, so callers need no null check.
std::shared_ptr<VLDataCacheIterator> VLDataCacheIterator::initWithDataCache(std::shared_ptr<VLDataCache> dataCache,
                                                                             std::string_view sql) {
  std::optional<VLDataCache::CachedStatement> statement;
  if (dataCache) {
    std::lock_guard lock(dataCache->sqlLock());
    if (sqlite3* db = dataCache->database()) {
      statement.emplace(dataCache->cachedStatement(sql));
      if (!statement->isPrepared()) {
        // The error text belongs to the connection, so it is read while the lock keeps other calls
        // from replacing it.
        log(kLogLevelFault, "VLDataCacheIterator", std::string("cannot prepare: ") + sqlite3_errmsg(db));
        statement.reset();
      }
    }
  }
  return std::make_shared<VLDataCacheIterator>(Key{}, std::move(dataCache), std::move(statement));
}

VLDataCacheIterator::VLDataCacheIterator(Key, std::shared_ptr<VLDataCache> dataCache,
                                         std::optional<VLDataCache::CachedStatement> statement)
    : dataCache_(std::move(dataCache)), statement_(std::move(statement)) {}

VLDataCacheIterator::~VLDataCacheIterator() {
  if (!dataCache_) return;
  std::lock_guard lock(dataCache_->sqlLock());
  // Released here, under the lock, because the members' own destruction would happen after the
  // lock is gone.
  statement_.reset();
}

// The end of the rows and an error both return false and leave index_ as it was; only the error is
// logged.
bool VLDataCacheIterator::advanceNext() {
  if (!statement_) return false;
  int rc;
  {
    std::lock_guard lock(dataCache_->sqlLock());
    rc = statement_->step();
  }
  if (rc == SQLITE_ROW) {
    ++index_;
    return true;
  }
  if (rc != SQLITE_DONE) log(kLogLevelFault, "VLDataCacheIterator", "failed to step: " + std::to_string(rc));
  return false;
}

// Rows can only be stepped forward. Going from 5 to 2 resets to -1 and steps three times; a target
// past the last row returns false.
bool VLDataCacheIterator::advanceToIndex(int64_t index) {
  if (index == index_) return true;
  if (index < index_ && !reset()) return false;
  while (index_ < index) {
    if (!advanceNext()) return false;
  }
  return true;
}

bool VLDataCacheIterator::reset() {
  // Stands before the first row, so the first successful advanceNext makes the index 0.
  index_ = -1;
  if (!statement_) return false;
  std::lock_guard lock(dataCache_->sqlLock());
  return statement_->reset();
}

int64_t VLDataCacheIterator::integerAtColumn(int column) const {
  if (!statement_) return 0;
  std::lock_guard lock(dataCache_->sqlLock());
  return statement_->integer(column);
}

ui::Image VLDataCacheIterator::imageAtColumn(int column) const {
  if (!statement_) return {};
  std::lock_guard lock(dataCache_->sqlLock());
  std::span<const uint8_t> bytes = statement_->blob(column);
  if (bytes.empty()) return {};
  // Decoded with the lock held, since the bytes are the statement's own and last only until it is
  // stepped or reset.
  return ui::Image::decode(bytes);
}

}  // namespace model
