// The name of a call party (a user id or phone number) or of a call itself
// (its SDK session handle). Any thread; immutable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fnd/object.h"

namespace calls {

class KMediaIdentity : public fnd::Object {
 public:
  // A user id or phone number, or a session handle.
  using RawID = std::variant<std::string, const void*>;

  static std::shared_ptr<KMediaIdentity> identityWithIdentifier(RawID raw);
  explicit KMediaIdentity(RawID raw) : rawID_(std::move(raw)) {}

  const RawID& identifier() const { return rawID_; }
  // The text identifier, empty for a handle.
  std::string stringIdentifier() const;
  // The session handle, null for a text identifier.
  const void* handleIdentifier() const;
  // The text identifier, else "An Id".
  std::string displayID() const;

  std::string description() const override;
  // Appends the description to text already there (as a call's own does).
  void appendDescription(std::string& out) const;
  bool isEqual(const fnd::Object& other) const override;
  size_t hash() const override;

 private:
  RawID rawID_;
};

using KMediaIdentityPtr = std::shared_ptr<KMediaIdentity>;

// The messenger ID a party's text names: the SDK's caller text carries the
// sign-in's resource after a "/" ("ann/1"), which no messenger ID holds. The
// screens look the contact up, and show the party, by this ID; the SDK keeps
// its own text.
std::string messengerIDOfParty(std::string_view text);

// Equal identities, null equal to null only.
bool identitiesEqual(const KMediaIdentityPtr& a, const KMediaIdentityPtr& b);

}  // namespace calls
