// The multi-handle loop that runs CurlTransfers.
#include "curl_driver.h"

#include <algorithm>
#include <chrono>

namespace fnd::detail {

// Transfers sit in a list and have their easy handles attached to one multi handle; the two are
// kept in step, so a transfer leaving one leaves the other. Each step() lets curl work, asks a
// finished transfer whether another hop follows, ends idle ones, and then sleeps. Events run from
// inside these calls, so a shared pointer is held while a transfer may be dropped from the list.
CurlDriver::CurlDriver() {
  ensureCurlInitialized();
  multi_ = curl_multi_init();
}

CurlDriver::~CurlDriver() {
  for (const auto& transfer : active_) {
    // An easy handle has to leave the multi handle before it is cleaned up, which may happen when
    // the list lets go of the transfer.
    if (multi_) curl_multi_remove_handle(multi_, transfer->handle());
  }
  active_.clear();
  if (multi_) curl_multi_cleanup(multi_);
}

void CurlDriver::add(std::shared_ptr<CurlTransfer> transfer) {
  if (!multi_) {
    transfer->fail(makeUrlError(kURLErrorUnknown, "cannot create a transfer"));
    return;
  }
  if (!transfer->prepare()) return;
  if (curl_multi_add_handle(multi_, transfer->handle()) != CURLM_OK) {
    transfer->fail(makeUrlError(kURLErrorUnknown, "cannot start a transfer"));
    return;
  }
  active_.push_back(std::move(transfer));
}

void CurlDriver::remove(const CurlTransfer* transfer) {
  auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& t) { return t.get() == transfer; });
  if (it == active_.end()) return;
  curl_multi_remove_handle(multi_, (*it)->handle());
  active_.erase(it);
}

void CurlDriver::resume(const CurlTransfer* transfer) {
  auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& t) { return t.get() == transfer; });
  if (it == active_.end()) return;
  std::shared_ptr<CurlTransfer> held = *it;  // its events may run inside resume()
  held->resume();
}

void CurlDriver::detach(CURL* easy) {
  curl_multi_remove_handle(multi_, easy);
  std::erase_if(active_, [&](const auto& t) { return t->handle() == easy; });
}

void CurlDriver::step(Ms maxWait) {
  if (!multi_) return;
  int running = 0;
  curl_multi_perform(multi_, &running);

  bool ended = false;  // a transfer completed, failed or redirected: let the caller look
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    ended = true;
    // Copied out first, because the message is no longer valid once its handle is removed from the
    // multi handle.
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& t) { return t->handle() == easy; });
    if (it == active_.end()) continue;
    std::shared_ptr<CurlTransfer> transfer = *it;  // keeps it alive through its events
    // A finished handle must be removed and added again to run once more; hopEnded() reconfigures
    // the same handle for the next hop in between.
    curl_multi_remove_handle(multi_, easy);
    if (transfer->hopEnded(code)) {
      if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        detach(easy);
        transfer->fail(makeUrlError(kURLErrorUnknown, "cannot continue a transfer"));
      }
    } else {
      detach(easy);
    }
  }

  auto now = std::chrono::steady_clock::now();
  int64_t waitMs = maxWait.count();
  for (size_t i = 0; i < active_.size();) {
    std::shared_ptr<CurlTransfer> transfer = active_[i];
    int64_t remaining = transfer->idleRemainingMs(now);
    if (remaining <= 0) {
      ended = true;
      // Detached before fail(), so the list no longer holds the transfer when its done event runs.
      detach(transfer->handle());
      transfer->fail(makeUrlError(kURLErrorTimedOut));
      continue;  // active_[i] is now the next transfer
    }
    // Sleeps no longer than the nearest idle limit: with maxWait 1000 and 250 ms remaining, the
    // wait is 250 ms.
    waitMs = std::min(waitMs, remaining);
    ++i;
  }
  if (ended) return;
  curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<int64_t>(waitMs, 0)), nullptr);
}

void CurlDriver::wakeUp() {
  if (multi_) curl_multi_wakeup(multi_);
}

}  // namespace fnd::detail
