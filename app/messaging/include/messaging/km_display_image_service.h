// KMDisplayImageService: fetches users' display images, avatars and custom
// pictures from the display-image server, and uploads the signed-in user's
// custom picture. Operations run on the client's own concurrent queue; the
// delegate is called on the worker thread that ran the operation. The
// server's placeholder pictures are told apart from real ones by their hash.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fnd/error.h"
#include "fnd/http.h"
#include "fnd/operation_queue.h"
#include "fnd/value.h"
#include "messaging/km_identity.h"

namespace messaging {

inline constexpr const char* kKMDisplayImageServiceErrorDomain = "KMDisplayImageServiceErrorDomain";

// The size texts of the size numbers 1 to 6; "" for any other number.
std::string_view displayImageSizeText(int size);

// The hash placeholder pictures are recognised by: 32-bit FNV-1a of the bytes.
uint32_t displayImageHash(std::string_view bytes);
// The five placeholder avatars and the missing-custom-image picture.
inline constexpr uint32_t kPlaceholderAvatarHashes[5] = {0xec646d79u, 0x3cfeafddu, 0xb3024956u, 0x3580dc23u,
                                                         0x1f5761fcu};
inline constexpr uint32_t kMissingCustomImageHash = 0xf08dda87u;

class KMDisplayImageService;

// Optional callbacks, on the operation's worker thread. data is none when the
// download failed or the reply was withheld (placeholder or not an image).
class KMDisplayImageServiceDelegate {
 public:
  virtual ~KMDisplayImageServiceDelegate() = default;
  virtual void displayImageServiceDownloadedAvatarImageDataForIdentitySizeError(KMDisplayImageService&,
                                                                                const std::optional<std::string>& data,
                                                                                const KMIdentityPtr& identity,
                                                                                int size, const fnd::ErrorPtr& error) {
    (void)data, (void)identity, (void)size, (void)error;
  }
  virtual void displayImageServiceDownloadedCustomImageDataForIdentityError(KMDisplayImageService&,
                                                                            const std::optional<std::string>& data,
                                                                            const KMIdentityPtr& identity,
                                                                            const fnd::ErrorPtr& error) {
    (void)data, (void)identity, (void)error;
  }
  virtual void displayImageServiceDownloadedDisplayImageDataForIdentityError(KMDisplayImageService&,
                                                                             const std::optional<std::string>& data,
                                                                             const KMIdentityPtr& identity,
                                                                             const fnd::ErrorPtr& error) {
    (void)data, (void)identity, (void)error;
  }
  virtual void displayImageServiceUploadedCustomImageDataForIdentityError(KMDisplayImageService&,
                                                                          const std::string& data,
                                                                          const KMIdentityPtr& identity,
                                                                          const fnd::ErrorPtr& error) {
    (void)data, (void)identity, (void)error;
  }
};

// Fields may be read and set from any thread.
class KMDisplayImageService : public std::enable_shared_from_this<KMDisplayImageService> {
 protected:
  struct Key {
    explicit Key() = default;
  };

 public:
  enum class Kind { Display, Avatar, Custom, Upload };

  // server := the configured display-image host, timeout 30 s, 3 tries.
  static std::shared_ptr<KMDisplayImageService> initWithCookies(fnd::Dict cookies);
  KMDisplayImageService(Key, fnd::Dict cookies);
  // Cancels waiting operations; running ones finish (released by one of them,
  // nothing is waited for).
  ~KMDisplayImageService();

  std::string server() const;
  void setServer(std::string server);  // rebuilds baseUrl
  std::string baseUrl() const;         // "http://<server>/v1/displayImage"
  fnd::Dict cookies() const;
  void setCookies(fnd::Dict cookies);
  std::string cookiesString() const;  // "K=<K>; T=<T>"
  std::string crumb() const;
  void setCrumb(std::string crumb);
  std::string userAgent() const;
  void setUserAgent(std::string userAgent);
  std::string deviceUUID() const;
  void setDeviceUUID(std::string uuid);
  double timeout() const;
  void setTimeout(double seconds);  // 0 or less is refused
  uint32_t retryCount() const;
  void setRetryCount(uint32_t count);
  void setDelegate(std::weak_ptr<KMDisplayImageServiceDelegate> delegate);
  fnd::OperationQueue& queue() { return *queue_; }

  void downloadDisplayImageForIdentitySizePriority(KMIdentityPtr identity, int size, int priority);
  void downloadAvatarImageForIdentitySizePriority(KMIdentityPtr identity, int size, int priority);
  void downloadCustomImageForIdentityPriority(KMIdentityPtr identity, int priority);
  void uploadCustomImageDataContentTypeForIdentityPriority(std::string data, std::string contentType,
                                                           KMIdentityPtr identity, int priority);
  bool isDownloadingDisplayImageForIdentity(const KMIdentityPtr& identity) const;
  bool isDownloadingAvatarImageForIdentitySize(const KMIdentityPtr& identity, int size) const;
  bool isDownloadingCustomImageForIdentity(const KMIdentityPtr& identity) const;
  void cancelAllTransfers();
  static bool isAvatarPlaceholder(std::string_view bytes);

  fnd::HttpRequest requestForUrlStringMethodBodyContentType(const std::string& url, const std::string& method,
                                                            const std::string& body,
                                                            const std::string& contentType) const;
  // Up to retryCount tries while the transport fails or the status is 500 or
  // more. The reply bytes on a status of 1 to 399; otherwise the error.
  std::pair<std::optional<std::string>, fnd::ErrorPtr> fetchDataForRequest(const fnd::HttpRequest& request,
                                                                           fnd::HttpResponse* response = nullptr) const;

 private:
  class ImageOperation;
  void enqueue(Kind kind, KMIdentityPtr identity, int size, int priority, std::function<void()> body);
  bool isDownloading(Kind kind, const KMIdentityPtr& identity, std::optional<int> size) const;
  void operationDownloadDisplayImageForIdentitySize(const KMIdentityPtr& identity, int size);
  void operationDownloadAvatarImageForIdentitySize(const KMIdentityPtr& identity, int size);
  void operationDownloadCustomImageForIdentity(const KMIdentityPtr& identity);
  void operationUploadCustomImageDataContentTypeForIdentity(const std::string& data, const std::string& contentType,
                                                            const KMIdentityPtr& identity);
  std::shared_ptr<KMDisplayImageServiceDelegate> delegate() const;

  struct Fields {
    std::string server, baseUrl, cookiesString, crumb, userAgent, deviceUUID;
    fnd::Dict cookies;
    double timeout = 30;
    uint32_t retryCount = 3;
    std::weak_ptr<KMDisplayImageServiceDelegate> delegate;
  };
  mutable std::mutex mutex_;
  Fields fields_;
  std::unique_ptr<fnd::OperationQueue> queue_;
};

}  // namespace messaging
