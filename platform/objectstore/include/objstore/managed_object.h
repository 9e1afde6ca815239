// One record of an entity as the program sees it: its values, its key once
// saved, and whether it has unsaved changes in its context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objstore/model.h"

namespace objstore {

class Context;
struct ContextState;

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
 public:
  enum class State {
    Inserted,  // made by insertNewObject, not saved yet
    Saved,     // as in the file
    Updated,   // saved, with changed values not saved yet
    Deleted,   // saved, deletion not saved yet
    Detached,  // deleted and saved, or its context is gone
  };

  const Entity& entity() const { return *entity_; }
  State state() const { return state_; }
  bool isInserted() const { return state_ == State::Inserted; }
  bool isUpdated() const { return state_ == State::Updated; }
  bool isDeleted() const { return state_ == State::Deleted; }
  // The record's key in the file; empty until the record is saved.
  std::optional<int64_t> primaryKey() const { return pk_; }

  // The attribute's value; null for an unknown attribute.
  const AttributeValue& value(std::string_view attribute) const;
  std::optional<std::string> stringValue(std::string_view attribute) const;
  std::optional<int64_t> integerValue(std::string_view attribute) const;
  std::optional<double> realValue(std::string_view attribute) const;  // integers widen
  // All values in the entity's attribute order.
  const std::vector<AttributeValue>& values() const { return values_; }

  // Sets one attribute and marks the record changed in its context. False, and
  // nothing changes, for an unknown attribute or a value of the wrong type
  // (integers are accepted for real attributes).
  bool setValue(std::string_view attribute, AttributeValue value);

  // Only a context makes the key, so only contexts construct records.
  class Key {
    friend class Context;
    Key() = default;
  };
  ManagedObject(Key, std::shared_ptr<const Model> model, const Entity& entity, State state,
                std::vector<AttributeValue> values, std::weak_ptr<ContextState> context);

 private:
  friend class Context;

  std::shared_ptr<const Model> model_;  // keeps entity_ alive
  const Entity* entity_;
  State state_;
  std::vector<AttributeValue> values_;
  std::optional<int64_t> pk_;
  std::weak_ptr<ContextState> context_;
};

using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

}  // namespace objstore
