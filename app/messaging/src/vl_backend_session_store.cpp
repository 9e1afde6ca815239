#include "messaging/vl_backend_session_store.h"

#include "messaging/km_service_errors.h"

namespace messaging {

VLPollFailureAction pollFailureActionFor(const std::string& errorDomain, long code) {
  if (errorDomain != kKMServiceErrorDomain) return VLPollFailureAction::ScheduleNextPoll;
  if (code == 28) return VLPollFailureAction::SignedOut;
  if (code == 4) return VLPollFailureAction::RefreshCookies;
  return VLPollFailureAction::ScheduleNextPoll;
}

void forgetExpiredSession(base::VLAppPreferences& preferences) {
  preferences.setKtCookies(std::nullopt);
  preferences.setKtCookiesExpirationDate(std::nullopt);
  preferences.setSessionInfo(std::nullopt);
  preferences.setMpopResourceId(std::nullopt);
  preferences.save();
}

void clearSignInState(base::VLAppPreferences& preferences) {
  preferences.setKtCookies(std::nullopt);
  preferences.setKtCookiesExpirationDate(std::nullopt);
  preferences.setStatusMessage(std::nullopt);
  preferences.setPresenceState(1);
}

void forgetLoggedOutSession(base::VLAppPreferences& preferences) {
  preferences.setSessionInfo(std::nullopt);
  preferences.setMpopResourceId(std::nullopt);
  preferences.save();
}

void pointSavedSessionAt(base::VLAppPreferences& preferences, const std::string& server) {
  if (auto info = preferences.sessionInfo()) {
    info->set("srv", fnd::Value(server));
    preferences.setSessionInfo(std::move(*info));
  }
  preferences.save();
}

void replaceSavedCrumb(base::VLAppPreferences& preferences, const std::string& crumb) {
  auto info = preferences.sessionInfo();
  if (!info) return;
  info->set("crumb", fnd::Value(crumb));
  preferences.setSessionInfo(std::move(*info));
}

}  // namespace messaging
