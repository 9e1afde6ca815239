// Root object defaults: identity equality, pointer hash and a "<Type: 0x...>" description.
#include "fnd/object.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <typeinfo>

namespace fnd {

namespace {

// __cxa_demangle returns a malloc'ed buffer, so the pointer releases it with std::free. If
// demangling fails, the raw type name is used.
std::string demangledName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

std::string Object::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + demangledName(typeid(*this)) + ": " + address + ">";
}

size_t Object::hash() const { return std::hash<const void*>()(this); }

// Two null pointers compare equal and a single null never does, so isEqual runs only on two
// distinct, non-null objects, with a's version deciding.
bool objectsEqual(const Object* a, const Object* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->isEqual(*b);
}

}  // namespace fnd
