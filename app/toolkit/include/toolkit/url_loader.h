// A fire-and-forget download with completion and failure callbacks: one
// handler with a scratch-file storage through the URL manager; the
// completion receives the extra arguments, then the body (text or data, when
// asked for), then the context. A loader made by `loaderWithURL` keeps itself
// alive until it has ended.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/run_loop.h"
#include "fnd/value.h"
#include "toolkit/url_manager.h"

namespace toolkit {

inline constexpr const char* kVFErrorDomain = "VFErrorDomain";

class URLLoader : public URLManagerLoadDelegate, public std::enable_shared_from_this<URLLoader> {
 public:
  using Completion = std::function<void(const std::vector<fnd::Value>& arguments)>;
  using Failure = std::function<void(const fnd::ErrorPtr& error)>;

  // Made and kept in the class-level list until it ends.
  static std::shared_ptr<URLLoader> loaderWithURL(const std::string& url, URLManager& manager = URLManager::shared());
  static void retainLoader(const std::shared_ptr<URLLoader>& loader);
  static void releaseLoader(const URLLoader* loader);
  static size_t liveLoaders();

  explicit URLLoader(const std::string& url, URLManager& manager = URLManager::shared());
  ~URLLoader() override;

  fnd::HttpRequest& request() { return request_; }
  void setURL(const std::string& url);
  void setContext(std::optional<fnd::Value> context) { context_ = std::move(context); }
  void setReturnString(bool on) { returnString_ = on; }
  void setReturnData(bool on) { returnData_ = on; }
  void setTimeOut(long seconds) { timeOut_ = seconds; }
  void setTarget(Completion completion) { completion_ = std::move(completion); }
  void setFailureTarget(Failure failure) { failure_ = std::move(failure); }
  void addArgument(fnd::Value argument) { arguments_.push_back(std::move(argument)); }
  void resetArguments() { arguments_.clear(); }
  const std::vector<fnd::Value>& arguments() const { return arguments_; }
  const std::shared_ptr<URLHandler>& handler() const { return handler_; }

  // Queues the load; a second call while one runs does nothing.
  void connect();
  // Ends the load; the failure callback receives no error.
  void cancel();
  std::optional<std::string> returnedText() const;
  const std::optional<std::string>& returnedData() const { return requestData_; }

  void managerDidLoadData(const std::optional<std::string>& data, const std::string& encoding) override;
  void managerDidFailWithError(const fnd::ErrorPtr& error) override;

 private:
  void completed();
  void failedWithError(const fnd::ErrorPtr& error);
  void timedOut();
  void killTimer();
  void dropHandler();

  URLManager& manager_;
  fnd::HttpRequest request_;
  std::shared_ptr<URLHandler> handler_;
  std::vector<fnd::Value> arguments_;
  std::shared_ptr<fnd::Timer> timeOutTimer_;
  std::optional<std::string> requestData_;
  std::string requestEncoding_ = "UTF-8";
  bool returnString_ = false;
  bool returnData_ = false;
  long timeOut_ = 0;
  Completion completion_;
  Failure failure_;
  std::optional<fnd::Value> context_;
};

}  // namespace toolkit
