// Record values and change marking.
#include "objstore/managed_object.h"

#include "context_state.h"

namespace objstore {

// Holds a record's values in the entity's attribute order and reports changes to its context. The
// constructor pads the values with nulls to one per attribute, so an index from indexOf() is in
// range. The typed readers go through value(); setValue() coerces first and stores afterwards, so
// a refused value leaves the record untouched.
ManagedObject::ManagedObject(Key, std::shared_ptr<const Model> model, const Entity& entity, State state,
                             std::vector<AttributeValue> values, std::weak_ptr<ContextState> context)
    : model_(std::move(model)),
      entity_(&entity),
      state_(state),
      values_(std::move(values)),
      context_(std::move(context)) {
  values_.resize(entity.attributes().size());
}

const AttributeValue& ManagedObject::value(std::string_view attribute) const {
  static const AttributeValue kNull;
  auto i = entity_->indexOf(attribute);
  return i ? values_[*i] : kNull;
}

std::optional<std::string> ManagedObject::stringValue(std::string_view attribute) const {
  if (const auto* s = std::get_if<std::string>(&value(attribute))) return *s;
  return std::nullopt;
}

std::optional<int64_t> ManagedObject::integerValue(std::string_view attribute) const {
  if (const auto* i = std::get_if<int64_t>(&value(attribute))) return *i;
  return std::nullopt;
}

std::optional<double> ManagedObject::realValue(std::string_view attribute) const {
  const AttributeValue& v = value(attribute);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  // Widens an integer, so 3 reads as 3.0; integerValue() does no such conversion and answers
  // nullopt for a real.
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

bool ManagedObject::setValue(std::string_view attribute, AttributeValue value) {
  auto i = entity_->indexOf(attribute);
  if (!i) return false;
  auto coerced = coerceToType(value, entity_->attributes()[*i].type);
  if (!coerced) return false;
  values_[*i] = std::move(*coerced);
  // Only the first change of a saved record queues it: an inserted or updated one is already
  // listed, and a deleted one stays deleted.
  if (state_ == State::Saved) {
    if (auto context = context_.lock()) {
      state_ = State::Updated;
      // The context keeps an updated record alive until it is saved.
      context->updated.push_back(shared_from_this());
    }
  }
  return true;
}

}  // namespace objstore
