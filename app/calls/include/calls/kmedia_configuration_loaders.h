// The two clients of the voice web application that read and change the
// call-forwarding destination and the voicemail address. Each runs one HTTP
// exchange at a time on the main loop (a refresh GET, or a crumb GET followed
// by a form POST that carries the crumb), reads the XML reply and reports only
// through notifications on the default centre, with no sender:
//   "KM_CallForwardingChangedNotification" / "KM_VoicemailConfigChangedNotification"
//     user info: the values read (see each loader),
//   "KM_CallForwardingErrorNotification" / "KM_VoicemailConfigErrorNotification"
//     user info: {"error": fnd::Error of the media error domain}.
// A refused result reports its error and no values; a transport failure, a
// refused redirect and an unusable reply report code 0. A new exchange
// abandons the one in flight without a report. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "calls/kmedia_documents.h"
#include "fnd/error.h"
#include "fnd/http_connection.h"
#include "fnd/value.h"

namespace calls {

class KMediaCredentialsSource;

// What both loaders share: the requests, the connection, the reply and the
// reports. Not used on its own.
class KMediaVoiceWebLoader : public fnd::HttpConnectionDelegate,
                             public std::enable_shared_from_this<KMediaVoiceWebLoader> {
 public:
  ~KMediaVoiceWebLoader() override;
  KMediaVoiceWebLoader(const KMediaVoiceWebLoader&) = delete;
  KMediaVoiceWebLoader& operator=(const KMediaVoiceWebLoader&) = delete;

  // The source of the login cookies and the user name; held weakly.
  std::shared_ptr<KMediaCredentialsSource> mediaController() const { return mediaController_.lock(); }
  void setMediaController(std::weak_ptr<KMediaCredentialsSource> controller) {
    mediaController_ = std::move(controller);
  }
  // Whether an exchange is in flight.
  bool isLoading() const { return connection_ != nullptr; }

  // The host the requests go to: the "VoiceWebappServer" preference.
  static std::string voiceWebappServer();
  // The domain a redirect must stay inside: the host "korvi.example" looked up
  // in the "URLs" table. A host is inside when it equals the domain or ends
  // with "." and the domain.
  static std::string serviceDomain();
  static bool isHostInsideServiceDomain(const std::string& host, const std::string& domain);
  // Redirects followed in one exchange at most.
  static constexpr int kRedirectLimit = 5;

  // fnd::HttpConnectionDelegate
  void connectionDidReceiveResponse(fnd::HttpConnection& connection, const fnd::HttpResponse& response) override;
  void connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) override;
  void connectionDidFinishLoading(fnd::HttpConnection& connection) override;
  void connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) override;

 protected:
  KMediaVoiceWebLoader(const char* changedNotification, const char* errorNotification);

  // A request to the address with the login cookies; a POST carries the form body.
  fnd::HttpRequest requestForUrl(const std::string& url, const std::string& formBody = {}, bool post = false) const;
  // Abandons the exchange in flight and the waiting change.
  void clearPendingRequest();
  // Starts a request as the one in flight. Redirects are followed here, not
  // by the transfer, so that one leaving the service domain is never sent.
  void startRequest(fnd::HttpRequest request);
  // Starts a change: abandons what is pending, keeps `changeRequest` to be
  // sent with the crumb of the next reply, lets `rememberValues` store the
  // values the change sends, then asks `crumbUrl` for the crumb.
  void startChange(fnd::HttpRequest changeRequest, const std::string& crumbUrl,
                   const std::function<void()>& rememberValues);

  void reportError(const fnd::ErrorPtr& error);
  // Input refused before any request: the code, description and reason, localised.
  static fnd::ErrorPtr refusedInputError(long code, const char* description, const char* reason);
  // An error of the media error domain with code 0 and the reason.
  static fnd::ErrorPtr unusableReplyError(const std::string& reason, const fnd::ErrorPtr& underlying = nullptr);
  void postChanged(fnd::Dict userInfo);

  // The subclass's part: the error for a negative result, the body of the
  // waiting change with the crumb, and the values of a successful reply.
  virtual fnd::ErrorPtr errorForResult(long result) const = 0;
  virtual std::string changeBodyWithCrumb(const std::string& crumb) const = 0;
  virtual void takeReply(const KMediaVoiceWebReply& reply, bool wasRefresh) = 0;
  virtual void clearWaitingValues() {}
  // Whether the request in flight is a plain refresh.
  bool isFetch_ = false;

 private:
  void finishWithBytes(std::string bytes);
  // Follows or refuses a redirect reply; false when the reply is no redirect.
  bool handleRedirect();
  void sendRequest(fnd::HttpRequest request);

  std::weak_ptr<KMediaCredentialsSource> mediaController_;
  std::shared_ptr<fnd::HttpConnection> connection_;
  std::string contentData_;
  fnd::HttpRequest currentRequest_;
  long responseStatus_ = 0;
  std::string redirectLocation_;
  int redirectsFollowed_ = 0;
  std::optional<fnd::HttpRequest> nextURLRequest_;
  const char* changedNotification_;
  const char* errorNotification_;
};

