// A URL handler for pages of the markup-page service: it records the HTTP
// status, keeps a 200 reply's entity tag (without quotes) as the page's time
// stamp, and turns a 202 reply with "Retry-After" into a retry request to its
// delegate (where, after how many seconds, and the reason from the XML body)
// in place of delivering the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/url_manager.h"

namespace toolkit {

// Optional for a load delegate: a delegate that is also this receives a 202
// reply's retry request. Main thread.
class URLManagerRetryDelegate {
 public:
  virtual ~URLManagerRetryDelegate() = default;
  virtual void retryLocation(const std::optional<std::string>& location, int64_t after,
                             const std::optional<std::string>& reason) = 0;
};

// The integer a "Retry-After" value starts with (leading blanks, a sign,
// digits; none: 0), held within 0 and one day. Any text is accepted.
int64_t parseRetryAfter(std::string_view value);
// The text of the root element's first child element "reason", if the body
// is XML and has one.
std::optional<std::string> retryReason(std::string_view body);

class VandrelURLHandler : public URLHandler {
 public:
  static constexpr int64_t kLongestRetry = 86400;

  using URLHandler::URLHandler;

  long statusCode() const { return statusCode_; }
  void setStatusCode(long code) { statusCode_ = code; }
  int64_t retryAfter() const { return retryAfter_; }
  void setRetryAfter(int64_t seconds) { retryAfter_ = seconds; }
  const std::optional<std::string>& location() const { return location_; }
  void setLocation(std::optional<std::string> location) { location_ = std::move(location); }
  const std::optional<std::string>& timestamp() const { return timestamp_; }
  void setTimestamp(std::optional<std::string> timestamp) { timestamp_ = std::move(timestamp); }

  void connectionDidReceiveResponse(fnd::HttpConnection& connection, const fnd::HttpResponse& response) override;
  void connectionDidFinishLoading(fnd::HttpConnection& connection) override;

 private:
  long statusCode_ = 0;
  int64_t retryAfter_ = 0;
  std::optional<std::string> location_;
  std::optional<std::string> timestamp_;
};

}  // namespace toolkit
