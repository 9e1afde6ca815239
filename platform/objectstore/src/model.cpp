// Entities, models and attribute-value coercion.
#include "objstore/model.h"

#include <cmath>
#include <set>

namespace objstore {

// Defines the schema side of the store and the conversion of values to an attribute's type.
// Model::make() checks entity and attribute names before building, and the model's vectors do not
// change afterwards, so pointers from entity() and attribute() stay valid while the model lives.
// The position from indexOf() is also the index of the value in a record.
const char* sqlTypeName(AttributeType type) {
  switch (type) {
    case AttributeType::String: return "TEXT";
    case AttributeType::Integer: return "INTEGER";
    case AttributeType::Real: return "REAL";
  }
  return "TEXT";
}

Entity::Entity(std::string name, std::vector<Attribute> attributes)
    : name_(std::move(name)), attributes_(std::move(attributes)) {}

std::optional<size_t> Entity::indexOf(std::string_view attribute) const {
  for (size_t i = 0; i < attributes_.size(); ++i) {
    if (attributes_[i].name == attribute) return i;
  }
  return std::nullopt;
}

const Attribute* Entity::attribute(std::string_view name) const {
  auto i = indexOf(name);
  return i ? &attributes_[*i] : nullptr;
}

bool isPlainIdentifier(std::string_view name) {
  // The empty check comes first because name[0] needs a character.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    // Spelled-out ASCII ranges keep the answer independent of the locale: "row_2" passes, while
    // "2row" and names with non-ASCII bytes fail.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

Model::Model(std::string name, std::vector<Entity> entities)
    : name_(std::move(name)), entities_(std::move(entities)) {}

std::shared_ptr<const Model> Model::make(std::string name, std::vector<Entity> entities) {
  std::set<std::string> entityNames;
  for (const auto& e : entities) {
    if (!isPlainIdentifier(e.name()) || !entityNames.insert(e.name()).second) return nullptr;
    // A fresh set for each entity, so two entities may share an attribute name.
    std::set<std::string> attributeNames;
    for (const auto& a : e.attributes()) {
      if (!isPlainIdentifier(a.name) || a.name == "pk") return nullptr;
      if (!attributeNames.insert(a.name).second) return nullptr;
    }
  }
  return std::make_shared<const Model>(std::move(name), std::move(entities));
}

const Entity* Model::entity(std::string_view name) const {
  for (const auto& e : entities_) {
    if (e.name() == name) return &e;
  }
  return nullptr;
}

std::optional<AttributeValue> coerceToType(const AttributeValue& value, AttributeType type) {
  if (std::holds_alternative<std::monostate>(value)) return value;
  switch (type) {
    case AttributeType::String:
      if (std::holds_alternative<std::string>(value)) return value;
      return std::nullopt;
    case AttributeType::Integer:
      if (std::holds_alternative<int64_t>(value)) return value;
      if (const double* d = std::get_if<double>(&value)) {
        // Only whole reals inside the integer range narrow without loss.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9.2e18 && *d <= 9.2e18) {
          // The bound 9.2e18 lies just inside the int64_t limit of about 9.22e18, beyond which the
          // cast is undefined. 3.0 becomes 3; 3.5, 1e19 and NaN are refused.
          return AttributeValue(static_cast<int64_t>(*d));
        }
      }
      return std::nullopt;
    case AttributeType::Real:
      if (std::holds_alternative<double>(value)) return value;
      // Integers beyond 2^53 may round here, as a double holds 53 significant bits.
      if (const int64_t* i = std::get_if<int64_t>(&value)) return AttributeValue(static_cast<double>(*i));
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace objstore
