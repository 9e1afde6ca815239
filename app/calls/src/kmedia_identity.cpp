#include "calls/kmedia_identity.h"

#include <cstdio>
#include <functional>

namespace calls {

KMediaIdentityPtr KMediaIdentity::identityWithIdentifier(std::string_view identifier) {
  return std::make_shared<KMediaIdentity>(RawID(std::string(identifier)));
}

KMediaIdentityPtr KMediaIdentity::identityWithSessionHandle(const void* handle) {
  if (!handle) return nullptr;
  return std::make_shared<KMediaIdentity>(RawID(handle));
}

std::string KMediaIdentity::displayID() const {
  if (const auto* text = std::get_if<std::string>(&rawID_)) return *text;
  return "An Id";
}

std::string KMediaIdentity::textIdentifier() const {
  if (const auto* text = std::get_if<std::string>(&rawID_)) return *text;
  return {};
}

std::string KMediaIdentity::description() const {
  char head[64];
  std::snprintf(head, sizeof head, "<KMediaIdentity:%p ", static_cast<const void*>(this));
  std::string raw;
  if (const auto* text = std::get_if<std::string>(&rawID_)) {
    raw = *text;
  } else {
    char handle[32];
    std::snprintf(handle, sizeof handle, "%p", std::get<const void*>(rawID_));
    raw = handle;
  }
  return head + raw + ">";
}

bool KMediaIdentity::isEqual(const fnd::Object& other) const {
  if (this == &other) return true;
  const auto* identity = dynamic_cast<const KMediaIdentity*>(&other);
  return identity && identity->rawID_ == rawID_;
}

size_t KMediaIdentity::hash() const {
  if (const auto* text = std::get_if<std::string>(&rawID_)) return std::hash<std::string>{}(*text);
  return std::hash<const void*>{}(std::get<const void*>(rawID_));
}

}  // namespace calls
