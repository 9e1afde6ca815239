// SDK threads: a thread object whose body is a function, registered with the
// SDK log under the thread that created it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "kcl/sys/sync.h"

namespace fnd { class Thread; }

namespace kcl {
// The non-copyable base of the SDK's handle objects.
class generic_handle {
 public:
  generic_handle() = default;
  generic_handle(const generic_handle&) = delete;
  generic_handle& operator=(const generic_handle&) = delete;
  virtual ~generic_handle() = default;
};
}  // namespace kcl

namespace kcl::sys {

// An abstract system thread. The derived class starts it (start_thread) and
// must join it in its own destructor (join), since run() belongs to it.
// Around run() the thread entry ignores SIGPIPE and sets the end event; an
// exception escaping run() is logged and ends only the thread.
class thread : public generic_handle {
 public:
  thread();
  ~thread() override;
  bool started() const { return started_; }
  // Manual-reset event set when run() has returned.
  event& end_event() { return end_; }

 protected:
  virtual void run() = 0;
  // Raises "unable to create system thread" (no banner) when the system refuses.
  void start_thread();
  // Joins once; a thread that never started is not joined. From the thread
  // itself it does nothing.
  void join();

 private:
  std::unique_ptr<fnd::Thread> handle_;
  bool started_ = false;
  event end_{true, "thread-timer"};
};

// A thread whose body is a function object, started at construction.
// Destroying it joins the thread (so it must not be destroyed on that thread).
class thread_functor : public thread {
 public:
  explicit thread_functor(std::function<void()> body);
  ~thread_functor() override;

  uint64_t creator_id() const { return creator_id_; }
  uint64_t own_id() const { return own_id_.load(); }

  // The name other components use for the running part.
  using thread_holder = thread_functor;

 protected:
  void run() override;

 private:
  uint64_t creator_id_;
  std::atomic<uint64_t> own_id_{0};
  std::function<void()> body_;
};

}  // namespace kcl::sys
