// What the messenger backend keeps of a sign-in in the per-user preferences,
// and how each ending of a session changes it. Every function that ends a
// step saves the preferences.
#pragma once

#include <string>

#include "base/app_preferences.h"

namespace messaging {

// How the poll loop goes on after a failed notification request.
enum class VLPollFailureAction {
  ScheduleNextPoll,  // a transport failure or any other service code
  SignedOut,         // code 28: the session expired on the service
  RefreshCookies,    // code 4: the login cookies are no longer accepted
};
VLPollFailureAction pollFailureActionFor(const std::string& errorDomain, long code);

// Code 28: cookies, expiry, saved session and resource id are forgotten.
void forgetExpiredSession(base::VLAppPreferences& preferences);

// Every sign-out: cookies, expiry and status message cleared, the own
// availability back to 1 (available). The saved session stays until the
// logout reply.
void clearSignInState(base::VLAppPreferences& preferences);

// The logout reply: the saved session and resource id are forgotten.
void forgetLoggedOutSession(base::VLAppPreferences& preferences);

// A failed logout keeps the saved session but points it ("srv") at the given
// messenger server, so the next resume goes there.
void pointSavedSessionAt(base::VLAppPreferences& preferences, const std::string& server);

// A new crumb replaces the one in the saved session; nothing is stored when
// no session is saved.
void replaceSavedCrumb(base::VLAppPreferences& preferences, const std::string& crumb);

}  // namespace messaging
