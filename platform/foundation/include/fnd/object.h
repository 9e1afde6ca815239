// Root of the reference-counted application objects, so that collections,
// notification payloads and values can carry any of them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace fnd {

class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  virtual std::string description() const;
  // Identity by default; value classes compare their contents.
  virtual bool isEqual(const Object& other) const { return this == &other; }
  virtual size_t hash() const;
};

using ObjectPtr = std::shared_ptr<Object>;

// Equality that tolerates null: two nulls are equal, null never equals an object.
bool objectsEqual(const Object* a, const Object* b);

}  // namespace fnd
