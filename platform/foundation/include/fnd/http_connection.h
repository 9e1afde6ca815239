// An asynchronous HTTP transfer whose progress is reported to a delegate on
// the run loop that started it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fnd/http.h"

namespace fnd {

class HttpConnection;

// Receives a connection's progress. Every method runs on the loop that called
// start(), in the order the transfer produced the events:
//   connectionDidSendBodyData   zero or more times while the body goes out,
//   connectionWillRedirect once per redirect followed, before the next hop,
//   connectionDidReceiveResponse once, with status and headers (empty body),
//   connectionDidReceiveData     zero or more times, in arrival order,
//   (a "multipart/x-mixed-replace" reply repeats these two for every part:
//   the reply's status and headers with the part's own fields, then the
//   part's body),
// then exactly one of connectionDidFinishLoading / connectionDidFailWithError.
// A failure may come at any point, also before any response. A 4xx or 5xx
// status is a response, not a failure. A method may cancel the connection or
// drop the last reference to it; nothing is delivered after that.
class HttpConnectionDelegate {
 public:
  virtual ~HttpConnectionDelegate() = default;
  virtual void connectionDidReceiveResponse(HttpConnection& connection, const HttpResponse& response) {
    (void)connection;
    (void)response;
  }
  // A redirect response (status and headers) and the URL the next hop asks for.
  virtual void connectionWillRedirect(HttpConnection& connection, const HttpResponse& redirect,
                                      const std::string& nextUrl) {
    (void)connection;
    (void)redirect;
    (void)nextUrl;
  }
  virtual void connectionDidReceiveData(HttpConnection& connection, std::string_view data) {
    (void)connection;
    (void)data;
  }
  // Totals so far for the body being sent (restarted when a 307/308 redirect
  // sends it again).
  virtual void connectionDidSendBodyData(HttpConnection& connection, int64_t totalBytesWritten,
                                         int64_t totalBytesExpectedToWrite) {
    (void)connection;
    (void)totalBytesWritten;
    (void)totalBytesExpectedToWrite;
  }
  virtual void connectionDidFinishLoading(HttpConnection& connection) { (void)connection; }
  // The error is in kURLErrorDomain.
  virtual void connectionDidFailWithError(HttpConnection& connection, const ErrorPtr& error) {
    (void)connection;
    (void)error;
  }
};

// Owned by whoever creates it. The transfer runs on the process's HTTP worker
// thread; destroying the connection cancels it. The delegate is held weakly:
// when it has gone, the transfer is cancelled at the next event.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  static std::shared_ptr<HttpConnection> create(HttpRequest request,
                                                std::weak_ptr<HttpConnectionDelegate> delegate);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Begins the transfer; callbacks go to RunLoop::current() of the calling
  // thread, which must serve its loop. Only the first call has an effect, and
  // none after cancel(). A URL that cannot be used fails through the delegate
  // (on a later turn of the loop), never synchronously.
  void start();
  // Any thread. Stops the transfer; once this returns no delegate method
  // starts again (a method already running on the loop's thread finishes).
  // Safe to call from inside a delegate method, and more than once.
  void cancel();

  const HttpRequest& request() const { return request_; }
  // True after start() until the final callback was delivered or cancel().
  bool isRunning() const;

  // Received bytes wait for the loop in a queue. Once about this many wait,
  // the transfer stops receiving until the loop has taken most of them, so a
  // slow loop holds a download back instead of buffering it whole.
  static constexpr size_t kBacklogLimit = size_t{1} << 20;
  // Any thread: bytes received and not yet handed to the delegate.
  size_t backlogBytes() const;

  struct Core;
  // Only create() can make the key.
  class Key {
    friend class HttpConnection;
    Key() = default;
  };
  HttpConnection(Key, HttpRequest request, std::weak_ptr<HttpConnectionDelegate> delegate);

 private:
  HttpRequest request_;
  std::shared_ptr<Core> core_;
};

}  // namespace fnd
