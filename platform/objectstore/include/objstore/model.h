// The object model of a store: entities with typed attributes, and the values
// those attributes hold.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace objstore {

// One attribute value: absent (null), integer, real (dates are seconds since
// 2001-01-01 UTC, stored as reals) or text.
using AttributeValue = std::variant<std::monostate, int64_t, double, std::string>;

enum class AttributeType { String, Integer, Real };

// "TEXT", "INTEGER" or "REAL": the column type used in the store file.
const char* sqlTypeName(AttributeType type);

struct Attribute {
  std::string name;
  AttributeType type = AttributeType::String;
};

// A kind of record. Each entity is one table; each attribute one column.
class Entity {
 public:
  Entity(std::string name, std::vector<Attribute> attributes);

  const std::string& name() const { return name_; }
  const std::vector<Attribute>& attributes() const { return attributes_; }
  // Position of the attribute in attributes(), or nullopt when unknown.
  std::optional<size_t> indexOf(std::string_view attribute) const;
  const Attribute* attribute(std::string_view name) const;

 private:
  std::string name_;
  std::vector<Attribute> attributes_;
};

// A named set of entities. Immutable once built; shared by stores and contexts.
class Model {
 public:
  // Null when a name is not a plain identifier (letters, digits and "_", not
  // starting with a digit), when an entity or attribute name repeats, or when
  // an attribute is named "pk" (the store's own key column).
  static std::shared_ptr<const Model> make(std::string name, std::vector<Entity> entities);

  const std::string& name() const { return name_; }
  const std::vector<Entity>& entities() const { return entities_; }
  const Entity* entity(std::string_view name) const;

  Model(std::string name, std::vector<Entity> entities);  // use make()

 private:
  std::string name_;
  std::vector<Entity> entities_;
};

// True for names usable as table or column names without further checks.
bool isPlainIdentifier(std::string_view name);

// Brings a value to the attribute's type: integers widen to reals for a Real
// attribute and whole reals narrow to integers for an Integer attribute. Null
// is always accepted. Empty when the value cannot take that type.
std::optional<AttributeValue> coerceToType(const AttributeValue& value, AttributeType type);

}  // namespace objstore
