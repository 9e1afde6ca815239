// KMediaVoicemailConfigurationLoader: the voicemail refresh, selecting an
// address (crumb, then the address and language), the automatic selection
// after a refresh, and its errors.
#include "calls/kmedia_account.h"
#include "calls/kmedia_configuration_loaders.h"
#include "calls/kmedia_locale.h"
#include "fnd/bundle.h"
#include "fnd/text.h"

namespace calls {

KMediaVoicemailConfigurationLoader::KMediaVoicemailConfigurationLoader()
    : KMediaVoiceWebLoader(kChangedNotification, kErrorNotification) {}

// Loaders must be owned by a shared pointer: the base class hands out weak_from_this() and calls
// shared_from_this(), which throws on an object without such an owner.
std::shared_ptr<KMediaVoicemailConfigurationLoader> KMediaVoicemailConfigurationLoader::create() {
  return std::make_shared<KMediaVoicemailConfigurationLoader>();
}

std::string KMediaVoicemailConfigurationLoader::urlRequestAddress() {
  return "http://" + voiceWebappServer() + "/go/voicelogs/api/xml";
}

std::string KMediaVoicemailConfigurationLoader::bestLanguageCode() {
  return bestVoicemailLanguageCode(KMediaLocale::current());
}

// The mark is set after the clearing, which resets it. It tells takeReply() that this reply may
// lead to an automatic selection.
void KMediaVoicemailConfigurationLoader::refreshSettingsFromServer() {
  clearPendingRequest();
  isFetch_ = true;
  startRequest(requestForUrl(urlRequestAddress()));
}

// The form for callers that take no error back: a refused address is posted as an error
// notification instead.
void KMediaVoicemailConfigurationLoader::setSelectedEmailAddressForLanguage(const std::string& email,
                                                                            std::optional<std::string> language) {
  fnd::ErrorPtr error;
  if (!setSelectedEmailAddressForLanguageError(email, std::move(language), &error) && error) reportError(error);
}

// True means that the change was started, not that the server accepted it; the outcome arrives
// later as a notification. A missing language is replaced by the best one for the current locale.
// On refusal `error` is filled if given, and a request already running is left alone.
bool KMediaVoicemailConfigurationLoader::setSelectedEmailAddressForLanguageError(const std::string& email,
                                                                                 std::optional<std::string> language,
                                                                                 fnd::ErrorPtr* error) {
  if (!language) language = bestLanguageCode();
  // Only the presence of an '@' is tested here; the server may still refuse the address with
  // result -2.
  if (!email.empty() && email.find('@') != std::string::npos) {
    setEmailAddressLanguage(email, *language);
    return true;
  }
  if (error) {
    *error = refusedInputError(1005, "Invalid Email",
                               "A valid email address was not provided, it was either too short or improperly "
                               "formatted");
  }
  return false;
}

// The same address serves both steps: first a GET for the crumb, then the POST whose body
// changeBodyWithCrumb() builds from the two values stored here.
void KMediaVoicemailConfigurationLoader::setEmailAddressLanguage(const std::string& email,
                                                                 const std::string& language) {
  startChange(requestForUrl(urlRequestAddress(), {}, true), urlRequestAddress(), [&] {
    nextEmail_ = email;
    nextLanguage_ = language;
  });
}

std::string KMediaVoicemailConfigurationLoader::changeBodyWithCrumb(const std::string& crumb) const {
  // Each value escaped as a form component: "a+b@x.com" keeps its "+".
  return "crumb=" + fnd::formEncode(crumb) + "&em=" + fnd::formEncode(nextEmail_) + "&pl=" +
         fnd::formEncode(nextLanguage_);
}

// Prefers an address whose local part is the login name, and otherwise takes the first in the
// list. An empty list gives `nullopt`, so nothing is selected.
std::optional<std::string> KMediaVoicemailConfigurationLoader::addressToSelect() const {
  if (emails_.empty()) return std::nullopt;
  std::string user;
  if (auto controller = mediaController()) user = controller->loginCredentials().get("username").toString();
  const std::string prefix = user + "@";
  std::optional<std::string> chosen;
  if (!user.empty()) {
    for (const fnd::Value& entry : emails_) {
      std::string email = entry[kEmailKey].toString();
      // The "@" in the prefix makes the whole local part count: for user "ann", "ann@x" matches
      // and "anna@x" does not. The loop runs on after a match, so the last matching address wins.
      if (email.rfind(prefix, 0) == 0) chosen = email;
    }
  }
  return chosen ? chosen : emails_.front()[kEmailKey].toString();
}

void KMediaVoicemailConfigurationLoader::takeReply(const KMediaVoiceWebReply& reply, bool wasRefresh) {
  // Keeps the loader alive past the notification below, whose observers may release it.
  auto self = shared_from_this();
  emails_.clear();
  bool anySelected = false;
  for (const KMediaVoicemailAddress& address : reply.emails) {
    emails_.push_back(fnd::Dict{{kEmailKey, address.email}, {kSelectedKey, address.selected}});
    anySelected = anySelected || address.selected;
  }
  fnd::Dict info;
  info.set(kEmailAddressesKey, emails_);
  info.set(kCrumbKey, reply.crumb.value_or(""));
  postChanged(std::move(info));
  // Only a refresh that shows no selected address leads to a selection. The change it starts
  // clears the refresh mark, so the reply to that change cannot start another.
  if (!wasRefresh || anySelected) return;
  if (std::optional<std::string> email = addressToSelect()) setSelectedEmailAddressForLanguage(*email, std::nullopt);
}

// Results -1 to -4 become codes 1001 to 1004, and other values become 1000. Code 1005 is not in
// this table: it belongs to the address check made before anything is sent.
fnd::ErrorPtr KMediaVoicemailConfigurationLoader::errorForResultCode(long result) {
  switch (result) {
    case -1:
      return fnd::Error::make(kKMediaErrorDomain, 1001, fnd::localized("Invalid Language"));
    case -2:
      return fnd::Error::make(kKMediaErrorDomain, 1002, fnd::localized("Invalid E-mail"));
    case -3:
      return fnd::Error::make(kKMediaErrorDomain, 1003, fnd::localized("Invalid Crumb"));
    case -4:
      return fnd::Error::make(kKMediaErrorDomain, 1004, fnd::localized("Invalid Cookie"));
    default:
      return fnd::Error::make(kKMediaErrorDomain, 1000, fnd::localized("Unknown error"));
  }
}

}  // namespace calls
