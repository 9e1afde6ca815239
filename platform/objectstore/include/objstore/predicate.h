// Fetch requests: an entity and a predicate of text equalities joined by "and".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "objstore/model.h"

namespace objstore {

// "attribute == value" for text attributes, all of which must hold. The empty
// predicate matches every record. Comparison is exact (case-sensitive, byte
// for byte); a record whose attribute is null never matches.
class Predicate {
 public:
  struct Condition {
    std::string attribute;
    std::string value;
  };

  Predicate() = default;
  static Predicate equals(std::string attribute, std::string value) {
    return Predicate().andEquals(std::move(attribute), std::move(value));
  }
  Predicate andEquals(std::string attribute, std::string value) const {
    Predicate p = *this;
    p.conditions_.push_back({std::move(attribute), std::move(value)});
    return p;
  }

  const std::vector<Condition>& conditions() const { return conditions_; }
  bool isEmpty() const { return conditions_.empty(); }

  // Whether every condition names a text attribute of the entity.
  bool isValidFor(const Entity& entity) const;
  // Evaluates the predicate on values laid out as entity.attributes().
  bool matches(const Entity& entity, const std::vector<AttributeValue>& values) const;

 private:
  std::vector<Condition> conditions_;
};

struct FetchRequest {
  std::string entityName;
  Predicate predicate;
};

}  // namespace objstore
