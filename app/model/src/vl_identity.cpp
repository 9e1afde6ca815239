// The identity family's root: building, rebuilding, equality, hash and description.
#include "model/vl_identity.h"

#include <climits>
#include <cstdio>
#include <functional>

#include "fnd/bundle.h"
#include "utf8_text.h"

namespace model {

// Builds identities from a raw ID or a stored identifier and gives the whole family its default
// equality, hash, icon and description. Parsing a stored identifier comes down to adoptIdentifier,
// which looks for the service prefix and takes what follows as the raw ID. Equality and hash both
// rest on identifier_ without regard to case, so a change to one needs the same change in the
// other.
std::shared_ptr<VLIdentity> VLIdentity::identityWithIdentifier(std::string_view rawID) {
  return buildWithRawID<VLIdentity>(rawID);
}

std::shared_ptr<VLIdentity> VLIdentity::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentity>(identifier);
}

std::shared_ptr<VLIdentity> VLIdentity::identityWithRawIdentifier(std::string_view identifier) {
  return initWithRawIdentifier(identifier);
}

// Nothing is changed when the prefix is missing. It may stand anywhere in the text, and
// identifier_ still keeps the whole string: with the prefix "x:", "x:abc" gives the raw ID "abc".
bool VLIdentity::adoptIdentifier(std::string_view identifier) {
  const std::string prefix = serviceIdentifier() + ":";
  size_t at = identifier.find(prefix);
  if (at == std::string_view::npos) return false;
  identifier_ = std::string(identifier);
  setRawID(identifier.substr(at + prefix.size()));
  return true;
}

std::optional<std::filesystem::path> VLIdentity::icon() const {
  std::string name = iconName();
  if (name.empty()) return std::nullopt;
  return fnd::Bundle::resourcePath("images/" + name);
}

std::string VLIdentity::localizedStringForCapability(std::string_view) const { return "Generic Capability"; }

std::string VLIdentity::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<") + className() + ":" + address + " " + identifier_ + ">";
}

// The root accepts every identity; subclasses narrow the answer, and isEqual asks for it before it
// compares identifiers.
bool VLIdentity::isKindOfReceiverClass(const VLIdentity&) const { return true; }

bool VLIdentity::isEqual(const fnd::Object& other) const {
  if (this == &other) return true;
  auto identity = dynamic_cast<const VLIdentity*>(&other);
  if (!identity || !isKindOfReceiverClass(*identity)) return false;
  return text::equalsIgnoringCase(identifier_, identity->identifier_);
}

size_t VLIdentity::hash() const { return std::hash<std::string>()(text::lowercased(identifier_)); }

// Reads a leading integer and stops at the first other character, so " -12ab" gives -12 and text
// without digits gives 0.
int32_t intValueOf(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping here keeps long input from overflowing value. 2147483648 itself passes, so that
    // "-2147483648" still gives exactly INT_MIN.
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // clamps below
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace model
