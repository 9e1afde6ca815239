/*
 * Two cross-thread helpers and a port reservation for network tests. The watchdog's thread sleeps
 * on a condition variable until it is dismissed or its time runs out, and the gate parks a run
 * loop on a future that its release fulfils.
 */
#include "stream_support.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kcl/sf/service.h"

namespace rmtest {

uint16_t closed_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000001);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);  // the socket stays open
}

// The thread member is declared last, so the mutex, the condition variable and the flag exist
// before the thread uses them.
Watchdog::Watchdog(std::string what, int seconds)
    : thread_([this, what = std::move(what), seconds] {
        std::unique_lock lock(mutex_);
        if (dismissed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) return;
        std::fprintf(stderr, "watchdog: %s still blocked after %d s\n", what.c_str(), seconds);
        std::fflush(stderr);
        std::_Exit(1);
      }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  dismissed_.notify_all();
  thread_.join();
}

MachineGate::MachineGate(tag_service_handle* handle) : handle_(handle) {
  kcl::sf::service* s = kcl::sf::service::from_handle(handle);
  if (!s) return;
  fnd::RunLoop* loop = nullptr;
  if (!wait_until([&] { return (loop = s->get_queue().run_loop()) != nullptr; })) return;
  std::shared_future<void> open = open_.get_future().share();
  // The block captures the flag and the future by value: once a destroyed gate has fulfilled its
  // promise, a block that starts late returns at once.
  loop->perform([entered = entered_, open] {
    *entered = true;
    open.wait();
  });
  held_ = wait_until([&] { return entered_->load(); });
}

size_t MachineGate::queued() const {
  kcl::sf::service* s = kcl::sf::service::from_handle(handle_);
  return s ? s->get_queue().size() : 0;
}

void MachineGate::release() {
  if (released_) return;
  released_ = true;
  open_.set_value();
}

}  // namespace rmtest
