// KMFileTransferService: the file relay client. An upload posts a whole file
// to the relay; a download streams the relay's reply into a temporary file.
// Every transfer is watched by a 60 s inactivity timer that each progress
// report restarts. Everything runs on the main thread and its run loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/error.h"
#include "fnd/http_connection.h"
#include "fnd/run_loop.h"
#include "fnd/value.h"
#include "messaging/km_identity.h"

namespace messaging {

// Errors the relay client reports itself (transport errors keep their own).
inline constexpr const char* kKMFileTransferServiceErrorDomain = "KMFileTransferServiceErrorDomain";
enum KMFileTransferServiceError : long {
  kKMFileTransferErrorStatus = -1,      // the relay answered 400 or more
  kKMFileTransferErrorOversize = -2,    // more bytes than the offered size
  kKMFileTransferErrorShort = -3,       // the reply ended before the offered size
  kKMFileTransferErrorFile = -4,        // the temporary file could not be written
};

inline constexpr fnd::Ms kKMFileTransferInactivity{60000};

class KMFileTransferService;

// All callbacks run on the main thread; the first argument is the client.
class KMFileTransferServiceDelegate {
 public:
  virtual ~KMFileTransferServiceDelegate() = default;
  virtual void fileTransferServiceUpdateTransferProgressSessionId(KMFileTransferService&, float progress,
                                                                  const std::string& sessionId) {
    (void)progress;
    (void)sessionId;
  }
  // path: the temporary file of a download, none for an upload.
  virtual void fileTransferServiceTransferCompleteForSessionPath(KMFileTransferService&, const std::string& sessionId,
                                                                 const std::optional<std::filesystem::path>& path) {
    (void)sessionId;
    (void)path;
  }
  virtual void fileTransferServiceTransferFailedWithErrorSessionId(KMFileTransferService&, const fnd::ErrorPtr& error,
                                                                   const std::string& sessionId) {
    (void)error;
    (void)sessionId;
  }
  virtual void fileTransferServiceTransferTimedOutForSession(KMFileTransferService&, const std::string& sessionId) {
    (void)sessionId;
  }
};

// Main thread only. A transfer ends in exactly one of completion, failure or
// time-out; failure and time-out leave no partial file behind.
class KMFileTransferService : public fnd::HttpConnectionDelegate,
                              public std::enable_shared_from_this<KMFileTransferService> {
 protected:
  struct Key {
    explicit Key() = default;
  };

 public:
  static std::shared_ptr<KMFileTransferService> initWithCookies(fnd::Dict cookies);
  KMFileTransferService(Key, fnd::Dict cookies);
  // Cancels every transfer; partial downloads are deleted.
  ~KMFileTransferService() override;

  fnd::Dict cookies() const { return cookies_; }
  void setCookies(fnd::Dict cookies);
  const std::string& cookiesString() const { return cookiesString_; }  // "K=<K>; T=<T>"
  // Sent as "User-Agent" on every relay request; none when empty.
  const std::string& userAgent() const { return userAgent_; }
  void setUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }
  void setDelegate(std::weak_ptr<KMFileTransferServiceDelegate> delegate) { delegate_ = std::move(delegate); }
  uint32_t uploadsCount() const { return static_cast<uint32_t>(uploads_.size()); }
  uint32_t downloadsCount() const { return static_cast<uint32_t>(downloads_.size()); }
  size_t timersCount() const;

  // POSTs the bytes to http://<relayServer>/relay?token=&sender=&recver=&.rand=<n>l.
  void uploadFileDataToRelayServerToFromTokenSessionId(std::string data, const std::string& relayServer,
                                                       const KMIdentityPtr& to, const KMIdentityPtr& from,
                                                       const std::string& token, const std::string& sessionId);
  // The same with the body read from a file as it goes out.
  void uploadFileAtPathToRelayServerToFromTokenSessionId(const std::filesystem::path& path,
                                                         const std::string& relayServer, const KMIdentityPtr& to,
                                                         const KMIdentityPtr& from, const std::string& token,
                                                         const std::string& sessionId);
  // GETs http://<relayServer>/?token=&sender=&recver=&.rand=<n>l into a new
  // temporary file named after `name`'s extension. expectedSize 0 reports
  // no progress; a larger reply is refused.
  void downloadFileFromRelayServerToFromTokenSessionIdNameExpectedSize(const std::string& relayServer,
                                                                       const KMIdentityPtr& to,
                                                                       const KMIdentityPtr& from,
                                                                       const std::string& token,
                                                                       const std::string& sessionId,
                                                                       const std::string& name,
                                                                       int32_t expectedSize);
  // Cancels every upload, then every download, without telling the delegate;
  // partial downloads are deleted.
  void cancelAllTransfers();

  // <tmp>/FileTransfer-<UUID>.<ext>, ext being the alphanumerics of the last
  // path component's extension; the file is created empty.
  static std::filesystem::path temporaryFilePathForName(const std::string& name);

  // fnd::HttpConnectionDelegate
  void connectionDidReceiveResponse(fnd::HttpConnection& connection, const fnd::HttpResponse& response) override;
  void connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) override;
  void connectionDidSendBodyData(fnd::HttpConnection& connection, int64_t written, int64_t expected) override;
  void connectionDidFinishLoading(fnd::HttpConnection& connection) override;
  void connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) override;

 private:
  struct Record {
    std::string sid;
    std::shared_ptr<fnd::HttpConnection> conn;
    bool isUpload = false;
    std::filesystem::path path;  // downloads
    std::FILE* handle = nullptr; // downloads
    int64_t size = 0;            // downloads: the offered size
    int64_t written = 0;
    std::shared_ptr<fnd::Timer> timer;
  };
  using RecordPtr = std::shared_ptr<Record>;

  fnd::HttpRequest requestForUrlString(const std::string& url, const std::string& method) const;
  std::string relayUrl(const std::string& relayServer, const char* path, const KMIdentityPtr& to,
                       const KMIdentityPtr& from, const std::string& token) const;
  void startUpload(fnd::HttpRequest request, const std::string& sessionId);
  RecordPtr recordFor(const fnd::HttpConnection& connection) const;
  void startTimer(const RecordPtr& record);
  void fileTransferDidTimeout(const std::string& sessionId, const Record* record);
  // Ends a record: closes and (unless kept) deletes its file, stops its timer,
  // removes it from its list.
  void drop(const RecordPtr& record, bool keepFile);
  void fail(const RecordPtr& record, const fnd::ErrorPtr& error);
  std::shared_ptr<KMFileTransferServiceDelegate> delegate() const { return delegate_.lock(); }

  fnd::Dict cookies_;
  std::string cookiesString_;
  std::string userAgent_;
  std::weak_ptr<KMFileTransferServiceDelegate> delegate_;
  std::vector<RecordPtr> uploads_;
  std::vector<RecordPtr> downloads_;
};

}  // namespace messaging
