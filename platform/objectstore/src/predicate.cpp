// Predicate checks and in-memory evaluation (used for records not yet saved).
#include "objstore/predicate.h"

namespace objstore {

// Checks predicates against an entity's attributes and evaluates them on values in memory; an
// empty predicate passes both, since the loops find no condition to fail.
bool Predicate::isValidFor(const Entity& entity) const {
  for (const auto& c : conditions_) {
    const Attribute* a = entity.attribute(c.attribute);
    if (!a || a->type != AttributeType::String) return false;
  }
  return true;
}

bool Predicate::matches(const Entity& entity, const std::vector<AttributeValue>& values) const {
  for (const auto& c : conditions_) {
    auto i = entity.indexOf(c.attribute);
    if (!i || *i >= values.size()) return false;
    // A null or numeric value yields no string here, so it fails even against an empty text.
    const std::string* s = std::get_if<std::string>(&values[*i]);
    if (!s || *s != c.value) return false;
  }
  return true;
}

}  // namespace objstore
