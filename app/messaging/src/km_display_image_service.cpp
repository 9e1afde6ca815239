// The display-image client: request maker, fetch with retries, the three
// downloads with placeholder filtering, the logged upload and the queue
// queries.
#include "messaging/km_display_image_service.h"
#include "text_helpers.h"

#include <algorithm>

#include "base/foundation_additions.h"
#include "base/session_logger.h"
#include "fnd/bundle.h"
#include "messaging/config.h"
#include "messaging/km_record_conversions.h"

namespace messaging {

namespace {

// Fetches and uploads display images on an operation queue and reports each outcome to a weakly
// held delegate. A public transfer call wraps its work in an ImageOperation through enqueue; when
// the queue runs it, the body builds a URL, sends the request synchronously with retries and calls
// the delegate from inside that same operation. The settings in fields_ are shared between callers
// and running operations, so they are read and written under mutex_. The isDownloading queries
// look at the queue's operations instead of keeping a list of their own.
constexpr int kDefaultConcurrency = 4;
// Counts characters of the hex text, not bytes of the upload: with the opening bracket and a blank
// between groups, 500 characters cover the first 222 bytes.
constexpr size_t kLoggedDataChars = 500;

// The bytes as "<0011aabb ccdd>" hex groups of four bytes.
std::string dataDescription(std::string_view bytes, size_t limit) {
  static const char* kHex = "0123456789abcdef";
  std::string out = "<";
  // The size check ends the loop early, so a large upload is not turned into hex as a whole just
  // to be cut afterwards.
  for (size_t i = 0; i < bytes.size() && out.size() < limit; ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  // The closing bracket appears only when there is room, so its absence shows a cut text. One pass
  // can add three characters and overshoot: with limit 10 and six bytes the text grows from 9 to
  // 12, and substr trims it back to 10.
  if (out.size() < limit) out += '>';
  return out.substr(0, limit);
}

// Matches the start of the value, so "image/png" and "image/jpeg" pass. A reply without the header
// becomes an empty string and counts as no image.
bool isImageType(const fnd::HttpResponse& response) {
  std::string type = response.headers.get("Content-Type").value_or("");
  return type.rfind("image", 0) == 0;
}

}  // namespace

std::string_view displayImageSizeText(int size) {
  static constexpr std::string_view kTexts[] = {"full", "128", "96", "64", "medium", "small"};
  // Sizes are numbered from 1, so 2 gives kTexts[1], "128". A number outside 1 to 6 gives an empty
  // text, which leaves the size parameter in the URL without a value.
  return size >= 1 && size <= 6 ? kTexts[size - 1] : std::string_view();
}

uint32_t displayImageHash(std::string_view bytes) {
  uint32_t h = 0x811c9dc5u;
  // This is 32-bit FNV-1a: xor first, then multiply, with unsigned wrap-around. The loop variable
  // must stay unsigned char, since a signed byte above 0x7f would be sign-extended and change the
  // hash, and known placeholders would no longer match.
  for (unsigned char c : bytes) h = (h ^ c) * 0x01000193u;
  return h;
}

// A queued operation that remembers what it fetches, for the queries.
class KMDisplayImageService::ImageOperation : public fnd::Operation {
 public:
  ImageOperation(Kind what, KMIdentityPtr who, int sizeNumber, std::function<void()> body)
      : kind(what), identity(std::move(who)), size(sizeNumber), body_(std::move(body)) {}
  void main() override { body_(); }
  // These three are const because isDownloading reads them without a lock, possibly while the
  // operation runs on another thread.
  const Kind kind;
  const KMIdentityPtr identity;
  const int size;

