// The toolkit's HTTP loading service: one queue of handlers, run a bounded
// number at a time by the network's reachability (5 on Wi-Fi, 3 otherwise,
// none while unreachable); each handler wraps one asynchronous connection,
// collects the body into memory or a scratch file and reports to its delegate.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fnd/http_connection.h"
#include "fnd/notification.h"
#include "fnd/reachability.h"

namespace toolkit {

inline constexpr const char* kURLManagerNetworkStatusChangedNotification =
    "VFURLManagerNetworkStatusChangedNotification";

class URLManagerLoadDelegate {
 public:
  virtual ~URLManagerLoadDelegate() = default;
  // The body (none without storage) and the response's text encoding name.
  virtual void managerDidLoadData(const std::optional<std::string>& data, const std::string& encoding) = 0;
  virtual void managerDidFailWithError(const fnd::ErrorPtr& error) { (void)error; }
  // A size to assume when a response announces none.
  virtual std::optional<int64_t> hardcodedContentSize() { return std::nullopt; }
  virtual bool wantsProgress() const { return false; }
  virtual void handlerProgressUpdate(float fraction) { (void)fraction; }
};

class URLStorage {
 public:
  virtual ~URLStorage() = default;
  virtual std::optional<std::string> data() { return std::nullopt; }
  virtual void appendData(std::string_view bytes) { (void)bytes; }
  virtual void reset() {}
  std::optional<fnd::HttpResponse> response;
  std::string encoding = "UTF-8";
};

class URLStorageInMemory : public URLStorage {
 public:
  std::optional<std::string> data() override { return accumulator_; }
  void appendData(std::string_view bytes) override { accumulator_.append(bytes); }
  void reset() override { accumulator_.clear(); }

 private:
  std::string accumulator_;
};

// A file: a temporary scratch file (deleted with the storage) or a given path (kept).
class URLStorageOnDisk : public URLStorage {
 public:
  URLStorageOnDisk();
  explicit URLStorageOnDisk(std::filesystem::path path);
  ~URLStorageOnDisk() override;
  std::optional<std::string> data() override;
  void appendData(std::string_view bytes) override;
  void reset() override;
  const std::filesystem::path& path() const { return path_; }
  bool isTemporary() const { return temporary_; }
  static std::filesystem::path scratchDirectory();

 private:
  std::filesystem::path path_;
  std::fstream file_;
  bool temporary_ = false;
};

class URLManager;

class URLHandler : public fnd::HttpConnectionDelegate, public std::enable_shared_from_this<URLHandler> {
 public:
  URLHandler(std::unique_ptr<URLStorage> storage, fnd::HttpRequest request,
             std::weak_ptr<URLManagerLoadDelegate> delegate);
  ~URLHandler() override;

  const fnd::HttpRequest& request() const { return request_; }
  URLStorage* storage() const { return storage_.get(); }
  bool started() const { return started_; }
  int64_t expectedContentLength() const { return expected_; }
  int64_t downloadedContentLength() const { return downloaded_; }
  bool hasDelegate(const URLManagerLoadDelegate* delegate) const;

  // Answers from the shared URL cache when it holds the request (on the next
  // turn of the loop, without connecting); otherwise connects.
  virtual void start();
  virtual void cancel();
  // Reports a cached body as loaded (UTF-8) and stops.
  void sendCachedResponse(const std::string& data);
  // Asks the shared URL cache to drop its entry for the request.
  void removeCachedResponseForRequest();
  // True while a cached answer is scheduled.
  bool answersFromCache() const { return cachedAnswer_; }

  void connectionDidReceiveResponse(fnd::HttpConnection& connection, const fnd::HttpResponse& response) override;
  void connectionWillRedirect(fnd::HttpConnection& connection, const fnd::HttpResponse& redirect,
                              const std::string& nextUrl) override;
  void connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) override;
  void connectionDidSendBodyData(fnd::HttpConnection& connection, int64_t written, int64_t expected) override;
  void connectionDidFinishLoading(fnd::HttpConnection& connection) override;
  void connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) override;

 protected:
  bool current(const fnd::HttpConnection& connection) const { return connection_.get() == &connection; }
  std::shared_ptr<URLManagerLoadDelegate> lockDelegate() const { return delegate_.lock(); }
  URLManager* manager() const { return manager_; }
  void clearConnection() { connection_.reset(); }

 private:
  friend class URLManager;
  void trace(const std::string& line);
  // Hands the finished response to the shared URL cache, if one is installed.
  void willCacheResponse(const std::optional<std::string>& body);

  URLManager* manager_ = nullptr;
  std::unique_ptr<URLStorage> storage_;
  fnd::HttpRequest request_;
  std::weak_ptr<URLManagerLoadDelegate> delegate_;
  std::shared_ptr<fnd::HttpConnection> connection_;
  int64_t expected_ = 0;
  int64_t downloaded_ = 0;
  bool started_ = false;
  bool cachedAnswer_ = false;
};

class URLManager {
 public:
  enum StorageType { NoStorage = 0, InMemory = 1, OnDisk = 2 };
  static constexpr const char* kProbeHost = "www.example.com";

  // The one manager of the process.
  static URLManager& shared();
  URLManager();
  ~URLManager();
  URLManager(const URLManager&) = delete;
  URLManager& operator=(const URLManager&) = delete;

  std::shared_ptr<URLHandler> loadRequest(const fnd::HttpRequest& request,
                                          std::weak_ptr<URLManagerLoadDelegate> delegate,
                                          StorageType storage = InMemory);
  void loadHandler(std::shared_ptr<URLHandler> handler);
  void handlerDidStop(URLHandler& handler);
  // Takes a handler that has not started out of the waiting queue, so that
  // it never connects later.
  void removeWaitingHandler(const URLHandler& handler);
  void removeAllConnectionsForDelegate(const URLManagerLoadDelegate* delegate);

  // 0 not yet known, 1 not reachable, 2 cellular, 3 Wi-Fi.
  int networkStatus() const { return status_; }
  void setNetworkStatus(int status);
  size_t waitingCount() const { return handlers_.size(); }
  size_t runningCount() const { return active_.size(); }
  // Trace lines, when a trace is wanted (none by default).
  void setTrace(std::shared_ptr<std::vector<std::string>> trace) { trace_ = std::move(trace); }
  const std::shared_ptr<std::vector<std::string>>& trace() const { return trace_; }

 private:
  std::shared_ptr<URLHandler> nextHandler();
  void startAvailableHandlers();
  void networkStatusDidChangeFromStatus(int old);
  void updateActivityIndicator();

  std::deque<std::shared_ptr<URLHandler>> handlers_;
  std::vector<std::shared_ptr<URLHandler>> active_;
  int status_ = 0;
  std::shared_ptr<fnd::Reachability> reachability_;
  fnd::NotificationCenter::Token observer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<std::vector<std::string>> trace_;
};

}  // namespace toolkit
