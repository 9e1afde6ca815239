// The messenger backend's sign-in choice and login parameters, as plain
// functions of the stored state so that each rule can be checked alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fnd/value.h"

namespace messaging {

// What signIn does with the stored state.
enum class VLSignInPath {
  Resume,        // cookies good for more than 12 days, resource id, session info
  LogIn,         // the same without session info
  Authenticate,  // a token login first
};

struct VLStoredSignInState {
  bool hasCookies = false;
  std::optional<fnd::Date> cookiesExpirationDate;
  bool hasResourceId = false;
  bool hasSessionInfo = false;
};

inline constexpr double kVLCookieResumeMargin = 1'036'800;  // 12 days, seconds
inline constexpr double kVLCookieAgeMinimum = 864'000;      // 10 days, seconds

VLSignInPath signInPathFor(const VLStoredSignInState& state, fnd::Date now);

// Capabilities announced at login: the fixed set 0x843E, plus voice (0x10000),
// video (0x400000) and the video device (0x1000000) for device feature bits
// 0, 1 and 2.
inline constexpr uint32_t kVLLoginBaseCapabilities = 0x843E;
inline constexpr uint32_t kVLLoginContactInfoFlags = 6;
uint32_t loginCapabilitiesForDeviceFeatures(uint64_t deviceFeatures);

// The presence sent with the login: -1 (invisible) only when the saved own
// availability is 6, otherwise none.
std::optional<int32_t> loginPresenceStateFor(long presenceState);

// The alert for a failed login: title and message (the message's "%@" filled
// with the application's display name).
struct VLSignInAlert {
  std::string title;
  std::string message;
};
VLSignInAlert loginFailureAlertFor(const std::string& errorDomain, long code, const std::string& displayName);

}  // namespace messaging
