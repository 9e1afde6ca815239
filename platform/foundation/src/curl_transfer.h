// One HTTP request carried out by libcurl, redirect by redirect: configures
// the easy handle for each hop, parses response headers, moves cookies between
// the shared store and the wire, and maps curl failures to URL errors.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fnd/http.h"
#include "mixed_replace.h"
#include "url_error.h"

namespace fnd::detail {

class CurlTransfer {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Called on the thread that drives the transfer, in this order: sent (zero
  // or more), response (once, for the final hop), data (zero or more), then
  // done exactly once (null error on success) unless the driver abandons it.
  // A "multipart/x-mixed-replace" reply gives a response per part instead,
  // each followed by that part's data.
  struct Events {
    std::function<void(int64_t sent, int64_t expected)> sent;
    std::function<void(const HttpResponse& response)> response;
    // One per followed hop: the redirect response (no body) and the next URL.
    std::function<void(const HttpResponse& redirect, const std::string& nextUrl)> redirect;
    std::function<void(std::string_view chunk)> data;
    std::function<void(const ErrorPtr& error)> done;
    // Asked after each data chunk: true pauses receiving until resume().
    std::function<bool()> backlogFull;
  };

  CurlTransfer(HttpRequest request, Events events);
  ~CurlTransfer();  // releases the easy handle and header list
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Configures the first hop. On failure done() has been called with the error
  // and false is returned.
  bool prepare();
  CURL* handle() const { return easy_; }

  // The current hop ended with `code` (the handle is out of its multi handle).
  // Returns true when the next hop of a redirect has been configured and the
  // handle must be added again; otherwise done() has been called.
  bool hopEnded(CURLcode code);
  // Ends the transfer with `error` (done() is called).
  void fail(const ErrorPtr& error);
  // Driving thread: receiving goes on after a pause asked by backlogFull().
  void resume();
  bool isPaused() const { return paused_; }

  // Milliseconds left before the idle time-out (<= 0 once it has passed).
  int64_t idleRemainingMs(SteadyTime now) const;
  bool isDone() const { return done_; }

 private:
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static size_t onRead(char* buffer, size_t size, size_t count, void* self);
  static int onProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

  bool configureHop();
  bool openBodyFile();
  void closeBodyFile();
  void headerLine(std::string_view line);
  void headersComplete();
  void startParts(const std::string& boundary);
  void reportSent(int64_t total);
  bool isRedirectStatus(long status) const;
  bool prepareRedirect();
  void finish(const ErrorPtr& error);
  void touch() { lastActivity_ = std::chrono::steady_clock::now(); }

  HttpRequest request_;
  Events events_;
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  char errorText_[CURL_ERROR_SIZE] = {};

  std::string hopUrl_;           // the encoded URL of the current hop
  int redirects_ = 0;
  bool hasBody_ = false;
  long hopStatus_ = 0;
  std::vector<HttpHeaders::Entry> hopFields_;  // the header block being read
  HttpHeaders hopHeaders_;                     // the hop's final header block
  bool hopHeadersDone_ = false;  // the hop's final header block has ended
  bool hopIsRedirect_ = false;   // its body is skipped and another hop follows
  bool responseDelivered_ = false;
  // The final hop's parts, for a multipart/x-mixed-replace reply.
  std::unique_ptr<MixedReplaceSplitter> splitter_;
  int64_t lastSent_ = 0;
  Ms idleTimeout_;
  SteadyTime lastActivity_;
  bool done_ = false;
  bool paused_ = false;   // receiving paused until the consumer catches up
  FILE* bodyFile_ = nullptr;  // the hop's body, read as it goes out
  int64_t bodySize_ = 0;
};

}  // namespace fnd::detail
