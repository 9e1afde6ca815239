// The event queue: holders under a lock, and the source that wakes the machine.
#include "kcl/smx/event_queue.h"

#include "fnd/run_loop.h"

namespace kcl::smx {

event_queue::event_queue() = default;

// Events still queued are told they are abandoned before their holders are destroyed.
event_queue::~event_queue() { clear(); }

bool event_queue::push(std::unique_ptr<detail::event_holder_base> holder, bool front) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (front) {
    holders_.push_front(std::move(holder));
  } else {
    holders_.push_back(std::move(holder));
  }
  // The source is null before attach() and after detach(); an event pushed then simply waits in
  // the deque.
  if (source_) source_->signal();  // also wakes the source's loop
  return true;
}

// Refuses later pushes but keeps what is queued. The signal makes the loop run once more, so that
// it notices the closed state even with no event waiting.
void event_queue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (source_) source_->signal();
}

bool event_queue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// The flag and the holder are read under one lock. A null result with closed set therefore means
// drained for good, since push() adds nothing after closing.
std::unique_ptr<detail::event_holder_base> event_queue::pop(bool& closed) {
  std::lock_guard lock(mutex_);
  closed = closed_;
  if (holders_.empty()) return nullptr;
  auto holder = std::move(holders_.front());
  holders_.pop_front();
  return holder;
}

void event_queue::clear() {
  // The holders are swapped out first so that abandon() and their destructors run without the
  // lock; code they call may then use this queue without deadlocking.
  std::deque<std::unique_ptr<detail::event_holder_base>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(holders_);
  }
  for (auto& h : dropped) h->abandon();
}

size_t event_queue::size() const {
  std::lock_guard lock(mutex_);
  return holders_.size();
}

void event_queue::attach(std::shared_ptr<fnd::RunLoopSource> source, fnd::RunLoop& loop) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
  loop_core_ = loop.coreShared();
  loop_ = &loop;
}

void event_queue::detach() {
  std::lock_guard lock(mutex_);
  source_.reset();
  loop_ = nullptr;
  loop_core_.reset();
}

fnd::RunLoop* event_queue::run_loop() const {
  std::lock_guard lock(mutex_);
  return loop_;
}

}  // namespace kcl::smx
