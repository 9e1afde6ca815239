// Steps through the rows of one statement of a store, taking the store's
// lock around each engine call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "model/vl_data_cache.h"
#include "ui/image.h"

namespace model {

// Holds its store (and with it the connection) alive and leases its statement
// from the store's cache, returned when the iterator goes (meanwhile another
// use of the same text gets a statement of its own). Between calls other operations of the
// store may run. One thread at a time uses an iterator.
class VLDataCacheIterator : public fnd::Object {
 public:
  // Prepares `sql` (a statement without parameters) on the store, under its
  // lock. Index -1. A store without a database, or a refused text, gives an
  // iterator whose steps answer false.
  static std::shared_ptr<VLDataCacheIterator> initWithDataCache(std::shared_ptr<VLDataCache> dataCache,
                                                                std::string_view sql);
  ~VLDataCacheIterator() override;
  VLDataCacheIterator(const VLDataCacheIterator&) = delete;
  VLDataCacheIterator& operator=(const VLDataCacheIterator&) = delete;

  // The current row's index: -1 before the first row and after reset().
  int64_t index() const { return index_; }
  // Steps once; true with a row (index + 1). False at the end or on an
  // error; errors (not the plain end of rows) are logged with the code.
  bool advanceNext();
  // True at once when already there; a smaller index resets first; then
  // steps until the index is reached, false as soon as a step has no row.
  bool advanceToIndex(int64_t index);
  // Index -1 and the statement back before its first row; true on success.
  bool reset();
  // Columns of the current row, from 0.
  int64_t integerAtColumn(int column) const;
  // The image decoded from the column's bytes; a null image without bytes.
  ui::Image imageAtColumn(int column) const;
  void clearCaches() {}

  struct Key {
    explicit Key() = default;
  };
  VLDataCacheIterator(Key, std::shared_ptr<VLDataCache> dataCache,
                      std::optional<VLDataCache::CachedStatement> statement);

 private:
  std::shared_ptr<VLDataCache> dataCache_;
  std::optional<VLDataCache::CachedStatement> statement_;  // empty when not prepared
  int64_t index_ = -1;
};

}  // namespace model
