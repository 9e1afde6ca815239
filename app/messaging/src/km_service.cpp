// KMService: creation and release, the guarded fields, the session map, the
// queue and the main-thread delegate calls, and the URL forms.
#include "messaging/km_service.h"

#include <cmath>
#include <cstdio>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/thread.h"
#include "messaging/config.h"
#include "messaging/km_record_conversions.h"
#include "base/foundation_additions.h"
#include "base/session_logger.h"

namespace messaging {

std::shared_ptr<KMService> KMService::initWithCookies(fnd::Dict cookies) {
  return std::make_shared<KMService>(Key(), std::move(cookies));
}

KMService::KMService(Key, fnd::Dict cookies) : queue_(std::make_unique<fnd::OperationQueue>("KMService", 1)) {
  auto settings = config();
  timeout_ = settings->requestTimeout > 0 ? settings->requestTimeout : 30.0;
  retryCount_ = settings->retryCount;
  cookies_ = std::move(cookies);
  cookiesString_ = "K=" + KMServiceTextValue(cookies_.get("K")) + "; T=" + KMServiceTextValue(cookies_.get("T"));
  // Learn the queue's thread now, so that release on that thread is recognised
  // whatever ran (or was cancelled) on it.
  queue_->add([this] { queueThread_ = std::this_thread::get_id(); });
  queue_->waitUntilAllDone();

  std::string banner = fnd::Bundle::info("CFBundleDisplayName").toString() + " - v" +
                       fnd::Bundle::info("CFBundleShortVersionString").toString() + " (" +
                       fnd::Bundle::info("CFBundleVersion").toString() + ")\n";
  base::KMSessionLogger::sharedLogger()->writeDataAndTruncate(banner);
}

KMService::~KMService() {
  if (queue_ && queueThread_.load() == std::this_thread::get_id()) {
    // Released by its own last operation: a queue cannot join its own thread,
    // so a short-lived thread does it once that operation has returned.
    std::thread([queue = std::move(queue_)]() mutable { queue.reset(); }).detach();
  }
}

// ---- fields ----

void KMService::setDelegate(std::weak_ptr<KMServiceDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<KMServiceDelegate> KMService::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

fnd::Dict KMService::cookies() const {
  std::lock_guard lock(mutex_);
  return cookies_;
}

void KMService::setCookies(fnd::Dict cookies) {
  std::lock_guard lock(mutex_);
  if (cookies == cookies_) return;
  cookies_ = std::move(cookies);
  cookiesString_ = "K=" + KMServiceTextValue(cookies_.get("K")) + "; T=" + KMServiceTextValue(cookies_.get("T"));
}

std::string KMService::cookiesString() const {
  std::lock_guard lock(mutex_);
  return cookiesString_;
}

std::string KMService::server() const {
  std::lock_guard lock(mutex_);
  return server_;
}

void KMService::setServer(std::string server) {
  std::lock_guard lock(mutex_);
  if (server == server_) return;
  server_ = std::move(server);
  baseUrl_ = "http://" + server_ + "/v1";
}

std::string KMService::baseUrl() const {
  std::lock_guard lock(mutex_);
  return baseUrl_;
}

std::string KMService::crumb() const {
  std::lock_guard lock(mutex_);
  return crumb_;
}

void KMService::setCrumb(std::string crumb) {
  std::lock_guard lock(mutex_);
  crumb_ = std::move(crumb);
}

std::string KMService::sessionId() const {
  std::lock_guard lock(mutex_);
  return sessionId_;
}

void KMService::setSessionId(std::string sessionId) {
  std::lock_guard lock(mutex_);
  sessionId_ = std::move(sessionId);
}

uint32_t KMService::sequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

void KMService::setSequence(uint32_t sequence) {
  std::lock_guard lock(mutex_);
  sequence_ = sequence;
}

uint32_t KMService::retryCount() const {
  std::lock_guard lock(mutex_);
  return retryCount_;
}

void KMService::setRetryCount(uint32_t count) {
  std::lock_guard lock(mutex_);
  retryCount_ = count;
}

double KMService::timeout() const {
  std::lock_guard lock(mutex_);
  return timeout_;
}

void KMService::setTimeout(double seconds) {
  if (!(seconds > 0) || !std::isfinite(seconds)) return;
  std::lock_guard lock(mutex_);
  timeout_ = seconds;
}

std::string KMService::userAgent() const {
  std::lock_guard lock(mutex_);
  return userAgent_;
}

void KMService::setUserAgent(std::string userAgent) {
  std::lock_guard lock(mutex_);
  userAgent_ = std::move(userAgent);
}

std::string KMService::relayServerIpAddress() const {
  std::lock_guard lock(mutex_);
  return relayServerIpAddress_;
}

void KMService::setRelayServerIpAddress(std::string address) {
  std::lock_guard lock(mutex_);
  relayServerIpAddress_ = std::move(address);
}

std::optional<fnd::Dict> KMService::sessionInfo() const {
  std::lock_guard lock(mutex_);
  if (sessionId_.empty() || crumb_.empty()) return std::nullopt;
  fnd::Dict info;
  info.set("srv", server_);
  info.set("sid", sessionId_);
  info.set("seq", static_cast<int64_t>(sequence_));
  info.set("crumb", crumb_);
  return info;
}

void KMService::setSessionInfo(const fnd::Dict& info) {
  setServer(KMServiceTextValue(info.get("srv")));
  std::lock_guard lock(mutex_);
  sessionId_ = KMServiceTextValue(info.get("sid"));
  sequence_ = static_cast<uint32_t>(info.get("seq").toInteger());
  crumb_ = KMServiceTextValue(info.get("crumb"));
}

// ---- queue and delegate ----

std::shared_ptr<fnd::Operation> KMService::makeOperation(std::function<void(KMService&)> body) {
  auto self = std::static_pointer_cast<KMService>(shared_from_this());
  return std::make_shared<fnd::BlockOperation>([self = std::move(self), body = std::move(body)]() mutable {
    std::shared_ptr<KMService> client = std::move(self);
    body(*client);
    client.reset();  // may release the client, here on the queue's thread
  });
}

void KMService::enqueue(std::function<void(KMService&)> body, int priority) {
  auto operation = makeOperation(std::move(body));
  operation->setPriority(priority);
  queue_->add(std::move(operation));
}

void KMService::tell(KMServiceCallback which, const std::function<void(KMServiceDelegate&)>& call) {
  std::weak_ptr<KMServiceDelegate> weak;
  {
    std::lock_guard lock(mutex_);
    weak = delegate_;
  }
  {
    auto delegate = weak.lock();
    if (!delegate || !delegate->respondsToCallback(which)) return;
  }
  fnd::MainThread::call([&] {
    if (auto delegate = weak.lock()) call(*delegate);
  });
}

// ---- URL forms ----

std::string KMService::randText(Rand rand) {
  auto seconds = static_cast<uint32_t>(static_cast<int64_t>(fnd::Clock::secondsSince1970()));
  return std::to_string(seconds) + (rand == Rand::WithL ? "l" : "");
}

std::string KMService::encodeQuery(std::string_view value) {
  return base::stringByURLEncodingAsStringParameter(value);
}

std::string KMService::encodePathSegment(std::string_view segment) {
  // Letters, digits, "-._~" and "@" stay as they are, so ordinary ids are sent
  // unchanged; a blank, "+", "/", "?", "#" or "%" could not stand in a path
  // segment without changing what it names.
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '@') {
      out.push_back(static_cast<char>(c));
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

std::string KMService::identityPath(const KMIdentity& identity) {
  return encodePathSegment(identity.cloudIdentifier().value_or("")) + "/" + encodePathSegment(identity.uid());
}

std::string KMService::resourceUrl(std::string_view path, std::string_view lead, std::string_view tail,
                                   Rand rand) const {
  std::string base, crumb, sessionId;
  {
    std::lock_guard lock(mutex_);
    base = baseUrl_;
    crumb = crumb_;
    sessionId = sessionId_;
  }
  std::string url = base;
  url.append(path).append("?").append(lead);
  url += "c=" + encodeQuery(crumb) + "&sid=" + encodeQuery(sessionId);
  url.append(tail);
  url += "&.rand=" + randText(rand);
  return url;
}

long KMService::endpointStateForMpopState(const fnd::Value& state) { return state.toInteger() != 0 ? 1 : 0; }

std::optional<std::string> KMService::ipAddressForHost(const std::string& host) { return fnd::resolveIPv4(host); }

}  // namespace messaging
