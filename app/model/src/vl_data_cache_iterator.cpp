// Stepping a store's statement row by row under the store's lock.
#include "model/vl_data_cache_iterator.h"

#include <sqlite3.h>

#include <span>
#include <string>

#include "model/log.h"

namespace model {

std::shared_ptr<VLDataCacheIterator> VLDataCacheIterator::initWithDataCache(std::shared_ptr<VLDataCache> dataCache,
                                                                             std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (dataCache) {
    std::lock_guard lock(dataCache->sqlLock());
    if (sqlite3* db = dataCache->database()) {
      if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        log(kLogLevelFault, "VLDataCacheIterator", std::string("cannot prepare: ") + sqlite3_errmsg(db));
        sqlite3_finalize(statement);
        statement = nullptr;
      }
    }
  }
  return std::make_shared<VLDataCacheIterator>(Key{}, std::move(dataCache), statement);
}

VLDataCacheIterator::VLDataCacheIterator(Key, std::shared_ptr<VLDataCache> dataCache, sqlite3_stmt* statement)
    : dataCache_(std::move(dataCache)), statement_(statement) {}

VLDataCacheIterator::~VLDataCacheIterator() {
  if (!dataCache_) return;
  std::lock_guard lock(dataCache_->sqlLock());
  sqlite3_finalize(statement_);
}

bool VLDataCacheIterator::advanceNext() {
  if (!statement_) return false;
  int rc;
  {
    std::lock_guard lock(dataCache_->sqlLock());
    rc = sqlite3_step(statement_);
  }
  if (rc == SQLITE_ROW) {
    ++index_;
    return true;
  }
  if (rc != SQLITE_DONE) log(kLogLevelFault, "VLDataCacheIterator", "failed to step: " + std::to_string(rc));
  return false;
}

bool VLDataCacheIterator::advanceToIndex(int64_t index) {
  if (index == index_) return true;
  if (index < index_ && !reset()) return false;
  while (index_ < index) {
    if (!advanceNext()) return false;
  }
  return true;
}

bool VLDataCacheIterator::reset() {
  index_ = -1;
  if (!statement_) return false;
  std::lock_guard lock(dataCache_->sqlLock());
  return sqlite3_reset(statement_) == SQLITE_OK;
}

int64_t VLDataCacheIterator::integerAtColumn(int column) const {
  if (!statement_) return 0;
  std::lock_guard lock(dataCache_->sqlLock());
  return sqlite3_column_int64(statement_, column);
}

ui::Image VLDataCacheIterator::imageAtColumn(int column) const {
  if (!statement_) return {};
  std::lock_guard lock(dataCache_->sqlLock());
  const void* bytes = sqlite3_column_blob(statement_, column);
  int n = sqlite3_column_bytes(statement_, column);
  if (!bytes || n <= 0) return {};
  return ui::Image::decode(std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), static_cast<size_t>(n)));
}

}  // namespace model
