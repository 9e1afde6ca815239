#include "pushsvc/push_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "fnd/run_loop.h"

namespace pushsvc {

namespace {

using Clock = std::chrono::steady_clock;

// A connection attempt that hears nothing gives up after this.
constexpr auto kConnectLimit = std::chrono::milliseconds(10000);

// One worker's run, from a registration to stop(). The worker and the client
// share it: stop() only marks it stopped and wakes the worker, which may
// still be in a name lookup, and whichever lets go last closes the wake.
struct Run {
  ~Run() {
    if (wake >= 0) ::close(wake);
  }
  PushClientOptions options;
  int wake = -1;
  std::atomic<bool> stopping{false};
  // Pushes handed to the main thread and not yet run there. Shared with the
  // blocks themselves, which may outlive the run.
  std::shared_ptr<std::atomic<size_t>> waitingPushes = std::make_shared<std::atomic<size_t>>(0);
};

// What one connection ended with.
struct Ended {
  bool gotToken = false;
  std::string why;
};

enum class Waited { kReady, kTimedOut, kStopped };

}  // namespace

struct PushClient::Shared {
  // Main thread only.
  PushHandlers handlers;
  uint64_t generation = 0;  // counts the runs; a block of an ended run is dropped
  bool failurePending = false;
  fnd::Data token;  // the current connection's
  std::shared_ptr<Run> run;
};

namespace {

// Runs fn with the client's shared state on the main thread, when the run of
// `generation` is still the current one by then. A stopped run hands nothing
// over (the main run loop itself outlives every worker).
void onMain(const Run& run, const std::weak_ptr<PushClient::Shared>& weak, uint64_t generation,
            std::function<void(PushClient::Shared&)> fn) {
  if (run.stopping) return;
  fnd::RunLoop::main().perform([weak, generation, fn = std::move(fn)] {
    auto shared = weak.lock();
    if (shared && shared->run && shared->generation == generation) fn(*shared);
  });
}

int millisecondsUntil(Clock::time_point due) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 24 * 3600 * 1000));
}

// Waits until the descriptor is ready for `events`, the run is stopped or
// the deadline passed.
Waited waitFor(Run& run, int fd, short events, Clock::time_point due) {
  pollfd fds[2] = {{run.wake, POLLIN, 0}, {fd, events, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, millisecondsUntil(due));
    if (ready < 0 && errno == EINTR) continue;
    if (run.stopping || fds[0].revents != 0) return Waited::kStopped;
    return ready > 0 ? Waited::kReady : Waited::kTimedOut;
  }
}

// Sleeps for the back-off; true when the run was stopped meanwhile.
bool stoppedWithin(Run& run, std::chrono::milliseconds wait) {
  pollfd wake{run.wake, POLLIN, 0};
  while (::poll(&wake, 1, static_cast<int>(wait.count())) < 0 && errno == EINTR) {
  }
  return run.stopping;
}

// The gateway's IPv4 address and port, looked up; nothing (and why) when it
// has none or the run was stopped meanwhile.
std::optional<sockaddr_in> gatewayAddress(Run& run, std::string& why) {
  const std::string& gateway = run.options.gateway;
  const size_t colon = gateway.rfind(':');
  unsigned port = 0;
  const char* digits = gateway.data() + colon + 1;
  const char* last = gateway.data() + gateway.size();
  if (colon == std::string::npos || std::from_chars(digits, last, port).ptr != last || port == 0 || port > 65535) {
    why = "no port in the gateway's address";
    return std::nullopt;
  }
  const std::string host = gateway.substr(0, colon);
  const std::optional<std::string> found = run.options.lookUp ? run.options.lookUp(host) : fnd::resolveIPv4(host);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (run.stopping) {
    why = "stopped";
    return std::nullopt;
  }
  if (!found || ::inet_pton(AF_INET, found->c_str(), &address.sin_addr) != 1) {
    why = "the gateway's address does not resolve";
    return std::nullopt;
  }
  return address;
}

