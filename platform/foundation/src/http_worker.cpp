// The worker thread that carries out asynchronous HTTP transfers.
#include "http_worker.h"

#include <algorithm>

#include "fnd/cookie_store.h"
#include "fnd/thread.h"

namespace fnd::detail {

HttpWorker& HttpWorker::shared() {
  // Transfers use the shared cookie store; creating it first makes it outlive
  // the worker at exit.
  (void)CookieStore::shared();
  static HttpWorker worker;
  return worker;
}

HttpWorker::HttpWorker() : thread_([this] { run(); }) {}

HttpWorker::~HttpWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  driver_.wakeUp();
  if (thread_.joinable()) thread_.join();
}

void HttpWorker::start(std::shared_ptr<CurlTransfer> transfer) {
  {
    std::lock_guard lock(mutex_);
    toStart_.push_back(std::move(transfer));
  }
  driver_.wakeUp();
}

void HttpWorker::cancel(std::shared_ptr<CurlTransfer> transfer) {
  {
    std::lock_guard lock(mutex_);
    toCancel_.push_back(std::move(transfer));
  }
  driver_.wakeUp();
}

void HttpWorker::resume(std::shared_ptr<CurlTransfer> transfer) {
  {
    std::lock_guard lock(mutex_);
    toResume_.push_back(std::move(transfer));
  }
  driver_.wakeUp();
}

void HttpWorker::run() {
  Thread::setCurrentName("http");
  for (;;) {
    std::vector<std::shared_ptr<CurlTransfer>> starting;
    std::vector<std::shared_ptr<CurlTransfer>> cancelling;
    std::vector<std::shared_ptr<CurlTransfer>> resuming;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      starting.swap(toStart_);
      cancelling.swap(toCancel_);
      resuming.swap(toResume_);
    }
    for (auto& transfer : starting) {
      bool cancelled = std::find(cancelling.begin(), cancelling.end(), transfer) != cancelling.end();
      if (!cancelled) driver_.add(std::move(transfer));
    }
    for (const auto& transfer : cancelling) driver_.remove(transfer.get());
    for (const auto& transfer : resuming) driver_.resume(transfer.get());
    // Every change of work comes with a wake-up, so the wait may be long.
    driver_.step(Ms(60000));
  }
}

}  // namespace fnd::detail
