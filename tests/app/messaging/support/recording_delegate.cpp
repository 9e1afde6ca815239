// The recording delegate's read-back.
#include "recording_delegate.h"

namespace messaging_test {

// Returns a copy made under the lock, so a caller can walk it while further callbacks are
// recorded.
std::vector<Event> RecordingDelegate::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingDelegate::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Event& e : events_) out.push_back(e.name);
  return out;
}

size_t RecordingDelegate::count() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::vector<Event> RecordingDelegate::named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const Event& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

// Leaves the locking to events(): mutex_ is not recursive, so holding it here as well would
// deadlock. n counts from 0, so with three events 2 is the last valid one.
Event RecordingDelegate::event(size_t n) const {
  std::vector<Event> all = events();
  if (n < all.size()) return all[n];
  ADD_FAILURE() << "no event " << n << " among " << all.size();
  return Event{};
}

// n counts among events of this name: after A, B, A, namedEvent("A", 1) is the third event. The
// fallback keeps the name so that a later arg() failure can still say which event was missing.
Event RecordingDelegate::namedEvent(const std::string& name, size_t n) const {
  std::vector<Event> all = named(name);
  if (n < all.size()) return all[n];
  ADD_FAILURE() << "no " << name << " event " << n << " among " << all.size();
  return Event{name};
}

// Empties the event list and nothing else: ignored callbacks and onEvent stay as set, and event
// numbers start from 0 again.
void RecordingDelegate::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace messaging_test
