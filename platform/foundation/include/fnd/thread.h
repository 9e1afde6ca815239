// Named threads that can serve their own run loop, and calls onto the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace fnd {

class Thread {
 public:
  // Starts a named thread running body. Inside body RunLoop::current() is the
  // thread's own loop.
  static std::unique_ptr<Thread> start(std::string name, std::function<void()> body);
  ~Thread();  // joins
  void join();
  const std::string& name() const { return name_; }

  // The kernel thread id of the caller (printed in hex by the session log).
  static uint64_t currentId();
  // The name given to the calling thread by start() ("main" for the main thread).
  static std::string currentName();
  static void setCurrentName(std::string name);

 private:
  Thread(std::string name) : name_(std::move(name)) {}
  std::string name_;
  std::thread thread_;
};

struct MainThread {
  // Queues fn on the main loop and returns at once.
  static void post(std::function<void()> fn);
  // Runs fn on the main thread and waits until it has returned; runs it inline
  // when the caller is the main thread.
  static void call(const std::function<void()>& fn);
};

}  // namespace fnd
