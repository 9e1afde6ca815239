#include "pushsvc/push_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "fnd/run_loop.h"

namespace pushsvc {

namespace {

// A connection attempt that hears nothing gives up after this.
constexpr int kConnectLimitMs = 10000;

// One worker's run, from a registration to stop(): its thread, and the
// descriptor that wakes it to stop.
struct Run {
  PushClientOptions options;
  int wake = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
  // Pushes handed to the main thread and not yet run there. Shared with the
  // blocks themselves, which may outlive the run.
  std::shared_ptr<std::atomic<size_t>> waitingPushes = std::make_shared<std::atomic<size_t>>(0);
};

// What one connection ended with.
struct Ended {
  bool gotToken = false;
  std::string why;
};

}  // namespace

struct PushClient::Shared {
  // Main thread only.
  PushHandlers handlers;
  uint64_t generation = 0;  // counts the runs; a block of an ended run is dropped
  bool failurePending = false;
  fnd::Data token;  // the current connection's
  std::unique_ptr<Run> run;
};

namespace {

// Runs fn with the client's shared state on the main thread, when the run of
// `generation` is still the current one by then.
void onMain(const std::weak_ptr<PushClient::Shared>& weak, uint64_t generation,
            std::function<void(PushClient::Shared&)> fn) {
  fnd::RunLoop::main().perform([weak, generation, fn = std::move(fn)] {
    auto shared = weak.lock();
    if (shared && shared->run && shared->generation == generation) fn(*shared);
  });
}

// Waits until the descriptor is ready for `events`; false when the run is
// stopped or the limit passed first (-1 waits without limit).
bool waitFor(Run& run, int fd, short events, int limitMs) {
  pollfd fds[2] = {{run.wake, POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, limitMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && !run.stopping && fds[0].revents == 0;
  }
}

// Sleeps for the back-off; true when the run was stopped meanwhile.
bool stoppedWithin(Run& run, std::chrono::milliseconds wait) {
  pollfd wake{run.wake, POLLIN, 0};
  while (::poll(&wake, 1, static_cast<int>(wait.count())) < 0 && errno == EINTR) {
  }
  return run.stopping;
}

int connectTo(Run& run, std::string& why) {
  const std::string& gateway = run.options.gateway;
  const size_t colon = gateway.rfind(':');
  if (colon == std::string::npos) {
    why = "no port in the gateway's address";
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(gateway.substr(0, colon).c_str(), gateway.substr(colon + 1).c_str(), &hints, &found) != 0 ||
      !found) {
    why = "the gateway's address does not resolve";
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int result = fd < 0 ? -1 : ::connect(fd, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (result != 0 && errno == EINPROGRESS) {
    if (waitFor(run, fd, POLLOUT, kConnectLimitMs)) {
      int error = 0;
      socklen_t size = sizeof error;
      result = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 ? 0 : -1;
      errno = error;
    } else {
      errno = ETIMEDOUT;
    }
  }
  if (result != 0) {
    why = run.stopping ? "stopped" : std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// One connection, from its start to its end: its frames are handed to the
// main thread as they come.
Ended serveConnection(Run& run, const std::weak_ptr<PushClient::Shared>& weak, uint64_t generation) {
  Ended ended;
  const int fd = connectTo(run, ended.why);
  if (fd < 0) return ended;
  FrameReader reader(run.options.maxFrameBytes);
  uint8_t chunk[4096];
  while (waitFor(run, fd, POLLIN, -1)) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      ended.why = got == 0 ? "the gateway closed the connection" : std::strerror(errno);
      break;
    }
    for (Frame& frame : reader.feed(chunk, static_cast<size_t>(got))) {
      if (auto* token = std::get_if<TokenFrame>(&frame)) {
        ended.gotToken = true;
        onMain(weak, generation, [token = std::move(token->token)](PushClient::Shared& shared) {
          shared.token = token;
          shared.failurePending = false;
          if (shared.handlers.didRegister) shared.handlers.didRegister(token);
        });
      } else if (run.waitingPushes->load() < run.options.mostWaitingPushes) {
        // A push only brings the next poll forward, which those already
        // waiting do as well: past a few, a gateway's flood is dropped here
        // instead of piling up on the main thread.
        ++*run.waitingPushes;
        fnd::RunLoop::main().perform(
            [weak, generation, waiting = run.waitingPushes, payload = std::move(std::get<PushFrame>(frame).payload)] {
              --*waiting;
              auto shared = weak.lock();
              if (shared && shared->run && shared->generation == generation && shared->handlers.didReceive)
                shared->handlers.didReceive(payload);
            });
      }
    }
    if (reader.failed()) {
      ended.why = "bad frame from the gateway: " + reader.error();
      break;
    }
  }
  ::close(fd);
  return ended;
}

void work(Run& run, std::weak_ptr<PushClient::Shared> weak, uint64_t generation) {
  std::chrono::milliseconds backOff = run.options.firstRetry;
  while (!run.stopping) {
    Ended ended = serveConnection(run, weak, generation);
    if (run.stopping) break;
    onMain(weak, generation, [](PushClient::Shared& shared) { shared.token.clear(); });
    if (ended.gotToken) {
      backOff = run.options.firstRetry;
    } else {
      onMain(weak, generation, [why = ended.why](PushClient::Shared& shared) {
        if (!shared.failurePending) return;
        shared.failurePending = false;
        if (shared.handlers.didFailToRegister)
          shared.handlers.didFailToRegister(fnd::Error::make(kGatewayErrorDomain, 1, "push gateway: " + why));
      });
    }
    if (stoppedWithin(run, backOff)) break;
    backOff = std::min(backOff * 2, run.options.longestRetry);
  }
}

}  // namespace

PushClient::PushClient(PushClientOptions options) : options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

PushClient::~PushClient() { stop(); }

void PushClient::setHandlers(PushHandlers handlers) { shared_->handlers = std::move(handlers); }

void PushClient::registerForRemoteNotifications() {
  Shared& shared = *shared_;
  if (options_.gateway.empty()) {
    std::weak_ptr<Shared> weak = shared_;
    fnd::RunLoop::main().perform([weak] {
      auto alive = weak.lock();
      if (alive && alive->handlers.didFailToRegister)
        alive->handlers.didFailToRegister(
            fnd::Error::make(kUnavailableDomain, kUnavailableCode, "remote notifications are not supported"));
    });
    return;
  }
  if (shared.run) {
    // Connected: the token is told again; connecting: told when it comes.
    if (!shared.token.empty()) {
      onMain(shared_, shared.generation, [](Shared& s) {
        if (!s.token.empty() && s.handlers.didRegister) s.handlers.didRegister(s.token);
      });
    } else {
      shared.failurePending = true;
    }
    return;
  }
  shared.failurePending = true;
  shared.token.clear();
  const uint64_t generation = ++shared.generation;
  auto run = std::make_unique<Run>();
  run->options = options_;
  run->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Run& started = *run;
  shared.run = std::move(run);
  started.thread = std::thread(work, std::ref(started), std::weak_ptr<Shared>(shared_), generation);
}

void PushClient::stop() {
  Shared& shared = *shared_;
  if (!shared.run) return;
  std::unique_ptr<Run> run = std::move(shared.run);
  run->stopping = true;
  const uint64_t one = 1;
  if (run->wake >= 0) (void)!::write(run->wake, &one, sizeof one);
  if (run->thread.joinable()) run->thread.join();
  if (run->wake >= 0) ::close(run->wake);
  shared.token.clear();
  shared.failurePending = false;
}

bool PushClient::running() const { return shared_->run != nullptr; }

}  // namespace pushsvc
