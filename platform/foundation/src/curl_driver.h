// Runs any number of CurlTransfers on one libcurl multi handle from the
// calling thread: lets curl work, completes and redirects transfers, enforces
// their idle time-outs, and sleeps until there is socket activity or a wake-up.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <vector>

#include "curl_transfer.h"

namespace fnd::detail {

class CurlDriver {
 public:
  CurlDriver();
  // Releases the remaining transfers without any further events.
  ~CurlDriver();
  CurlDriver(const CurlDriver&) = delete;
  CurlDriver& operator=(const CurlDriver&) = delete;

  // Driving thread. Prepares the transfer and starts it; a transfer that fails
  // to prepare has already reported done() and is not kept.
  void add(std::shared_ptr<CurlTransfer> transfer);
  // Driving thread. Drops the transfer without any further events.
  void remove(const CurlTransfer* transfer);
  // Driving thread. Lets a paused transfer receive again (ignored when it has
  // ended or was removed).
  void resume(const CurlTransfer* transfer);
  // Driving thread. One round: curl works, finished hops are completed or
  // redirected, idle transfers time out; then waits up to maxWait for socket
  // activity, the earliest idle time-out or wakeUp() -- unless a transfer
  // ended in this round, when it returns at once.
  void step(Ms maxWait);
  bool empty() const { return active_.empty(); }

  // Any thread: makes a waiting step() return early.
  void wakeUp();

 private:
  void detach(CURL* easy);

  CURLM* multi_ = nullptr;
  std::vector<std::shared_ptr<CurlTransfer>> active_;
};

}  // namespace fnd::detail
