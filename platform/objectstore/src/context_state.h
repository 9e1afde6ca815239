// The shared bookkeeping of a context, reachable from its records so that a
// changed value marks the record updated.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "objstore/managed_object.h"
#include "objstore/store.h"

namespace objstore {

struct ContextState {
  std::shared_ptr<Store> store;
  std::vector<ManagedObjectPtr> inserted;
  std::vector<ManagedObjectPtr> updated;
  std::vector<ManagedObjectPtr> deleted;
  // Saved records handed out and still alive, by entity and key.
  std::map<std::pair<const Entity*, int64_t>, std::weak_ptr<ManagedObject>> registered;
};

}  // namespace objstore
