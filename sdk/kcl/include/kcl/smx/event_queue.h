// The event queue of one service: holders of event copies, oldest first, with
// front insertion for urgent requests, and the run-loop source that wakes the
// machine. Posts and close may come from any thread.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "kcl/smx/event.h"

namespace fnd {
class RunLoop;
class RunLoopSource;
namespace detail { class LoopCore; }
}  // namespace fnd

namespace kcl::smx {
namespace detail {

// One queued event: its id and a copy of it.
class event_holder_base {
 public:
  virtual ~event_holder_base() = default;
  int id() const { return id_; }
  const event& held() const { return *held_; }
  // Releases a poster waiting on this event (an event carrying a completion)
  // when the event is dropped without being handled.
  virtual void abandon() = 0;

 protected:
  int id_ = 0;
  const event* held_ = nullptr;
};

template <class E>
class event_holder final : public event_holder_base {
 public:
  explicit event_holder(const E& e) : ev_(e) {
    id_ = E::id;
    held_ = &ev_;
  }
  explicit event_holder(E&& e) : ev_(std::move(e)) {
    id_ = E::id;
    held_ = &ev_;
  }
  void abandon() override {
    if constexpr (requires { ev_.completion->abandon(); }) {
      if (ev_.completion) ev_.completion->abandon();
    }
  }

 private:
  E ev_;
};

}  // namespace detail

class event_queue {
 public:
  event_queue();
  ~event_queue();
  event_queue(const event_queue&) = delete;
  event_queue& operator=(const event_queue&) = delete;

  // Queues a copy of `e`: before every queued event with `front`, else after
  // them; then signals the attached source. Any thread. A closed queue refuses
  // the post and returns false (nothing would ever run it).
  template <class E>
  bool post(const E& e, bool front = false) {
    return push(std::make_unique<detail::event_holder<E>>(e), front);
  }
  // A temporary event is moved into its holder rather than copied (events
  // carry media descriptions and header sets).
  template <class E>
    requires(!std::is_lvalue_reference_v<E>)
  bool post(E&& e, bool front = false) {
    return push(std::make_unique<detail::event_holder<E>>(std::move(e)), front);
  }

  // Marks the queue closed and wakes the machine so that its loop ends. Any thread.
  void close();
  bool closed() const;
  // Takes the oldest holder (null when empty); `closed` tells whether the queue is closed.
  std::unique_ptr<detail::event_holder_base> pop(bool& closed);
  // Drops every queued holder (releasing posters that wait on them).
  void clear();
  size_t size() const;

  // The machine's binding: later posts signal `source` on `loop`.
  void attach(std::shared_ptr<fnd::RunLoopSource> source, fnd::RunLoop& loop);
  void detach();
  // The run loop that serves this queue's machine (null when none: own
  // thread not yet started, or pumped by hand).
  fnd::RunLoop* run_loop() const;

 private:
  bool push(std::unique_ptr<detail::event_holder_base> holder, bool front);

  mutable std::mutex mutex_;
  std::shared_ptr<fnd::RunLoopSource> source_;
  std::shared_ptr<fnd::detail::LoopCore> loop_core_;  // keeps loop_ alive
  fnd::RunLoop* loop_ = nullptr;
  bool closed_ = false;
  std::deque<std::unique_ptr<detail::event_holder_base>> holders_;
};

}  // namespace kcl::smx
