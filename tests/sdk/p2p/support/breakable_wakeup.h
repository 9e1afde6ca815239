// The wake-up event of the next network manager made, in the test's hands:
// break() makes it unreadable for good (its writable end is shut), and every
// event made after the first fails to be made, so the manager's thread can
// neither read its event nor make a new one.
#pragma once

#include <sys/socket.h>

#include <atomic>

#include "knet/socket.h"

namespace p2ptest {

class BreakableWakeup {
 public:
  BreakableWakeup() {
    auto event = knet::socket::NewPollableEvent();
    writableFd_ = event && event->partner ? event->partner->fd : -1;
    held_ = std::move(event);
    previous_ = knet::socket::SetPollableEventMaker([this]() -> knet::socket::FileDescPtr {
      ++made_;
      return std::move(held_);  // the first call takes it, later ones get null
    });
  }
  ~BreakableWakeup() { knet::socket::SetPollableEventMaker(previous_); }
  BreakableWakeup(const BreakableWakeup&) = delete;
  BreakableWakeup& operator=(const BreakableWakeup&) = delete;

  // The reading end then sees the end of the stream at every poll.
  void breakIt() {
    if (writableFd_ >= 0) ::shutdown(writableFd_, SHUT_WR);
  }
  int made() const { return made_.load(); }

 private:
  knet::socket::FileDescPtr held_;
  int writableFd_ = -1;
  std::atomic<int> made_{0};
  knet::socket::PollableEventMaker previous_;
};

}  // namespace p2ptest
