// KMService: creation and release, the guarded fields, the session map, the
// queue and the main-thread delegate calls, and the URL forms.
#include "messaging/km_service.h"
#include "text_helpers.h"

#include <cmath>
#include <tuple>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/text.h"
#include "fnd/thread.h"
#include "messaging/config.h"
#include "messaging/km_record_conversions.h"
#include "base/foundation_additions.h"
#include "base/session_logger.h"

namespace messaging {

// Clients must be owned by a shared_ptr, because makeOperation calls shared_from_this().
std::shared_ptr<KMService> KMService::initWithCookies(fnd::Dict cookies) {
  return std::make_shared<KMService>(Key(), std::move(cookies));
}

KMService::KMService(Key, fnd::Dict cookies) : queue_(std::make_unique<fnd::OperationQueue>("KMService", 1)) {
  auto settings = config();
  fields_.with([&](Fields& f) {
    // A configured timeout of zero or less is replaced by the default, in line with setTimeout,
    // which refuses such values.
    f.timeout = settings->requestTimeout > 0 ? settings->requestTimeout : kDefaultRequestTimeout;
    f.retryCount = settings->retryCount;
    // The string must be built before the next line moves the dictionary away.
    f.cookiesString = cookiesStringFor(cookies);
    f.cookies = std::move(cookies);
  });
  std::string banner = fnd::Bundle::info("CFBundleDisplayName").toString() + " - v" +
                       fnd::Bundle::info("CFBundleShortVersionString").toString() + " (" +
                       fnd::Bundle::info("CFBundleVersion").toString() + ")\n";
  base::KMSessionLogger::sharedLogger()->writeDataAndTruncate(banner);
}

// The queue ends cleanly on any thread, its own last operation's included.
KMService::~KMService() {
  // Stops the timers still held in the map when the client goes away.
  for (auto& entry : fileTransferInitTimers_) entry.second->invalidate();
}

// ---- fields ----

void KMService::setDelegate(std::weak_ptr<KMServiceDelegate> delegate) {
  fields_.set(&Fields::delegate, std::move(delegate));
}
// The delegate is held weakly, so this gives null once its owner has released it.
std::shared_ptr<KMServiceDelegate> KMService::delegate() const { return fields_.get(&Fields::delegate).lock(); }
fnd::Dict KMService::cookies() const { return fields_.get(&Fields::cookies); }
std::string KMService::cookiesString() const { return fields_.get(&Fields::cookiesString); }
std::string KMService::server() const { return fields_.get(&Fields::server); }
std::string KMService::baseUrl() const { return fields_.get(&Fields::baseUrl); }
std::string KMService::crumb() const { return fields_.get(&Fields::crumb); }
void KMService::setCrumb(std::string crumb) { fields_.set(&Fields::crumb, std::move(crumb)); }
std::string KMService::sessionId() const { return fields_.get(&Fields::sessionId); }
void KMService::setSessionId(std::string sessionId) { fields_.set(&Fields::sessionId, std::move(sessionId)); }
uint32_t KMService::sequence() const { return fields_.get(&Fields::sequence); }
void KMService::setSequence(uint32_t sequence) { fields_.set(&Fields::sequence, sequence); }
uint32_t KMService::retryCount() const { return fields_.get(&Fields::retryCount); }
void KMService::setRetryCount(uint32_t count) { fields_.set(&Fields::retryCount, count); }
double KMService::timeout() const { return fields_.get(&Fields::timeout); }
std::string KMService::userAgent() const { return fields_.get(&Fields::userAgent); }
void KMService::setUserAgent(std::string userAgent) { fields_.set(&Fields::userAgent, std::move(userAgent)); }
std::string KMService::relayServerIpAddress() const { return fields_.get(&Fields::relayServerIpAddress); }
void KMService::setRelayServerIpAddress(std::string address) {
  fields_.set(&Fields::relayServerIpAddress, std::move(address));
}

// The dictionary and the string made from it change within one with() call, so a reader does not
// see one without the other. Equal cookies return early and spare the rebuild.
void KMService::setCookies(fnd::Dict cookies) {
  fields_.with([&](Fields& f) {
    if (cookies == f.cookies) return;
    f.cookies = std::move(cookies);
    f.cookiesString = cookiesStringFor(f.cookies);
  });
}

// baseUrl is derived from the server, so the server must be changed through here and not by
// setting the field alone. An unchanged server leaves both as they are.
void KMService::setServer(std::string server) {
  fields_.with([&](Fields& f) {
    if (server == f.server) return;
    f.server = std::move(server);
    f.baseUrl = "http://" + f.server + "/v1";
  });
}

void KMService::setTimeout(double seconds) {
  // Zero, negative, infinite and NaN values are ignored and the former timeout stays; NaN already
  // fails the first comparison.
  if (seconds > 0 && std::isfinite(seconds)) fields_.set(&Fields::timeout, seconds);
}

// There is no session to save until both the session id and the crumb are set. All four values are
// read in one with() call, and the keys match those setSessionInfo reads.
std::optional<fnd::Dict> KMService::sessionInfo() const {
  return fields_.with([](const Fields& f) -> std::optional<fnd::Dict> {
    if (f.sessionId.empty() || f.crumb.empty()) return std::nullopt;
    fnd::Dict info;
    info.set("srv", f.server);
    info.set("sid", f.sessionId);
    info.set("seq", static_cast<int64_t>(f.sequence));
    info.set("crumb", f.crumb);
    return info;
  });
}

void KMService::setSessionInfo(const fnd::Dict& info) {
  // Goes through setServer so that baseUrl follows the restored server.
  setServer(KMServiceTextValue(info.get("srv")));
  fields_.with([&](Fields& f) {
    f.sessionId = KMServiceTextValue(info.get("sid"));
    f.sequence = static_cast<uint32_t>(info.get("seq").toInteger());
    f.crumb = KMServiceTextValue(info.get("crumb"));
  });
}

// ---- queue and delegate ----

std::shared_ptr<fnd::Operation> KMService::makeOperation(std::function<void(KMService&)> body) {
  // The operation holds a strong reference, so the client lives at least until its queued work has
  // run.
  auto self = std::static_pointer_cast<KMService>(shared_from_this());
  return std::make_shared<fnd::BlockOperation>([self = std::move(self), body = std::move(body)]() mutable {
    // Moved out of the closure, so that an operation object kept after its run no longer holds the
    // client. For the same reason the body can run only once.
    std::shared_ptr<KMService> client = std::move(self);
    body(*client);
    client.reset();  // may release the client, here on the queue's thread
  });
}

void KMService::enqueue(std::function<void(KMService&)> body, int priority) {
  auto operation = makeOperation(std::move(body));
  // The priority is set before the queue receives the operation, so that it can count from the
  // start.
  operation->setPriority(priority);
  queue_->add(std::move(operation));
}

// Reports an event to the delegate on the main thread. Does nothing when the delegate is gone or
// does not handle this callback.
void KMService::tell(KMServiceCallback which, const std::function<void(KMServiceDelegate&)>& call) {
  std::weak_ptr<KMServiceDelegate> weak = fields_.get(&Fields::delegate);
  {
    // The block ends this strong reference before the main-thread call, so the calling thread does
    // not keep the delegate alive while that call is pending.
    auto delegate = weak.lock();
    if (!delegate || !delegate->respondsToCallback(which)) return;
  }
  // The lambda captures local names by reference, so it relies on having run by the time this call
  // returns.
  fnd::MainThread::call([&] {
    // Locked again, as the delegate may have been released since the check above.
    if (auto delegate = weak.lock()) call(*delegate);
  });
}

// ---- URL forms ----

std::string KMService::randText(Rand rand) {
  // Whole seconds since 1970, with an "l" added for Rand::WithL: 1700000000 gives "1700000000l".
  auto seconds = static_cast<uint32_t>(static_cast<int64_t>(fnd::Clock::secondsSince1970()));
  return std::to_string(seconds) + (rand == Rand::WithL ? "l" : "");
}

std::string KMService::encodeQuery(std::string_view value) { return base::stringByURLEncodingAsStringParameter(value); }

std::string KMService::encodePathSegment(std::string_view segment) {
  // Ordinary ids (letters, digits, "-._~" and "@") are sent unchanged; a blank,
  // "+", "/", "?", "#" or "%" is escaped, as it would change what the segment names.
  return fnd::percentEncodePathSegment(segment);
}

std::string KMService::identityPath(const KMIdentity& identity) {
  // An identity without a cloud identifier gives an empty first segment, so the path then starts
  // with "/".
  return encodePathSegment(identity.cloudIdentifier().value_or("")) + "/" + encodePathSegment(identity.uid());
}

// The query is built in the order lead, crumb, session id, tail, time value. A lead that is not
// empty must end in "&" and a tail must begin with "&", as no separator is added here: the lead
// "_method=put&" gives "?_method=put&c=...&sid=...&.rand=...".
std::string KMService::resourceUrl(std::string_view path, std::string_view lead, std::string_view tail,
                                   Rand rand) const {
  // The three fields are copied in one with() call, and the encoding and joining happen after it,
  // outside the guarded section.
  auto [url, crumb, sessionId] =
      fields_.with([](const Fields& f) { return std::tuple(f.baseUrl, f.crumb, f.sessionId); });
  url.append(path).append("?").append(lead);
  url += "c=" + encodeQuery(crumb) + "&sid=" + encodeQuery(sessionId);
  url.append(tail);
  url += "&.rand=" + randText(rand);
  return url;
}

// The form for calls that need no extra query parameters. Like the URL it wraps, it uses the crumb
// and session id of the moment it is built, so operations build it when they run and not when they
// are queued.
fnd::HttpRequest KMService::resourceRequest(std::string_view path, const std::string& method,
                                            const std::string& body) const {
  return requestForUrlStringMethodBody(resourceUrl(path, "", "", Rand::WithL), method, body);
}

// Any state other than 0 becomes 1.
long KMService::endpointStateForMpopState(const fnd::Value& state) { return state.toInteger() != 0 ? 1 : 0; }

std::optional<std::string> KMService::ipAddressForHost(const std::string& host) { return fnd::resolveIPv4(host); }

}  // namespace messaging
