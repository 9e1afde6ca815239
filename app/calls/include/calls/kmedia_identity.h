// KMediaIdentity: who takes part in a call, or the call itself. It wraps a
// raw id: a user id or phone number (a text), or the SDK session handle of a
// call's own identity. Immutable; any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "fnd/object.h"

namespace calls {

class KMediaIdentity;
using KMediaIdentityPtr = std::shared_ptr<KMediaIdentity>;

class KMediaIdentity : public fnd::Object {
 public:
  using RawID = std::variant<std::string, const void*>;

  static KMediaIdentityPtr identityWithIdentifier(std::string_view identifier);
  // A call's own identity: the session handle (null gives none).
  static KMediaIdentityPtr identityWithSessionHandle(const void* handle);

  explicit KMediaIdentity(RawID raw) : rawID_(std::move(raw)) {}

  const RawID& identifier() const { return rawID_; }
  // The raw id when it is a text, else "An Id".
  std::string displayID() const;
  // The text id, or empty for a session handle.
  std::string textIdentifier() const;

  std::string description() const override;  // "<KMediaIdentity:%p %@>"
  bool isEqual(const fnd::Object& other) const override;
  size_t hash() const override;

 private:
  RawID rawID_;
};

}  // namespace calls
