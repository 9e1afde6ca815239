// Identities of call parties and calls.
#include "calls/kmedia_identity.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

namespace calls {

std::shared_ptr<KMediaIdentity> KMediaIdentity::identityWithIdentifier(RawID raw) {
  return std::make_shared<KMediaIdentity>(std::move(raw));
}

std::string KMediaIdentity::stringIdentifier() const {
  const auto* text = std::get_if<std::string>(&rawID_);
  return text ? *text : std::string();
}

const void* KMediaIdentity::handleIdentifier() const {
  const auto* handle = std::get_if<const void*>(&rawID_);
  return handle ? *handle : nullptr;
}

std::string KMediaIdentity::displayID() const {
  const auto* text = std::get_if<std::string>(&rawID_);
  return text ? *text : std::string("An Id");
}

std::string KMediaIdentity::description() const {
  char head[64];
  std::snprintf(head, sizeof head, "<KMediaIdentity:%p ", static_cast<const void*>(this));
  char handle[32] = {};
  const auto* text = std::get_if<std::string>(&rawID_);
  if (!text) std::snprintf(handle, sizeof handle, "%p", handleIdentifier());
  const std::string_view raw = text ? std::string_view(*text) : std::string_view(handle);
  // Made in one piece: the session log asks for it on every call placed.
  std::string out;
  out.reserve(std::strlen(head) + raw.size() + 1);
  out.append(head).append(raw).push_back('>');
  return out;
}

bool KMediaIdentity::isEqual(const fnd::Object& other) const {
  if (this == &other) return true;
  const auto* o = dynamic_cast<const KMediaIdentity*>(&other);
  return o && o->rawID_ == rawID_;
}

size_t KMediaIdentity::hash() const { return std::hash<RawID>{}(rawID_); }

std::string messengerIDOfParty(std::string_view text) { return std::string(text.substr(0, text.find('/'))); }

bool identitiesEqual(const KMediaIdentityPtr& a, const KMediaIdentityPtr& b) {
  if (!a || !b) return !a && !b;
  return a->isEqual(*b);
}

}  // namespace calls
