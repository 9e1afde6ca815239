#include "messaging/vl_backend_sign_in.h"

#include "messaging/km_service_errors.h"

namespace messaging {

VLSignInPath signInPathFor(const VLStoredSignInState& state, fnd::Date now) {
  bool fresh = state.hasCookies && state.cookiesExpirationDate &&
               state.cookiesExpirationDate->secondsSince2001 > now.secondsSince2001 + kVLCookieResumeMargin;
  if (!fresh || !state.hasResourceId) return VLSignInPath::Authenticate;
  return state.hasSessionInfo ? VLSignInPath::Resume : VLSignInPath::LogIn;
}

uint32_t loginCapabilitiesForDeviceFeatures(uint64_t deviceFeatures) {
  uint32_t capabilities = kVLLoginBaseCapabilities;
  if (deviceFeatures & 1) capabilities |= 0x10000;
  if (deviceFeatures & 2) capabilities |= 0x400000;
  if (deviceFeatures & 4) capabilities |= 0x1000000;
  return capabilities;
}

std::optional<int32_t> loginPresenceStateFor(long presenceState) {
  if (presenceState == 6) return -1;
  return std::nullopt;
}

VLSignInAlert loginFailureAlertFor(const std::string& errorDomain, long code, const std::string& displayName) {
  if (errorDomain == kKMServiceErrorDomain && code == -1004) {
    std::string message = "This version of %@ is no longer supported. Please update to the current release.";
    message.replace(message.find("%@"), 2, displayName);
    return {"Version Expired", message};
  }
  if (errorDomain == kKMServiceErrorDomain && code == 53) {
    return {"Session Limit Exceeded",
            "You cannot login from this device as you have too many active sessions. Please sign-out from other "
            "devices/computers and try again"};
  }
  return {"Sign-In Problem", "Unable to login right now, please try again later."};
}

}  // namespace messaging
