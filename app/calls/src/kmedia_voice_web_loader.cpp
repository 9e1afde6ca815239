// What the forwarding and voicemail loaders share: requests with the login
// cookies, one connection at a time, the redirect rule, the reply read and
// the reports.
#include "calls/kmedia_configuration_loaders.h"

#include "base/app_preferences.h"
#include "base/session_logger.h"
#include "calls/kmedia_account.h"
#include "calls/kmedia_additions.h"
#include "fnd/bundle.h"
#include "fnd/notification.h"
#include "toolkit/xml.h"

namespace calls {

namespace {

// The built-in domain of the voice web application; the "URLs" table may
// name another (tests and local runs name 127.0.0.1).
constexpr const char* kKMediaVoiceServiceDomain = "korvi.example";

// The host of an absolute URL, lower-cased, without user, port or path.
std::string kmediaHostOfUrl(const std::string& url) {
  // Without "://" there is no host to find; the empty result is then turned down by
  // isHostInsideServiceDomain().
  size_t start = url.find("://");
  if (start == std::string::npos) return {};
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last '@' ends the user part, so an earlier '@' inside that part cannot be taken for the
  // start of the host.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    // A bracketed host keeps its brackets, because its own colons must not be read as the start of
    // a port. If the closing bracket is absent, `npos + 1` wraps to 0 and the host comes out
    // empty.
    host = authority.substr(0, authority.find(']') + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

// A Location against the address it answered: absolute, or a path on the
// same scheme and host.
std::string kmediaResolvedUrl(const std::string& location, const std::string& base) {
  if (location.find("://") != std::string::npos) return location;
  size_t scheme = base.find("://");
  if (scheme == std::string::npos) return location;
  size_t pathStart = base.find_first_of("/?#", scheme + 3);
  std::string origin = base.substr(0, pathStart);
  if (!location.empty() && location[0] == '/') return origin + location;
  size_t lastSlash = base.rfind('/', base.find_first_of("?#", scheme + 3));
  if (pathStart == std::string::npos || lastSlash < pathStart) return origin + "/" + location;
  return base.substr(0, lastSlash + 1) + location;
}

}  // namespace

KMediaVoiceWebLoader::KMediaVoiceWebLoader(const char* changedNotification, const char* errorNotification)
    : changedNotification_(changedNotification), errorNotification_(errorNotification) {}

// The connection is given only a weak pointer to its loader, so a running transfer does not keep
// the loader alive and has to be cancelled here.
KMediaVoiceWebLoader::~KMediaVoiceWebLoader() {
  if (connection_) connection_->cancel();
}

std::string KMediaVoiceWebLoader::voiceWebappServer() {
  return base::VLAppPreferences::sharedPreferences()->voiceWebappServer().value_or("");
}

std::string KMediaVoiceWebLoader::serviceDomain() {
  return fnd::Bundle::localized(kKMediaVoiceServiceDomain, "URLs", kKMediaVoiceServiceDomain);
}

// Expects both names in the same letter case. "a.korvi.example" has 15 characters against 13, ends
// in the domain and has a dot at index 1, so it is inside; ".korvi.example" with its empty label
// fails the size test.
bool KMediaVoiceWebLoader::isHostInsideServiceDomain(const std::string& host, const std::string& domain) {
  if (host.empty() || domain.empty()) return false;
  if (host == domain) return true;
  // Only whole labels count: "evilkorvi.example" is not inside "korvi.example".
  return host.size() > domain.size() + 1 && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// Without a controller the credentials are an empty dictionary, and the request goes out with no
// Cookie header. `formBody` is used only for a POST; a change request starts with an empty body
// that finishWithBytes() fills once the crumb is known.
fnd::HttpRequest KMediaVoiceWebLoader::requestForUrl(const std::string& url, const std::string& formBody,
                                                    bool post) const {
  fnd::HttpRequest request;
  request.url = url;
  auto controller = mediaController();
  configureKorviMediaCookiesFromDictionary(request, controller ? controller->loginCredentials() : fnd::Dict{});
  if (post) {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = formBody;
  }
  return request;
}

// Returns the loader to idle: the transfer, the bytes read, the waiting change with its values and
// the refresh mark all go together. Later callbacks of the dropped connection no longer match
// `connection_` and are ignored.
void KMediaVoiceWebLoader::clearPendingRequest() {
  if (connection_) connection_->cancel();
  connection_.reset();
  contentData_.clear();
  nextURLRequest_.reset();
  clearWaitingValues();
  isFetch_ = false;
}

// A change takes two requests: the first fetches a crumb, the second is `changeRequest` with that
// crumb in its body. `rememberValues` must run after the clearing, which would otherwise wipe the
// values it has just stored.
void KMediaVoiceWebLoader::startChange(fnd::HttpRequest changeRequest, const std::string& crumbUrl,
                                       const std::function<void()>& rememberValues) {
  clearPendingRequest();
  nextURLRequest_ = std::move(changeRequest);
  rememberValues();
  startRequest(requestForUrl(crumbUrl));
}

// Starts a new chain with a fresh redirect count. Redirect hops call sendRequest() directly, so
// their count carries on.
void KMediaVoiceWebLoader::startRequest(fnd::HttpRequest request) {
  redirectsFollowed_ = 0;
  sendRequest(std::move(request));
}

void KMediaVoiceWebLoader::sendRequest(fnd::HttpRequest request) {
  contentData_.clear();
  responseStatus_ = 0;
  redirectLocation_.clear();
  request.followRedirects = false;
  // Kept because handleRedirect() resolves a relative Location against this URL and copies the
  // request for the next hop.
  currentRequest_ = request;
  connection_ = fnd::HttpConnection::create(std::move(request), weak_from_this());
  connection_->start();
}

void KMediaVoiceWebLoader::reportError(const fnd::ErrorPtr& error) {
  fnd::NotificationCenter::defaultCenter().post(errorNotification_, nullptr, fnd::Dict{{"error", error}});
}

void KMediaVoiceWebLoader::postChanged(fnd::Dict userInfo) {
  fnd::NotificationCenter::defaultCenter().post(changedNotification_, nullptr, std::move(userInfo));
}

fnd::ErrorPtr KMediaVoiceWebLoader::refusedInputError(long code, const char* description, const char* reason) {
  fnd::Dict info;
  info.set(fnd::kLocalizedDescriptionKey, fnd::localized(description));
  info.set(toolkit::kLocalizedFailureReasonKey, fnd::localized(reason));
  return fnd::Error::make(kKMediaErrorDomain, code, std::move(info));
}

// For replies that gave no usable result, under code 0; `underlying` keeps the transport error
// when there is one.
fnd::ErrorPtr KMediaVoiceWebLoader::unusableReplyError(const std::string& reason, const fnd::ErrorPtr& underlying) {
  fnd::Dict info;
  info.set(toolkit::kLocalizedFailureReasonKey, reason);
  if (underlying) info.set(fnd::kUnderlyingErrorKey, underlying);
  return fnd::Error::make(kKMediaErrorDomain, 0, std::move(info));
}

void KMediaVoiceWebLoader::connectionDidReceiveResponse(fnd::HttpConnection& connection,
                                                        const fnd::HttpResponse& response) {
  // A connection that has been replaced may still report; its response is logged but must not
  // overwrite the state of the current one.
  if (&connection == connection_.get()) {
    responseStatus_ = response.status;
    redirectLocation_ = response.headers.get("Location").value_or("");
  }
  if (response.status == 0) {
    KM_SESSION_LOG(3, "received non-HTTP response for connection ", static_cast<const void*>(&connection));
  } else if (response.status != 200) {
    KM_SESSION_LOG(3, "HTTP response code ", response.status, " for connection ",
                   static_cast<const void*>(&connection));
  }
}

// Returns true when the response has been dealt with, either by a further request or by a refusal.
// A redirect status without a Location returns false, and the body is then read as an ordinary
// reply.
bool KMediaVoiceWebLoader::handleRedirect() {
  const long status = responseStatus_;
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  if (!redirect || redirectLocation_.empty()) return false;
  const std::string next = kmediaResolvedUrl(redirectLocation_, currentRequest_.url);
  // The hop carries the login cookies, so the host is checked before every one. The count is
  // compared before it is raised: exactly `kRedirectLimit` hops are followed and the next is
  // refused.
  if (!isHostInsideServiceDomain(kmediaHostOfUrl(next), serviceDomain()) || redirectsFollowed_ >= kRedirectLimit) {
    KM_SESSION_LOG(2, "refused a redirect to ", kmediaHostOfUrl(next));
    clearPendingRequest();
    reportError(unusableReplyError("redirect refused"));
    return true;
  }
  fnd::HttpRequest hop = currentRequest_;
  hop.url = next;
  // As a browser does: 301-303 repeat a POST as a GET without its body.
  if (status != 307 && status != 308 && hop.method == "POST") {
    hop.method = "GET";
    hop.body.clear();
    std::erase_if(hop.headers, [](const auto& field) { return field.first == "Content-Type"; });
  }
  ++redirectsFollowed_;
  sendRequest(std::move(hop));
  return true;
}

void KMediaVoiceWebLoader::connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) {
  if (&connection != connection_.get()) return;
  // A reply of exactly the limit is still accepted. The loader is cleared before the error is
  // posted, so a request that an observer starts in answer is not cancelled by the clearing.
  if (contentData_.size() + data.size() > kKMediaDocumentLimit) {
    auto self = shared_from_this();
    clearPendingRequest();
    reportError(unusableReplyError("reply too long"));
    return;
  }
  contentData_.append(data);
}

void KMediaVoiceWebLoader::connectionDidFinishLoading(fnd::HttpConnection& connection) {
  if (&connection != connection_.get()) return;
  // Observers may drop their last reference to the loader while a notification is posted; `self`
  // keeps it alive until this method ends.
  auto self = shared_from_this();
  connection_.reset();
  if (handleRedirect()) return;
  finishWithBytes(std::move(contentData_));
  contentData_.clear();
}

// Reads a complete reply in one of three roles: a refusal, the crumb for a waiting change, or
// settings to take. A status other than 200 that was not followed as a redirect also ends here,
// where the bytes alone decide.
void KMediaVoiceWebLoader::finishWithBytes(std::string bytes) {
  const bool wasRefresh = isFetch_;
  isFetch_ = false;
  std::string reason;
  std::optional<KMediaVoiceWebReply> reply = readVoiceWebReply(bytes, &reason);
  if (!reply) {
    KM_SESSION_LOG(2, reason);
    clearPendingRequest();
    reportError(unusableReplyError(reason));
    return;
  }
  if (reply->result < 0) {
    KM_SESSION_LOG(2, "response result error: ", reply->result);
    // A refused reply carries no settings to take, and a change waiting for
    // its crumb goes no further.
    clearPendingRequest();
    reportError(errorForResult(reply->result));
    return;
  }
  if (nextURLRequest_) {
    fnd::HttpRequest change = std::move(*nextURLRequest_);
    // Moving out of the optional leaves it engaged. Without the reset, the reply to the change
    // itself would be taken for another crumb reply.
    nextURLRequest_.reset();
    if (!reply->crumb || reply->crumb->empty()) {
      KM_SESSION_LOG(2, "no crumb in the reply; the change is not sent");
      clearPendingRequest();
      reportError(unusableReplyError("no crumb in the reply"));
      return;
    }
    // The body is built from the waiting values, so it has to come before they are cleared.
    change.body = changeBodyWithCrumb(*reply->crumb);
    clearWaitingValues();
    startRequest(std::move(change));
    return;
  }
  takeReply(*reply, wasRefresh);
}

void KMediaVoiceWebLoader::connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) {
  KM_SESSION_LOG(2, "connection ", static_cast<const void*>(&connection), " failed with error ",
                 error ? error->description() : std::string("(null)"));
  if (&connection != connection_.get()) return;
  auto self = shared_from_this();
  clearPendingRequest();
  reportError(unusableReplyError("connection failed", error));
}

}  // namespace calls