class KMediaCallForwardingConfigurationLoader : public KMediaVoiceWebLoader {
 public:
  static constexpr const char* kChangedNotification = "KM_CallForwardingChangedNotification";
  static constexpr const char* kErrorNotification = "KM_CallForwardingErrorNotification";
  // Keys of the changed notification's user info.
  static constexpr const char* kFlagKey = "forwardIncomingCalls";     // bool: "cfwd" status 1
  static constexpr const char* kNumberKey = "callForwardingNumber";   // "destination", "" when none
  static constexpr const char* kCrumbKey = "crumb";                   // "" when none

  static std::shared_ptr<KMediaCallForwardingConfigurationLoader> create();

  // GET …/callforward/api.php.
  void refreshSettingsFromServer();
  void saveCallForwardingFlag(bool flag);
  // On: the number is normalised; a number that normalises to nothing with a
  // digit reports error 2005 before any request. Off: the number is ignored.
  void saveCallForwardingFlagWithNumber(bool flag, const std::string& number);
  // The same, handing a refusal back instead of reporting it.
  bool saveCallForwardingFlagWithNumberError(bool flag, const std::string& number, fnd::ErrorPtr* error);

  const std::string& callForwardingNumber() const { return callForwardingNumber_; }
  bool forwardIncomingCalls() const { return forwardIncomingCalls_; }

  // The error of a negative "result": -1 2001 … -6 2006, other negatives 2000.
  static fnd::ErrorPtr errorForResultCode(long result);

  // Public for make_shared only; use create().
  KMediaCallForwardingConfigurationLoader();

 protected:
  fnd::ErrorPtr errorForResult(long result) const override { return errorForResultCode(result); }
  std::string changeBodyWithCrumb(const std::string& crumb) const override;
  void takeReply(const KMediaVoiceWebReply& reply, bool wasRefresh) override;
  void clearWaitingValues() override { nextNumber_.reset(); }

 private:
  static std::string urlForAppString(const std::string& app);
  void setForwardingNumber(const std::string& normalizedNumber);
  void setForwardingOff();

  std::optional<std::string> nextNumber_;
  std::string callForwardingNumber_;
  bool forwardIncomingCalls_ = false;
};

class KMediaVoicemailConfigurationLoader : public KMediaVoiceWebLoader {
 public:
  static constexpr const char* kChangedNotification = "KM_VoicemailConfigChangedNotification";
  static constexpr const char* kErrorNotification = "KM_VoicemailConfigErrorNotification";
  // Keys of the changed notification's user info.
  static constexpr const char* kEmailAddressesKey = "emailAddresses";  // [{"email", "selected"}]
  static constexpr const char* kCrumbKey = "crumb";                    // "" when none
  static constexpr const char* kEmailKey = "email";
  static constexpr const char* kSelectedKey = "selected";

  static std::shared_ptr<KMediaVoicemailConfigurationLoader> create();

  // GET …/go/voicelogs/api/xml. When the list that comes back has no selected
  // address, the last one beginning with "<user name>@" (else the first) is
  // selected at once.
  void refreshSettingsFromServer();
  // No language: the process locale's code. An address that is empty or has
  // no "@" reports error 1005 before any request.
  void setSelectedEmailAddressForLanguage(const std::string& email, std::optional<std::string> language);
  bool setSelectedEmailAddressForLanguageError(const std::string& email, std::optional<std::string> language,
                                               fnd::ErrorPtr* error);

  // The addresses of the last successful reply.
  const fnd::Array& emailAddresses() const { return emails_; }

  // The error of a negative "result": -1 1001 … -4 1004, other negatives 1000.
  static fnd::ErrorPtr errorForResultCode(long result);
  static std::string bestLanguageCode();

  // Public for make_shared only; use create().
  KMediaVoicemailConfigurationLoader();

 protected:
  fnd::ErrorPtr errorForResult(long result) const override { return errorForResultCode(result); }
  std::string changeBodyWithCrumb(const std::string& crumb) const override;
  void takeReply(const KMediaVoiceWebReply& reply, bool wasRefresh) override;
  void clearWaitingValues() override {
    nextEmail_.clear();
    nextLanguage_.clear();
  }

 private:
  static std::string urlRequestAddress();
  void setEmailAddressLanguage(const std::string& email, const std::string& language);
  std::optional<std::string> addressToSelect() const;

  std::string nextEmail_;
  std::string nextLanguage_;
  fnd::Array emails_;
};

}  // namespace calls
