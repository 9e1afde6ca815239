// Change tracking over a store: pending inserts, updates and deletions, fetches
// that see them, and saving in one transaction.
#include "objstore/context.h"

#include <algorithm>
#include <set>

#include "context_state.h"

namespace objstore {

namespace {

// Keeps pending work in three lists, inserted, updated and deleted, which fetch() and save()
// combine with the rows of the store. A record's state says which list holds it, so a state change
// and the matching list change belong together. The registry maps entity and key to a weak
// pointer, so a later fetch hands out the same object while someone still holds it. save() writes
// the lists in one transaction and touches states and registry only after the commit.
void eraseObject(std::vector<ManagedObjectPtr>& list, const ManagedObject* object) {
  list.erase(std::remove_if(list.begin(), list.end(), [object](const auto& p) { return p.get() == object; }),
             list.end());
}

// Entries are weak, so a record nobody holds leaves an expired entry behind; save() calls this to
// stop them piling up. The loop continues from what erase() returns, since the erased iterator is
// invalid.
void pruneExpired(ContextState& state) {
  for (auto it = state.registered.begin(); it != state.registered.end();) {
    it = it->second.expired() ? state.registered.erase(it) : std::next(it);
  }
}

}  // namespace

Context::Context(std::shared_ptr<Store> store) : state_(std::make_shared<ContextState>()) {
  state_->store = std::move(store);
}

Context::~Context() {
  // Records outliving the context must not look pending any more.
  auto detach = [](const ManagedObjectPtr& p) { p->state_ = ManagedObject::State::Detached; };
  for (const auto& p : state_->inserted) detach(p);
  for (const auto& p : state_->updated) detach(p);
  for (const auto& p : state_->deleted) detach(p);
  // Unchanged records are in none of the three lists, so they are reached through the registry;
  // those already released fail to lock.
  for (const auto& [key, weak] : state_->registered) {
    if (auto p = weak.lock()) detach(p);
  }
}

const std::shared_ptr<Store>& Context::store() const { return state_->store; }

ManagedObjectPtr Context::insertNewObject(std::string_view entityName) {
  const Entity* entity = state_->store->model().entity(entityName);
  if (!entity) return nullptr;
  // The values start empty and the constructor pads them with nulls; the record gets its key only
  // in save().
  auto object = std::make_shared<ManagedObject>(ManagedObject::Key(), state_->store->sharedModel(), *entity,
                                                ManagedObject::State::Inserted,
                                                std::vector<AttributeValue>(), state_);
  state_->inserted.push_back(object);
  return object;
}

Result<std::vector<ManagedObjectPtr>> Context::fetch(const FetchRequest& request) {
  const Entity* entity = state_->store->model().entity(request.entityName);
  if (!entity) return Status::failure("unknown entity " + request.entityName);
  auto rows = state_->store->fetchRows(*entity, request.predicate);
  if (!rows) return Status::failure(rows.error());

  std::vector<ManagedObjectPtr> result;
  std::set<const ManagedObject*> seen;
  for (auto& row : rows.value()) {
    // A new key creates an empty weak pointer here and an old one may have expired; both fail to
    // lock, and a fresh object fills the slot. A live object is reused with its in-memory values,
    // and the row just read is dropped.
    auto& slot = state_->registered[{entity, row.pk}];
    ManagedObjectPtr object = slot.lock();
    if (!object) {
      object = std::make_shared<ManagedObject>(ManagedObject::Key(), state_->store->sharedModel(), *entity,
                                               ManagedObject::State::Saved, std::move(row.values), state_);
      object->pk_ = row.pk;
      slot = object;
    }
    // Noted before the checks below, so the loop over updated records neither adds this one twice
    // nor tests it again after a rejection.
    seen.insert(object.get());
    if (object->isDeleted()) continue;
    // A changed record is judged by its current values, not the saved ones.
    if (object->isUpdated() && !request.predicate.matches(*entity, object->values_)) continue;
    result.push_back(std::move(object));
  }
  // Changed records whose saved values did not match but whose current ones do.
  for (const auto& object : state_->updated) {
    if (&object->entity() != entity || seen.count(object.get())) continue;
    if (request.predicate.matches(*entity, object->values_)) result.push_back(object);
  }
  for (const auto& object : state_->inserted) {
    if (&object->entity() == entity && request.predicate.matches(*entity, object->values_)) {
      result.push_back(object);
    }
  }
  return result;
}

void Context::deleteObject(const ManagedObjectPtr& object) {
  if (!object || object->context_.lock() != state_) return;
  switch (object->state_) {
    case ManagedObject::State::Inserted:
      eraseObject(state_->inserted, object.get());
      // The record has no row in the store, so taking it off the list is enough.
      object->state_ = ManagedObject::State::Detached;
      break;
    case ManagedObject::State::Updated:
      // The record must leave this list, or save() would try to update a row it has just deleted.
      eraseObject(state_->updated, object.get());
      [[fallthrough]];
    case ManagedObject::State::Saved:
      object->state_ = ManagedObject::State::Deleted;
      state_->deleted.push_back(object);
      break;
    case ManagedObject::State::Deleted:
    case ManagedObject::State::Detached:
      break;
  }
}

bool Context::hasChanges() const {
  return !state_->inserted.empty() || !state_->updated.empty() || !state_->deleted.empty();
}

Status Context::save() {
  if (!hasChanges()) return {};
  Store& store = *state_->store;
  std::vector<std::pair<ManagedObject*, int64_t>> newKeys;
  auto fail = [&store](Status s) {
    store.rollback();
    return s;
  };
  if (Status s = store.begin(); !s) return s;
  for (const auto& object : state_->deleted) {
    if (Status s = store.deleteRow(object->entity(), *object->pk_); !s) return fail(s);
  }
  for (const auto& object : state_->updated) {
    if (Status s = store.updateRow(object->entity(), *object->pk_, object->values_); !s) return fail(s);
  }
  for (const auto& object : state_->inserted) {
    auto pk = store.insertRow(object->entity(), object->values_);
    if (!pk) return fail(Status::failure(pk.error()));
    // Keys are kept in the order of the inserted list, so newKeys[i] belongs to inserted[i] after
    // the commit.
    newKeys.emplace_back(object.get(), pk.value());
  }
  if (Status s = store.commit(); !s) return fail(s);

  // Written: only now do the records change state, so a failure above leaves
  // every change pending as it was.
  for (const auto& object : state_->deleted) {
    // Runs before the new records register: if an insert was given a key freed by one of these
    // deletions, its entry must not be erased. The key is read here before pk_ is reset.
    state_->registered.erase({&object->entity(), *object->pk_});
    object->pk_.reset();
    object->state_ = ManagedObject::State::Detached;
  }
  for (const auto& object : state_->updated) object->state_ = ManagedObject::State::Saved;
  for (size_t i = 0; i < newKeys.size(); ++i) {
    const ManagedObjectPtr& object = state_->inserted[i];
    object->pk_ = newKeys[i].second;
    object->state_ = ManagedObject::State::Saved;
    state_->registered[{&object->entity(), newKeys[i].second}] = object;
  }
  state_->inserted.clear();
  state_->updated.clear();
  state_->deleted.clear();
  pruneExpired(*state_);
  return {};
}

}  // namespace objstore
