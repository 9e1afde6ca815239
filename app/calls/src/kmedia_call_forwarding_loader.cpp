// KMediaCallForwardingConfigurationLoader: the forwarding refresh, switching
// forwarding on (crumb, then the number) and off (crumb only), and its errors.
#include "calls/kmedia_account.h"
#include "calls/kmedia_configuration_loaders.h"
#include "fnd/bundle.h"
#include "fnd/text.h"
#include "messaging/km_phone_number_helpers.h"

namespace calls {

namespace {

// The English text is handed over as the fallback for the lookup, so a key such as "Cannot use DID
// number STRING ID" is only a lookup name and must match the string table exactly.
fnd::ErrorPtr kmediaForwardingError(long code, const char* key, const char* english) {
  return fnd::Error::make(kKMediaErrorDomain, code, fnd::Bundle::localized(key, "Localizable", english));
}

}  // namespace

// KMediaAccount observes these same two names, which is how this loader's results and errors reach
// it.
KMediaCallForwardingConfigurationLoader::KMediaCallForwardingConfigurationLoader()
    : KMediaVoiceWebLoader(kChangedNotification, kErrorNotification) {}

std::shared_ptr<KMediaCallForwardingConfigurationLoader> KMediaCallForwardingConfigurationLoader::create() {
  return std::make_shared<KMediaCallForwardingConfigurationLoader>();
}

// The argument is appended as it stands and may carry a query, as in "api.php?_method=set", so it
// must already be escaped.
std::string KMediaCallForwardingConfigurationLoader::urlForAppString(const std::string& app) {
  return "http://" + voiceWebappServer() + "/callforward/" + app;
}

// The pending request is cleared first, so a refresh takes the place of an exchange still under
// way, a save included.
void KMediaCallForwardingConfigurationLoader::refreshSettingsFromServer() {
  clearPendingRequest();
  startRequest(requestForUrl(urlForAppString("api.php")));
}

// Passes an empty number, which is fine for switching off; with true it ends in the invalid number
// error, since an empty number has no digit.
void KMediaCallForwardingConfigurationLoader::saveCallForwardingFlag(bool flag) {
  saveCallForwardingFlagWithNumber(flag, {});
}

void KMediaCallForwardingConfigurationLoader::saveCallForwardingFlagWithNumber(bool flag, const std::string& number) {
  fnd::ErrorPtr error;
  if (!saveCallForwardingFlagWithNumberError(flag, number, &error) && error) reportError(error);
}

// True means that a change was started, not that the server accepted it; server failures are
// reported later. Switching off ignores the number, and switching on without a usable digit
// returns false and starts nothing.
bool KMediaCallForwardingConfigurationLoader::saveCallForwardingFlagWithNumberError(bool flag,
                                                                                    const std::string& number,
                                                                                    fnd::ErrorPtr* error) {
  if (!flag) {
    setForwardingOff();
    return true;
  }
  auto normalized = messaging::KMPhoneNumberHelpers::normalizePhoneNumber(number);
  // A lone "+" normalises to itself: no number either.
  const bool hasDigit = normalized && normalized->normalizedNumber.find_first_of("0123456789") != std::string::npos;
  if (hasDigit) {
    setForwardingNumber(normalized->normalizedNumber);
    return true;
  }
  // The error pointer is optional: a caller that passes null learns of the refusal from the return
  // value alone.
  if (error) {
    *error = refusedInputError(2005, "Invalid Number",
                               "A valid phone number was not provided, it was either too short or contained invalid "
                               "characters");
  }
  return false;
}

// The change is sent with a crumb, so startChange() gets two requests: the change itself and the
// one that fetches the crumb. The lambda captures the number by reference and therefore has to run
// before this call returns.
void KMediaCallForwardingConfigurationLoader::setForwardingNumber(const std::string& normalizedNumber) {
  startChange(requestForUrl(urlForAppString("api.php?_method=set"), {}, true), urlForAppString("justcrumb.php"),
              [&] { nextNumber_ = normalizedNumber; });
}

void KMediaCallForwardingConfigurationLoader::setForwardingOff() {
  // Clearing the number is what makes changeBodyWithCrumb() leave out "dest"; a number kept from
  // an earlier change would otherwise be sent along.
  startChange(requestForUrl(urlForAppString("api.php?_method=off"), {}, true), urlForAppString("justcrumb.php"),
              [&] { nextNumber_.reset(); });
}

std::string KMediaCallForwardingConfigurationLoader::changeBodyWithCrumb(const std::string& crumb) const {
  // Each value escaped as a form component, so "&", "=" and "+" arrive as sent.
  std::string body = "crumb=" + fnd::formEncode(crumb);
  // With crumb "a+b" and number "+14085551212" the body is "crumb=a%2Bb&dest=%2B14085551212"; when
  // switching off it is just "crumb=a%2Bb".
  if (nextNumber_) body += "&dest=" + fnd::formEncode(*nextNumber_);
  return body;
}

// The stored values come from the reply, not from what was asked for. Only status 1 counts as on,
// and a missing destination or crumb becomes an empty string. The posted dictionary is what
// KMediaAccount passes to setCallForwardingInfo().
void KMediaCallForwardingConfigurationLoader::takeReply(const KMediaVoiceWebReply& reply, bool) {
  forwardIncomingCalls_ = reply.forwardingStatus == 1;
  callForwardingNumber_ = reply.destination.value_or("");
  fnd::Dict info;
  info.set(kFlagKey, forwardIncomingCalls_);
  info.set(kNumberKey, callForwardingNumber_);
  info.set(kCrumbKey, reply.crumb.value_or(""));
  postChanged(std::move(info));
}

// Results -1 to -6 become codes 2001 to 2006, that is 2000 minus the result, so -4 gives 2004.
// Everything else gives 2000, even 0, so call this for failures only. Several cases share one text
// and differ only in their code.
fnd::ErrorPtr KMediaCallForwardingConfigurationLoader::errorForResultCode(long result) {
  static constexpr const char* kTryLater = "Cannot setup call forwarding at this time. Please, try again later.";
  switch (result) {
    case -1:
      return kmediaForwardingError(2001, kTryLater, kTryLater);
    case -2:
      return kmediaForwardingError(2002, kTryLater, kTryLater);
    case -3:
      return kmediaForwardingError(2003, "Account Flagged STRING ID",
                                   "Call forwarding requires a funded 'Callvane' account.");
    case -4:
      return kmediaForwardingError(2004, "Call forwarding No Balance Error STRING ID",
                                   "Cannot setup call forwarding at this time. Please check if you have sufficient "
                                   "balance in your Korvi! Callvane account.");
    case -5:
      return kmediaForwardingError(2005, "Invalid call forwarding number STRING ID",
                                   "Invalid number. Phone numbers should begin with '+' then followed by country "
                                   "code and then the number. Examples - 14085551212 or +91 98 222 49494.");
    case -6:
      return kmediaForwardingError(2006, "Cannot use DID number STRING ID",
                                   "You cannot forward calls to your Korvi! Zevavorad Ringvane number.");
    default:
      return kmediaForwardingError(2000, kTryLater, kTryLater);
  }
}

}  // namespace calls
