// Identities of call parties and calls.
#include "calls/kmedia_identity.h"

#include <functional>
#include <string_view>

#include "fnd/text.h"

namespace calls {

std::shared_ptr<KMediaIdentity> KMediaIdentity::identityWithIdentifier(RawID raw) {
  return std::make_shared<KMediaIdentity>(std::move(raw));
}

std::string KMediaIdentity::stringIdentifier() const {
  // An identity that holds a handle gives an empty string here, the same as one holding empty
  // text.
  const auto* text = std::get_if<std::string>(&rawID_);
  return text ? *text : std::string();
}

const void* KMediaIdentity::handleIdentifier() const {
  const auto* handle = std::get_if<const void*>(&rawID_);
  return handle ? *handle : nullptr;
}

std::string KMediaIdentity::displayID() const {
  const auto* text = std::get_if<std::string>(&rawID_);
  // A handle has no readable form, so every such identity shows this same fixed text; it cannot be
  // used to tell them apart.
  return text ? *text : std::string("An Id");
}

std::string KMediaIdentity::description() const {
  std::string out;
  appendDescription(out);
  return out;
}

void KMediaIdentity::appendDescription(std::string& out) const {
  out += "<KMediaIdentity:";
  fnd::appendPointerText(out, this);
  out.push_back(' ');
  if (const auto* text = std::get_if<std::string>(&rawID_)) out += *text;
  else fnd::appendPointerText(out, handleIdentifier());
  out.push_back('>');
}

// Comparing the variants compares the kind held first and then the value, so text never equals a
// handle, and handles match by address. The hash covers the same variant and stays in step.
bool KMediaIdentity::isEqual(const fnd::Object& other) const {
  if (this == &other) return true;
  const auto* o = dynamic_cast<const KMediaIdentity*>(&other);
  return o && o->rawID_ == rawID_;
}

size_t KMediaIdentity::hash() const { return std::hash<RawID>{}(rawID_); }

// Keeps what comes before the first slash: "ann/phone" gives "ann". Without a slash the whole text
// is kept, and a leading slash gives an empty ID.
std::string messengerIDOfParty(std::string_view text) { return std::string(text.substr(0, text.find('/'))); }

// Two null pointers count as equal; a null and an identity do not.
bool identitiesEqual(const KMediaIdentityPtr& a, const KMediaIdentityPtr& b) {
  if (!a || !b) return !a && !b;
  return a->isEqual(*b);
}

}  // namespace calls
