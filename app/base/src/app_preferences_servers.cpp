// Preferences: server environments, custom servers and the configured server
// addresses.
#include "base/app_preferences.h"

#include "fnd/bundle.h"
#include "fnd/user_defaults.h"
#include "base/preference_keys.h"
#include "base/server_hosts.h"

namespace base {

long VLAppPreferences::serverEnvironment() const {
  return static_cast<long>(defaults().integer(prefs::kServerEnvironment));
}

// Written out at once instead of waiting for save(). initialServerEnvironment_ keeps the value
// from construction.
void VLAppPreferences::setServerEnvironment(long environment) {
  defaults().set(prefs::kServerEnvironment, environment);
  defaults().synchronize();
}

// The environment is not stored itself but derived from the SIP domain by exact, case-sensitive
// comparison. An absent domain counts as production, and a domain matching none of the three
// constants gives 3, meaning custom.
long VLAppPreferences::sipServerEnvironment() const {
  auto domain = textFor(prefs::kCsUserSipDomain);
  if (!domain || *domain == hosts::kSipDomainProduction) return 0;
  if (*domain == hosts::kSipDomainTestB) return 2;
  if (*domain == hosts::kSipDomainTestA) return 1;
  return 3;
}

// Passing 3, the value read for a custom domain, changes nothing, so writing back what
// sipServerEnvironment() returned keeps that domain.
void VLAppPreferences::setSipServerEnvironment(long environment) {
  switch (environment) {
    case 0: setText(prefs::kCsUserSipDomain, hosts::kSipDomainProduction); break;
    case 1: setText(prefs::kCsUserSipDomain, hosts::kSipDomainTestA); break;
    case 2: setText(prefs::kCsUserSipDomain, hosts::kSipDomainTestB); break;
    default: break;  // a custom domain stays as it is
  }
  defaults().synchronize();
}

// Shares its key with the environment: after setSipServerEnvironment(1) this returns the first
// test domain, and setting that same domain here makes the environment read as 1.
std::optional<std::string> VLAppPreferences::customSipServer() const { return textFor(prefs::kCsUserSipDomain); }

void VLAppPreferences::setCustomSipServer(std::optional<std::string> domain) {
  setText(prefs::kCsUserSipDomain, domain);
  defaults().synchronize();
}

// Works like the SIP environment, but with a single test host, so a custom host is 2 here and not
// 3.
long VLAppPreferences::callLogServerEnvironment() const {
  auto host = textFor(prefs::kCallLogServer);
  if (!host || *host == hosts::kCallLogProduction) return 0;
  if (*host == hosts::kCallLogTest) return 1;
  return 2;
}

void VLAppPreferences::setCallLogServerEnvironment(long environment) {
  switch (environment) {
    case 0: setText(prefs::kCallLogServer, hosts::kCallLogProduction); break;
    case 1: setText(prefs::kCallLogServer, hosts::kCallLogTest); break;
    // 2 and other values leave the stored host as it is.
    default: break;
  }
  defaults().synchronize();
}

std::optional<std::string> VLAppPreferences::customCallLogServer() const { return textFor(prefs::kCallLogServer); }

void VLAppPreferences::setCustomCallLogServer(std::optional<std::string> host) {
  setText(prefs::kCallLogServer, host);
  defaults().synchronize();
}

long VLAppPreferences::loginServerEnvironment() const {
  auto host = textFor(prefs::kLoginServerEnvironment);
  if (!host || *host == hosts::kLoginProduction) return 0;
  if (*host == hosts::kLoginQa) return 1;
  if (*host == hosts::kLoginAlpha) return 2;
  return 3;  // the bvt host and any other
}

void VLAppPreferences::setLoginServerEnvironment(long environment) {
  // Production is the starting choice, so values outside 1 to 3 select it. Unlike the SIP and
  // call-log setters, no value leaves the stored host alone: passing 3 writes the bvt host even if
  // another custom host had read as 3.
  const char* host = hosts::kLoginProduction;
  if (environment == 1) host = hosts::kLoginQa;
  if (environment == 2) host = hosts::kLoginAlpha;
  if (environment == 3) host = hosts::kLoginBvt;
  setText(prefs::kLoginServerEnvironment, host);
  defaults().synchronize();
}

// With nothing stored, the answer comes from the built-in host that the constructor registers.
std::optional<std::string> VLAppPreferences::voiceWebappServer() const {
  return textFor(prefs::kVoiceWebappServer);
}

void VLAppPreferences::setVoiceWebappServer(std::optional<std::string> host) {
  setText(prefs::kVoiceWebappServer, host);
  defaults().synchronize();
}

std::string VLAppPreferences::messengerServerAddress() const {
  // The host constant is the key of the lookup, so changing it also means changing the key of any
  // entry in the table that redirects it.
  return fnd::Bundle::localized(hosts::kMessengerServer, "URLs", "");
}

std::string VLAppPreferences::displayImageServerAddress() const {
  return fnd::Bundle::localized(hosts::kDisplayImageServer, "URLs", "");
}

std::string VLAppPreferences::contentServerAddress() const {
  // The table name is spelled "URLS" here, unlike the two lookups above, so keep the spelling when
  // changing this call.
  return fnd::Bundle::localized(hosts::kContentServer, "URLS", "");
}

}  // namespace base
