// The process's HTTP worker thread: runs every asynchronous transfer on one
// libcurl multi handle.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "curl_driver.h"

namespace fnd::detail {

class HttpWorker {
 public:
  // Created with its thread on first use; stopped and joined at process exit.
  static HttpWorker& shared();

  // Any thread. The transfer's events run on the worker thread.
  void start(std::shared_ptr<CurlTransfer> transfer);
  // Any thread. The worker drops the transfer soon after; events it produces
  // until then still run (their receiver ignores them).
  void cancel(std::shared_ptr<CurlTransfer> transfer);
  // Any thread. A transfer paused for its backlog receives again.
  void resume(std::shared_ptr<CurlTransfer> transfer);

  ~HttpWorker();
  HttpWorker(const HttpWorker&) = delete;
  HttpWorker& operator=(const HttpWorker&) = delete;

 private:
  HttpWorker();
  void run();

  std::mutex mutex_;
  std::vector<std::shared_ptr<CurlTransfer>> toStart_;
  std::vector<std::shared_ptr<CurlTransfer>> toCancel_;
  std::vector<std::shared_ptr<CurlTransfer>> toResume_;
  bool stopping_ = false;
  CurlDriver driver_;  // used by the worker thread only (wakeUp aside)
  std::thread thread_;
};

}  // namespace fnd::detail