 private:
  std::function<void()> body_;
};

std::shared_ptr<KMDisplayImageService> KMDisplayImageService::initWithCookies(fnd::Dict cookies) {
  // The object has to be owned by a shared_ptr: enqueue relies on weak_from_this, and with an
  // expired pointer no queued body would run.
  return std::make_shared<KMDisplayImageService>(Key{}, std::move(cookies));
}

KMDisplayImageService::KMDisplayImageService(Key, fnd::Dict cookies)
    : queue_(std::make_unique<fnd::OperationQueue>("KMDisplayImageService", kDefaultConcurrency)) {
  const std::string& builtIn = config()->displayImageHost;
  // Goes through the setters so that the derived baseUrl and cookiesString are filled along with
  // the values they come from.
  setServer(fnd::Bundle::localized(builtIn, "URLs", builtIn));
  setCookies(std::move(cookies));
}

// By now the weak pointers held by queued operations have expired, so one that still gets to start
// finds no client and skips its body.
KMDisplayImageService::~KMDisplayImageService() { queue_->cancelAll(); }

std::string KMDisplayImageService::server() const {
  std::lock_guard lock(mutex_);
  return fields_.server;
}
void KMDisplayImageService::setServer(std::string server) {
  std::lock_guard lock(mutex_);
  // Must come before the move below, which takes the contents of server. Both fields change under
  // one lock, so another thread cannot see the new server with the old base URL.
  fields_.baseUrl = "http://" + server + "/v1/displayImage";
  fields_.server = std::move(server);
}
std::string KMDisplayImageService::baseUrl() const {
  std::lock_guard lock(mutex_);
  return fields_.baseUrl;
}
fnd::Dict KMDisplayImageService::cookies() const {
  std::lock_guard lock(mutex_);
  return fields_.cookies;
}
void KMDisplayImageService::setCookies(fnd::Dict cookies) {
  std::lock_guard lock(mutex_);
  // The header text is built before cookies is moved away, and under the same lock, so the two
  // stay in step.
  fields_.cookiesString = cookiesStringFor(cookies);
  fields_.cookies = std::move(cookies);
}
std::string KMDisplayImageService::cookiesString() const {
  std::lock_guard lock(mutex_);
  return fields_.cookiesString;
}
std::string KMDisplayImageService::crumb() const {
  std::lock_guard lock(mutex_);
  return fields_.crumb;
}
void KMDisplayImageService::setCrumb(std::string crumb) {
  std::lock_guard lock(mutex_);
  fields_.crumb = std::move(crumb);
}
std::string KMDisplayImageService::userAgent() const {
  std::lock_guard lock(mutex_);
  return fields_.userAgent;
}
void KMDisplayImageService::setUserAgent(std::string userAgent) {
  std::lock_guard lock(mutex_);
  fields_.userAgent = std::move(userAgent);
}
std::string KMDisplayImageService::deviceUUID() const {
  std::lock_guard lock(mutex_);
  return fields_.deviceUUID;
}
void KMDisplayImageService::setDeviceUUID(std::string uuid) {
  std::lock_guard lock(mutex_);
  fields_.deviceUUID = std::move(uuid);
}
double KMDisplayImageService::timeout() const {
  std::lock_guard lock(mutex_);
  return fields_.timeout;
}
void KMDisplayImageService::setTimeout(double seconds) {
  // Written as a negated comparison so that NaN is refused along with zero and negative values;
  // the earlier timeout then stays in force.
  if (!(seconds > 0)) return;
  std::lock_guard lock(mutex_);
  fields_.timeout = seconds;
}
uint32_t KMDisplayImageService::retryCount() const {
  std::lock_guard lock(mutex_);
  return fields_.retryCount;
}
void KMDisplayImageService::setRetryCount(uint32_t count) {
  std::lock_guard lock(mutex_);
  fields_.retryCount = count;
}
void KMDisplayImageService::setDelegate(std::weak_ptr<KMDisplayImageServiceDelegate> delegate) {
  std::lock_guard lock(mutex_);
  fields_.delegate = std::move(delegate);
}
std::shared_ptr<KMDisplayImageServiceDelegate> KMDisplayImageService::delegate() const {
  std::lock_guard lock(mutex_);
  // Returns a strong pointer, or null once the delegate is gone. The lock is released on return,
  // before the caller uses the pointer, so a delegate callback can use this client's accessors
  // without blocking on mutex_.
  return fields_.delegate.lock();
}

void KMDisplayImageService::enqueue(Kind kind, KMIdentityPtr identity, int size, int priority,
                                    std::function<void()> body) {
  // A waiting operation does not keep the client: releasing the client
  // cancels it. A running one holds the client until its body returns (never
  // while the queue's own lock is held).
  std::weak_ptr<KMDisplayImageService> weak = weak_from_this();
  auto op = std::make_shared<ImageOperation>(kind, std::move(identity), size, [weak, body = std::move(body)] {
    if (auto self = weak.lock()) body();
  });
  op->setPriority(priority);
  queue_->add(op);
}

void KMDisplayImageService::downloadDisplayImageForIdentitySizePriority(KMIdentityPtr identity, int size,
                                                                        int priority) {
  if (!identity) return;
  // Capturing the bare this works only because enqueue's wrapper holds a shared_ptr to the client
  // while the body runs. A body handed to the queue by another way would need its own hold.
  enqueue(Kind::Display, identity, size, priority,
          [this, identity, size] { operationDownloadDisplayImageForIdentitySize(identity, size); });
}

void KMDisplayImageService::downloadAvatarImageForIdentitySizePriority(KMIdentityPtr identity, int size,
                                                                       int priority) {
  if (!identity) return;
  enqueue(Kind::Avatar, identity, size, priority,
          [this, identity, size] { operationDownloadAvatarImageForIdentitySize(identity, size); });
}

void KMDisplayImageService::downloadCustomImageForIdentityPriority(KMIdentityPtr identity, int priority) {
  if (!identity) return;
  // Custom images have no size, so 0 is stored as a filler; the query for them passes no size and
  // does not compare it.
  enqueue(Kind::Custom, identity, 0, priority, [this, identity] { operationDownloadCustomImageForIdentity(identity); });
}

void KMDisplayImageService::uploadCustomImageDataContentTypeForIdentityPriority(std::string data,
                                                                                std::string contentType,
                                                                                KMIdentityPtr identity,
                                                                                int priority) {
  if (!identity) return;
  // The operation owns the bytes and the content type, so the caller's buffers need not outlive
  // this call.
  enqueue(Kind::Upload, identity, 0, priority, [this, data = std::move(data), contentType = std::move(contentType),
                                                identity] {
    operationUploadCustomImageDataContentTypeForIdentity(data, contentType, identity);
  });
}

// An operation counts from the moment it is queued until isFinished() is true, so waiting ones are
// included. Without a size, any size matches; with one, a queued avatar of size 2 does not answer
// a query for size 3. A null identity gives false.
bool KMDisplayImageService::isDownloading(Kind kind, const KMIdentityPtr& identity, std::optional<int> size) const {
  if (!identity) return false;
  for (const auto& op : queue_->operations()) {
    auto image = std::dynamic_pointer_cast<ImageOperation>(op);
    if (!image || image->kind != kind || image->isFinished()) continue;
    if (size && image->size != *size) continue;
    if (image->identity->isEqualToIdentity(*identity)) return true;
  }
  return false;
}

bool KMDisplayImageService::isDownloadingDisplayImageForIdentity(const KMIdentityPtr& identity) const {
  return isDownloading(Kind::Display, identity, std::nullopt);
}
bool KMDisplayImageService::isDownloadingAvatarImageForIdentitySize(const KMIdentityPtr& identity, int size) const {
  return isDownloading(Kind::Avatar, identity, size);
}
bool KMDisplayImageService::isDownloadingCustomImageForIdentity(const KMIdentityPtr& identity) const {
  return isDownloading(Kind::Custom, identity, std::nullopt);
}

void KMDisplayImageService::cancelAllTransfers() { queue_->cancelAll(); }

bool KMDisplayImageService::isAvatarPlaceholder(std::string_view bytes) {
  // Compares content by hash, since a placeholder arrives as an ordinary successful image reply
  // that neither status nor content type would give away.
  const uint32_t h = displayImageHash(bytes);
  return std::find(std::begin(kPlaceholderAvatarHashes), std::end(kPlaceholderAvatarHashes), h) !=
         std::end(kPlaceholderAvatarHashes);
}

fnd::HttpRequest KMDisplayImageService::requestForUrlStringMethodBodyContentType(const std::string& url,
                                                                                 const std::string& method,
                                                                                 const std::string& body,
                                                                                 const std::string& contentType) const {
  // Held for the whole build so that cookies, timeout and user agent come from one consistent
  // state. Read fields_ directly in here: the accessors take the same mutex and would lock it
  // twice.
  std::lock_guard lock(mutex_);
  fnd::HttpRequest request;
  request.url = url;
  request.method = method.empty() ? "GET" : method;
  // Seconds to whole milliseconds: 2.5 becomes 2500, and anything finer than a millisecond is cut
  // off.
  request.timeout = fnd::Ms(static_cast<int64_t>(fields_.timeout * 1000));
  request.handleCookies = false;
  request.headers.emplace_back("Cookie", fields_.cookiesString);
  request.headers.emplace_back("Accept-Encoding", "");
  // The content type decides whether a body is sent: with an empty one, the body argument is
  // ignored.
  if (!contentType.empty()) {
    request.headers.emplace_back("Content-Type", contentType);
    request.body = body;
  }
  if (!fields_.userAgent.empty()) request.headers.emplace_back("User-Agent", fields_.userAgent);
  return request;
}

std::pair<std::optional<std::string>, fnd::ErrorPtr> KMDisplayImageService::fetchDataForRequest(
    const fnd::HttpRequest& request, fnd::HttpResponse* response) const {
  // retryCount is the total number of tries, not the extra ones, and 0 still makes one request.
  const uint32_t tries = std::max<uint32_t>(retryCount(), 1);
  fnd::HttpResult result;
  for (uint32_t i = 0; i < tries; ++i) {
    result = fnd::sendSynchronous(request);
    // Transport errors and statuses from 500 up are tried again at once, without a pause; a 404
    // ends the loop. With three tries, replies of 503, 503 and 200 give the third one. Uploads
    // pass through here too, so one POST can reach the server several times.
    if (result.ok() && result.status < 500) break;
  }
  // Filled on failures as well, and before the body is moved out of result below.
  if (response) *response = result;
  if (!result.ok()) return {std::nullopt, result.error};
  // Data comes back only with a null error. Redirect statuses up to 399 count as success, while 0
  // and 400 or more give the error with code -1.
  if (result.status >= 1 && result.status <= 399) return {std::move(result.body), nullptr};
  return {std::nullopt, fnd::Error::make(kKMDisplayImageServiceErrorDomain, -1, fnd::Dict{})};
}

void KMDisplayImageService::operationDownloadDisplayImageForIdentitySize(const KMIdentityPtr& identity, int size) {
  std::string url = baseUrl() + "/" + identity->cloudIdentifier().value_or("") + "/" +
                    base::stringByURLEncodingAsStringParameter(identity->uid()) +
                    "?size=" + std::string(displayImageSizeText(size)) + "&noimg=1";
  fnd::HttpResponse response;
  auto [data, error] = fetchDataForRequest(requestForUrlStringMethodBodyContentType(url, {}, {}, {}), &response);
  // A placeholder or a reply that is not an image is dropped without setting an error, so the
  // delegate can receive neither data nor error; that means the server has no picture for this
  // identity. Display images can resolve to either kind of filler, hence both hash checks.
  if (data && (error || displayImageHash(*data) == kMissingCustomImageHash || isAvatarPlaceholder(*data) ||
               !isImageType(response))) {
    data.reset();
  }
  if (auto d = delegate()) d->displayImageServiceDownloadedDisplayImageDataForIdentityError(*this, data, identity, error);
}

void KMDisplayImageService::operationDownloadAvatarImageForIdentitySize(const KMIdentityPtr& identity, int size) {
  std::string url = baseUrl() + "/avatar/" + identity->cloudIdentifier().value_or("") + "/" + identity->uid() +
                    "?size=" + std::string(displayImageSizeText(size));
  fnd::HttpResponse response;
  auto [data, error] = fetchDataForRequest(requestForUrlStringMethodBodyContentType(url, {}, {}, {}), &response);
  // Only the avatar placeholders are checked here; the hash for a missing custom image belongs to
  // the other two downloads.
  if (data && (error || isAvatarPlaceholder(*data) || !isImageType(response))) data.reset();
  if (auto d = delegate()) {
    d->displayImageServiceDownloadedAvatarImageDataForIdentitySizeError(*this, data, identity, size, error);
  }
}

void KMDisplayImageService::operationDownloadCustomImageForIdentity(const KMIdentityPtr& identity) {
  std::string url = baseUrl() + "/custom/" + identity->cloudIdentifier().value_or("") + "/" + identity->uid();
  fnd::HttpResponse response;
  auto [data, error] = fetchDataForRequest(requestForUrlStringMethodBodyContentType(url, {}, {}, {}), &response);
  // The mirror case of the avatar download: the missing-custom-image hash is checked and the
  // avatar placeholders are not.
  if (data && (error || displayImageHash(*data) == kMissingCustomImageHash || !isImageType(response))) data.reset();
  if (auto d = delegate()) d->displayImageServiceDownloadedCustomImageDataForIdentityError(*this, data, identity, error);
}

void KMDisplayImageService::operationUploadCustomImageDataContentTypeForIdentity(const std::string& data,
                                                                                 const std::string& contentType,
                                                                                 const KMIdentityPtr& identity) {
  std::string path = baseUrl() + "/custom/" + identity->cloudIdentifier().value_or("") + "/" + identity->uid();
  std::string url = path + "?c=" + base::stringByURLEncodingAsStringParameter(crumb());
  auto logger = base::KMSessionLogger::sharedLogger();
  // The crumb is a secret: the log shows the URL with it masked.
  logger->writeDataAndTruncate("==> (KMDisplayImageService) url: " + path + "?c=***\n");
  logger->writeDataAndTruncate("==> (KMDisplayImageService) data: " + dataDescription(data, kLoggedDataChars) + "\n");
  auto [reply, error] = fetchDataForRequest(requestForUrlStringMethodBodyContentType(url, "POST", data, contentType));
  (void)reply;
  logger->writeDataAndTruncate("<== (KMDisplayImageService) error: " +
                               (error ? error->description() : std::string("(null)")) + "\n");
  // The uploaded bytes are handed back with the result, so the delegate can tell which image this
  // was; a null error means the upload was accepted.
  if (auto d = delegate()) d->displayImageServiceUploadedCustomImageDataForIdentityError(*this, data, identity, error);
}

}  // namespace messaging
