// The working set over a store: inserts, fetches, deletions and changed values
// are kept in memory until save() writes them in one transaction.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "objstore/managed_object.h"
#include "objstore/predicate.h"
#include "objstore/result.h"
#include "objstore/store.h"

namespace objstore {

// Not thread-safe: one thread uses a context and its records. Records fetched
// twice are the same object while the caller holds it, so unsaved changes are
// seen by every later fetch.
class Context {
 public:
  explicit Context(std::shared_ptr<Store> store);
  // Unsaved changes are dropped; the records it made become Detached.
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const std::shared_ptr<Store>& store() const;

  // A new record of the entity with all values null, saved by the next save().
  // Null for an entity the model does not have.
  ManagedObjectPtr insertNewObject(std::string_view entityName);

  // Records of the entity that satisfy the predicate, with unsaved changes
  // applied: saved records first (by key), then inserted ones (in insertion
  // order); records marked deleted are left out. Fails for an unknown entity,
  // a predicate on a non-text attribute, or a store error.
  Result<std::vector<ManagedObjectPtr>> fetch(const FetchRequest& request);

  // Marks a saved record for deletion; an inserted record is simply dropped.
  // Records of another context, and deleted ones, are ignored.
  void deleteObject(const ManagedObjectPtr& object);

  bool hasChanges() const;

  // Writes every change in one transaction. On failure nothing is written and
  // every change stays pending, so a later save can try again.
  Status save();

 private:
  std::shared_ptr<ContextState> state_;
};

}  // namespace objstore
