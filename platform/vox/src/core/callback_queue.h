// The engine's callback thread: observer errors and DTMF events are queued
// by the tick and delivered here, so a slow receiver stalls no tick. flush()
// lets the stepped clock deliver everything a step produced before it returns.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vox::core {

class CallbackQueue {
 public:
  CallbackQueue();
  ~CallbackQueue();
  CallbackQueue(const CallbackQueue&) = delete;
  CallbackQueue& operator=(const CallbackQueue&) = delete;

  void post(std::function<void()> call);
  // Waits until every call posted so far has run (returns at once on the
  // queue's own thread).
  void flush();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> calls_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vox::core
