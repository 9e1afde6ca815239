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
  // The same, on a thread of the process's pool: one left idle by an earlier
  // body when there is one, else a new one that stays for later bodies once
  // this one has returned. A pooled thread starts each body afresh: its own
  // run loop, notification queue and name are those of a new thread. For
  // work that starts many short-lived threads, whose creation and release of
  // stacks (and the memory-map flushes on every core that come with them)
  // would otherwise be paid each time.
  static std::unique_ptr<Thread> startReused(std::string name, std::function<void()> body);
  // Joins. When the last owner lets go on the thread itself (inside body) the
  // thread is detached instead: it ends when body returns and is reclaimed
  // then, and nothing waits for it.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits until body has returned and the thread has ended. On the main thread
  // the wait serves other threads' MainThread::call requests, so a body that
  // calls onto the main thread cannot deadlock against it. From the thread
  // itself it returns at once.
  void join();
  const std::string& name() const { return name_; }

  // The kernel thread id of the caller (printed in hex by the session log).
  static uint64_t currentId();
  // The name given to the calling thread by start() ("main" for the main thread).
  static std::string currentName();
  static void setCurrentName(std::string name);
  // Marks the calling thread as background work: it keeps its fair share
  // of the processor, but when woken it waits for the running thread's
  // turn to end rather than taking the processor from it (from the window's
  // thread that handed it work, say). For the rest of the thread's life.
  static void setCurrentBackground();

  struct State;  // private: the body's end, shared with the running thread

 private:
  explicit Thread(std::string name);
  std::string name_;
  bool pooled_ = false;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

struct MainThread {
  // Queues fn on the main loop and returns at once.
  static void post(std::function<void()> fn);
  // Runs fn on the main thread and waits until it has returned; runs it inline
  // when the caller is the main thread. fn runs in a turn of the main loop, or
  // earlier when the main thread is waiting for a thread or an operation queue
  // (Thread::join, OperationQueue::waitUntilAllDone and its destructor): such
  // a wait runs pending calls, possibly ahead of blocks posted before them.
  // An exception from fn is rethrown on the caller.
  static void call(const std::function<void()>& fn);
};

}  // namespace fnd
