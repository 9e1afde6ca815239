// Field readers shared by the notification parsers: texts, integers, the
// sequence number, identities and buddy presences of a notification map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "messaging/km_identity.h"
#include "messaging/km_presence.h"
#include "messaging/km_record_conversions.h"

namespace messaging::notification_fields {

inline std::string text(const fnd::Dict& n, std::string_view key) { return KMServiceTextValue(n.get(key)); }
inline long integer(const fnd::Dict& n, std::string_view key) { return static_cast<long>(n.get(key).toInteger()); }
inline bool has(const fnd::Dict& n, std::string_view key) { return n.contains(key); }

// The client asks for the number after the highest it has seen, and keeps
// that number in 32 bits: higher sequences cannot be followed.
inline constexpr int64_t kMaxSequence = int64_t{UINT32_MAX} - 1;

// A notification's "sequence". Without a number there is none; a number
// outside 0...kMaxSequence is refused (the notification cannot be used), never
// wrapped or saturated into range. A real in range counts by its whole part.
struct Sequence {
  std::optional<uint32_t> value;
  bool refused = false;
};
inline Sequence sequenceOf(const fnd::Dict& n) {
  const fnd::Value& s = n.get("sequence");
  if (auto i = s.asInteger()) {
    if (*i < 0 || *i > kMaxSequence) return {std::nullopt, true};
    return {static_cast<uint32_t>(*i), false};
  }
  if (!s.isReal()) return {};
  double d = *s.asReal();
  if (!(d >= 0 && d < static_cast<double>(kMaxSequence + 1))) return {std::nullopt, true};  // NaN too
  return {static_cast<uint32_t>(d), false};
}

// The identity of a uid and a network name; nothing for an empty uid.
inline KMIdentityPtr identityOf(const std::string& uid, const std::string& network) {
  if (uid.empty()) return nullptr;
  return KMIdentity::initWithUidCloudIdentifier(uid, network);
}

inline KMIdentityPtr ownIdentityOf(const std::string& uid) {
  return uid.empty() ? nullptr : KMIdentity::initWithUidCloud(uid, kKMCloudKorvi);
}

// A buddy's presence; a custom state (99) is read through "customDNDStatus",
// and only a custom state brings its text unless keepText says otherwise.
inline KMPresencePtr presenceOf(const fnd::Dict& n, bool alwaysKeepText) {
  int32_t state = static_cast<int32_t>(integer(n, "presenceState"));
  bool custom = state == kKMPresenceCustom;
  if (custom) {
    switch (integer(n, "customDNDStatus")) {
      case 2:
        state = kKMPresenceIdle;
        break;
      case 1:
        state = kKMPresenceBusy;
        break;
      case 0:
        state = kKMPresenceAvailable;
        break;
      default:
        break;
    }
  }
  return KMPresence::initWithStateMessage(state, custom || alwaysKeepText ? text(n, "presenceMessage") : "");
}

}  // namespace messaging::notification_fields
