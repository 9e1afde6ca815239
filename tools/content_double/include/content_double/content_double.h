// ContentDouble: a local stand-in for the content host and the
// content-delivery locations, a plain HTTP cpp-httplib server on 127.0.0.1
// with an ephemeral port. It answers the feature fetch "/kcontent/", the
// three legal pages and any text file by its path; knobs: the text of each file, a 404 for a path,
// a stall before answering; a record of every request.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace content_double {

struct RecordedRequest {
  std::string method;
  std::string path;      // without the query
  std::string rawQuery;  // as sent; "" without one
};

// The legal pages it serves from the start (terms of service, privacy
// policy, copyright and licence notice), as plain text.
inline constexpr const char* kLegalPagePaths[3] = {"/legal/terms.txt", "/legal/privacy.txt", "/legal/copyright.txt"};

// All members may be called from any thread.
class ContentDouble {
 public:
  ContentDouble();
  // Stops serving; stalled replies are sent at once.
  ~ContentDouble();
  ContentDouble(const ContentDouble&) = delete;
  ContentDouble& operator=(const ContentDouble&) = delete;

  int port() const;          // 0 when it could not listen
  std::string host() const;  // "127.0.0.1:<port>"
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;

  // ---- knobs ----
  // The text answered for a path ("/eol/com.example.messenger_2012_EOL.txt").
  // Paths without a text answer 404.
  void setFile(const std::string& path, std::string text);
  void removeFile(const std::string& path);
  // The reply of the feature fetch "/kcontent/" (default "{}").
  void setFeatureReply(std::string text);
  // The next `times` requests are answered only after `delay`, or as soon as
  // the double stops.
  void stall(std::chrono::milliseconds delay, int times = 1);

  // ---- the record ----
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  bool waitForRequests(size_t n, std::chrono::milliseconds limit) const;
  void clearRequests();

  struct Impl;  // private implementation, public only for its own helpers

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace content_double