int connectTo(Run& run, std::string& why) {
  const std::optional<sockaddr_in> address = gatewayAddress(run, why);
  if (!address) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  if (result != 0 && errno == EINPROGRESS) {
    if (waitFor(run, fd, POLLOUT, Clock::now() + kConnectLimit) == Waited::kReady) {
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

// Whether the connection has gone silent, and when a ping is due: the token
// is awaited the answer limit from the start; afterwards a ping goes out once
// nothing passed either way for the ping interval, and a gateway that has
// answered a ping before is given the answer limit for each.
struct Liveness {
  explicit Liveness(const PushClientOptions& given) : options(given) {}
  const PushClientOptions& options;
  Clock::time_point lastHeard = Clock::now();
  Clock::time_point lastPing{};
  bool tokenCame = false;
  bool pingOwed = false;
  bool answersPings = false;

  bool givesUp() const { return !tokenCame || (pingOwed && answersPings); }
  Clock::time_point due() const {
    if (!tokenCame) return lastHeard + options.answerLimit;
    if (givesUp()) return lastPing + options.answerLimit;
    return std::max(lastHeard, lastPing) + options.pingInterval;
  }
  void heard(bool pong) {
    lastHeard = Clock::now();
    pingOwed = false;
    answersPings |= pong;
  }
};

// One connection, from its start to its end: its frames are handed to the
// main thread as they come.
Ended serveConnection(Run& run, const std::weak_ptr<PushClient::Shared>& weak, uint64_t generation) {
  Ended ended;
  const int fd = connectTo(run, ended.why);
  if (fd < 0) return ended;
  FrameReader reader(run.options.maxFrameBytes);
  Liveness liveness(run.options);
  const std::string ping = encodeFrame(kPingFrame, "");
  uint8_t chunk[4096];
  for (;;) {
    const Waited waited = waitFor(run, fd, POLLIN, liveness.due());
    if (waited == Waited::kStopped) break;
    if (waited == Waited::kTimedOut) {
      if (liveness.givesUp()) {
        ended.why = liveness.tokenCame ? "the gateway stopped answering" : "no token from the gateway";
        break;
      }
      // A full send buffer is a ping of its own: the gateway reads nothing.
      if (::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN &&
          errno != EINTR) {
        ended.why = std::strerror(errno);
        break;
      }
      liveness.lastPing = Clock::now();
      liveness.pingOwed = true;
      continue;
    }
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      ended.why = got == 0 ? "the gateway closed the connection" : std::strerror(errno);
      break;
    }
    bool pong = false;
    for (Frame& frame : reader.feed(chunk, static_cast<size_t>(got))) {
      if (auto* token = std::get_if<TokenFrame>(&frame)) {
        ended.gotToken = liveness.tokenCame = true;
        onMain(run, weak, generation, [token = std::move(token->token)](PushClient::Shared& shared) {
          shared.token = token;
          shared.failurePending = false;
          if (shared.handlers.didRegister) shared.handlers.didRegister(token);
        });
      } else if (std::holds_alternative<PongFrame>(frame)) {
        pong = true;
      } else if (run.waitingPushes->load() < run.options.mostWaitingPushes && !run.stopping) {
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
    liveness.heard(pong);
  }
  ::close(fd);
  return ended;
}

void work(std::shared_ptr<Run> owned, std::weak_ptr<PushClient::Shared> weak, uint64_t generation) {
  Run& run = *owned;
  std::chrono::milliseconds backOff = run.options.firstRetry;
  while (!run.stopping) {
    Ended ended = serveConnection(run, weak, generation);
    if (run.stopping) break;
    onMain(run, weak, generation, [](PushClient::Shared& shared) { shared.token.clear(); });
    if (ended.gotToken) {
      backOff = run.options.firstRetry;
    } else {
      onMain(run, weak, generation, [why = ended.why](PushClient::Shared& shared) {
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
      onMain(*shared.run, shared_, shared.generation, [](Shared& s) {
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
  auto run = std::make_shared<Run>();
  run->options = options_;
  run->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  shared.run = run;
  // Never joined: stop() does not wait, and the worker holds its run.
  std::thread(work, std::move(run), std::weak_ptr<Shared>(shared_), generation).detach();
}

void PushClient::stop() {
  Shared& shared = *shared_;
  if (!shared.run) return;
  std::shared_ptr<Run> run = std::move(shared.run);
  run->stopping = true;
  const uint64_t one = 1;
  if (run->wake >= 0) (void)!::write(run->wake, &one, sizeof one);
  shared.token.clear();
  shared.failurePending = false;
}

bool PushClient::running() const { return shared_->run != nullptr; }

}  // namespace pushsvc
