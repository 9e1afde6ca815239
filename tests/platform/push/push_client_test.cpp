// The push client against a small gateway of the test's own: the token comes
// to the main thread, pushes follow it there; a bad or oversized frame closes
// only that connection and the client connects again; a lost gateway is
// tried again after the back-off, and so is one gone silent, while one that
// answers pings or drops them is kept; without a gateway registration fails
// with the silent code; nothing of the client leaks into a child process;
// stopping never waits for the gateway's name lookup.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fnd/run_loop.h"
#include "pushsvc/push_client.h"

namespace {

using namespace std::chrono_literals;

// Listens on 127.0.0.1 (a port the kernel gives, held while it lives) and
// answers each connection with the next script of frames; a connection whose
// script is used up gets the token "d1" then stays open. It reads the
// device's pings, and answers them when made to.
class FakeGateway {
 public:
  enum class Pings { kDropped, kAnswered };
  explicit FakeGateway(Pings pings = Pings::kDropped) : pings_(pings) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    (void)!::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeGateway() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) ::close(fd);
    std::lock_guard lock(mutex_);
    for (const Connection& connection : connections_) ::close(connection.fd);
  }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // What the next connection is sent.
  void script(std::vector<std::string> frames) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(frames));
  }
  // Sends bytes on the newest connection.
  void send(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    ASSERT_FALSE(connections_.empty());
    (void)!::write(connections_.back().fd, bytes.data(), bytes.size());
  }
  // Closes every connection (the client sees the gateway go).
  void dropAll() {
    std::lock_guard lock(mutex_);
    for (const Connection& connection : connections_) ::shutdown(connection.fd, SHUT_RDWR);
  }
  // The connections open now go silent without closing, as when the network
  // between loses their packets: nothing more is answered on them. Later
  // connections are served.
  void silence() {
    std::lock_guard lock(mutex_);
    for (Connection& connection : connections_) connection.silent = true;
  }
  int accepted() const { return accepted_; }
  int pingsSeen() const { return pingsSeen_; }
  int pingsAnswered() const { return pingsAnswered_; }

 private:
  struct Connection {
    int fd = -1;
    bool silent = false;
    bool ended = false;
    std::string received;
  };
  void serve() {
    for (;;) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        for (const Connection& connection : connections_)
          if (!connection.ended) fds.push_back({connection.fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) accept();
      std::lock_guard lock(mutex_);
      for (size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents != 0) read(fds[i].fd);
    }
  }
  void read(int fd) {
    auto it = std::find_if(connections_.begin(), connections_.end(), [fd](auto& c) { return c.fd == fd; });
    char chunk[512];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got <= 0) {
      it->ended = got == 0 || (errno != EAGAIN && errno != EINTR);
      return;
    }
    it->received.append(chunk, static_cast<size_t>(got));
    static const std::string ping = pushsvc::encodeFrame(pushsvc::kPingFrame, "");
    static const std::string pong = pushsvc::encodeFrame(pushsvc::kPongFrame, "");
    while (it->received.size() >= ping.size()) {
      EXPECT_EQ(it->received.substr(0, ping.size()), ping) << "the device sent more than pings";
      it->received.erase(0, ping.size());
      ++pingsSeen_;
      if (pings_ == Pings::kAnswered && !it->silent) {
        (void)!::write(fd, pong.data(), pong.size());
        ++pingsAnswered_;
      }
    }
  }
  void accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    connections_.push_back({.fd = fd});
    // Counted before the client can read its token.
    ++accepted_;
    std::vector<std::string> frames = {pushsvc::encodeFrame(pushsvc::kTokenFrame, "d1")};
    if (!scripts_.empty()) {
      frames = std::move(scripts_.front());
      scripts_.pop_front();
    }
    for (const std::string& frame : frames) (void)!::write(fd, frame.data(), frame.size());
  }
  const Pings pings_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Connection> connections_;
  std::deque<std::vector<std::string>> scripts_;
  std::atomic<int> accepted_{0};
  std::atomic<int> pingsSeen_{0};
  std::atomic<int> pingsAnswered_{0};
};

// A name lookup the test holds: each call waits until released, then
// answers 127.0.0.1. A client that waits for it gets its answer after 20 s
// (the lookup's `timedOut` then says so) instead of hanging the test.
struct HeldLookup {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  bool left = false;
  bool timedOut = false;

  std::optional<std::string> operator()() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    timedOut = !changed.wait_for(lock, 20s, [&] { return released; });
    left = true;
    return "127.0.0.1";
  }
  bool waitUntilEntered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The descriptors the process holds, each with what it is open on. Workers
// of earlier tests' stopped clients may still be closing theirs.
std::set<std::string> openDescriptors() {
  std::set<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind("/proc/", 0) != 0) open.insert(entry.path().filename().string() + " " + target);  // the listing's own
  }
  return open;
}

// What the application was told, each with whether it came on the main thread.
struct Told {
  std::vector<std::string> tokens;
  std::vector<std::string> senders;  // each push's "u"
  std::vector<fnd::ErrorPtr> failures;
  bool offMain = false;
};

class PushClientTest : public ::testing::Test {
 protected:
  static pushsvc::PushClientOptions optionsFor(const std::string& gateway) {
    pushsvc::PushClientOptions options;
    options.gateway = gateway;
    options.maxFrameBytes = 256;
    options.firstRetry = 20ms;
    options.longestRetry = 100ms;
    return options;
  }
  std::unique_ptr<pushsvc::PushClient> makeClient(const std::string& gateway) {
    return makeClient(optionsFor(gateway));
  }
  std::unique_ptr<pushsvc::PushClient> makeClient(const pushsvc::PushClientOptions& options) {
    auto client = std::make_unique<pushsvc::PushClient>(options);
    pushsvc::PushHandlers handlers;
    handlers.didRegister = [this](const fnd::Data& token) {
      told_.offMain |= !fnd::RunLoop::isMainThread();
      told_.tokens.emplace_back(token.begin(), token.end());
    };
    handlers.didFailToRegister = [this](const fnd::ErrorPtr& error) {
      told_.offMain |= !fnd::RunLoop::isMainThread();
      told_.failures.push_back(error);
    };
    handlers.didReceive = [this](const fnd::Dict& payload) {
      told_.offMain |= !fnd::RunLoop::isMainThread();
      told_.senders.push_back(payload.get("u").toString());
    };
    client->setHandlers(std::move(handlers));
    return client;
  }
  bool until(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, fnd::Ms(20000)); }
  static std::string push(const std::string& sender) {
    return pushsvc::encodeFrame(pushsvc::kPushFrame, R"({"u":")" + sender + R"("})");
  }
  Told told_;
};

TEST_F(PushClientTest, TheTokenAndThenEachPushReachTheMainThread) {
  FakeGateway gateway;
  auto client = makeClient(gateway.address());
  client->registerForRemoteNotifications();
  ASSERT_TRUE(until([&] { return !told_.tokens.empty(); }));
  EXPECT_EQ(told_.tokens, std::vector<std::string>{"d1"});
  // Two pushes in one write, and one split across writes.
  gateway.send(push("ann") + push("bob"));
  const std::string third = push("carol");
  gateway.send(third.substr(0, 3));
  ASSERT_TRUE(until([&] { return told_.senders.size() == 2; }));
  gateway.send(third.substr(3));
  ASSERT_TRUE(until([&] { return told_.senders.size() == 3; }));
  EXPECT_EQ(told_.senders, (std::vector<std::string>{"ann", "bob", "carol"}));
  EXPECT_FALSE(told_.offMain);
  EXPECT_TRUE(told_.failures.empty());
  // Registering again while connected tells the same token again.
  client->registerForRemoteNotifications();
  ASSERT_TRUE(until([&] { return told_.tokens.size() == 2; }));
  EXPECT_EQ(told_.tokens.back(), "d1");
  EXPECT_EQ(gateway.accepted(), 1);
}

// Each bad frame ends its connection only: the client connects again, gets
// the next token, and the pushes of the new connection come through.
TEST_F(PushClientTest, ABadFrameClosesOnlyItsConnection) {
  const struct {
    const char* what;
    std::string bytes;
  } kBad[] = {
      {"over the cap", pushsvc::encodeFrame(pushsvc::kPushFrame, std::string(300, 'x'))},
      {"a length of zero", std::string(4, '\0')},
      {"an unknown kind", pushsvc::encodeFrame('Q', "{}")},
      {"a payload that is no object", pushsvc::encodeFrame(pushsvc::kPushFrame, "[1]")},
      {"a second token", pushsvc::encodeFrame(pushsvc::kTokenFrame, "d2")},
  };
  FakeGateway gateway;
  for (size_t i = 0; i < std::size(kBad); ++i)
    gateway.script({pushsvc::encodeFrame(pushsvc::kTokenFrame, "t" + std::to_string(i)), kBad[i].bytes,
                    push("lost")});
  auto client = makeClient(gateway.address());
  client->registerForRemoteNotifications();
  // Each scripted connection ends at its bad frame; the one after them stays.
  ASSERT_TRUE(until([&] { return told_.tokens.size() == std::size(kBad) + 1; }))
      << told_.tokens.size() << " tokens";
  for (size_t i = 0; i < std::size(kBad); ++i) EXPECT_EQ(told_.tokens[i], "t" + std::to_string(i)) << kBad[i].what;
  EXPECT_EQ(told_.tokens.back(), "d1");
  EXPECT_TRUE(told_.senders.empty()) << "a push after a bad frame was read";
  gateway.send(push("ann"));
  ASSERT_TRUE(until([&] { return told_.senders.size() == 1; }));
  EXPECT_TRUE(told_.failures.empty());
}

TEST_F(PushClientTest, ALostGatewayIsConnectedAgainAfterTheBackOff) {
  FakeGateway gateway;
  auto client = makeClient(gateway.address());
  client->registerForRemoteNotifications();
  ASSERT_TRUE(until([&] { return told_.tokens.size() == 1; }));
  gateway.script({pushsvc::encodeFrame(pushsvc::kTokenFrame, "d2")});
  gateway.dropAll();
  ASSERT_TRUE(until([&] { return told_.tokens.size() == 2; }));
  EXPECT_EQ(told_.tokens.back(), "d2");
  gateway.send(push("ann"));
  ASSERT_TRUE(until([&] { return told_.senders.size() == 1; }));
  EXPECT_EQ(gateway.accepted(), 2);
}

// A gateway not there yet: the failure is told once, the client keeps
// trying, and the token comes once the gateway listens.
TEST_F(PushClientTest, AnUnreachableGatewayFailsOnceAndIsTriedUntilItComes) {
  // A port that refuses: held bound but not listening.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &size);
  auto client = makeClient("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  client->registerForRemoteNotifications();
  ASSERT_TRUE(until([&] { return !told_.failures.empty(); }));
  EXPECT_EQ(told_.failures[0]->domain(), pushsvc::kGatewayErrorDomain);
  // Several tries later still one failure, and the client still runs.
  fnd::RunLoop::main().runFor(fnd::Ms(300));
  EXPECT_EQ(told_.failures.size(), 1u);
  EXPECT_TRUE(client->running());
  // Now the port listens.
  ASSERT_EQ(::listen(held, 1), 0);
  ASSERT_TRUE(until([&] {
    const int fd = ::accept4(held, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    const std::string token = pushsvc::encodeFrame(pushsvc::kTokenFrame, "late");
    (void)!::write(fd, token.data(), token.size());
    ::close(fd);
    return true;
  }));
  ASSERT_TRUE(until([&] { return !told_.tokens.empty(); }));
  EXPECT_EQ(told_.tokens[0], "late");
  client->stop();
  ::close(held);
}

TEST_F(PushClientTest, WithoutAGatewayRegistrationFailsWithTheSilentCode) {
  auto client = makeClient("");
  client->registerForRemoteNotifications();
  ASSERT_TRUE(until([&] { return !told_.failures.empty(); }));
  EXPECT_EQ(told_.failures[0]->domain(), pushsvc::kUnavailableDomain);
  EXPECT_EQ(told_.failures[0]->code(), pushsvc::kUnavailableCode);
  EXPECT_FALSE(client->running());
}

// A gateway that floods while the main thread is busy costs a bounded number
// of waiting pushes, and the connection stays.
TEST_F(PushClientTest, AFloodOfPushesWaitsOnlyAFewAtATime) {
  FakeGateway gateway;
  auto client = makeClient(gateway.address());
  client->registerForRemoteNotifications();
  ASSERT_TRUE(until([&] { return told_.tokens.size() == 1; }));
  // The flood ends with a bad frame: the client connects again only once it
  // has read the whole flood, which the gateway sees while the main thread
  // does not run.
  std::string flood;
  for (int i = 0; i < 2000; ++i) flood += push("ann");
  gateway.send(flood + std::string(4, '\0'));
  while (gateway.accepted() < 2) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(until([&] { return told_.tokens.size() == 2; }));
  EXPECT_GE(told_.senders.size(), 1u);
  EXPECT_LE(told_.senders.size(), 16u);
  // Once those have run, the next push comes through.
  told_.senders.clear();
  gateway.send(push("bob"));
  ASSERT_TRUE(until([&] { return !told_.senders.empty() && told_.senders.back() == "bob"; }));
}

// stop() ends the connection and drops what had not been handed over; the
// client's descriptors are all close-on-exec.
TEST_F(PushClientTest, StopReleasesTheConnectionAndNothingLeaksIntoAChild) {
  FakeGateway gateway;
  auto client = makeClient(gateway.address());
  client->registerForRemoteNotifications();
  ASSERT_TRUE(until([&] { return told_.tokens.size() == 1; }));
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) {
      std::error_code error;
      const auto target = std::filesystem::read_symlink(entry.path(), error).string();
      // The client's are a socket and an event descriptor.
      EXPECT_TRUE(target.find("socket:") == std::string::npos && target.find("eventfd") == std::string::npos)
          << fd << " " << target << " is inherited";
    }
  }
  gateway.send(push("ann"));
  client->stop();
  EXPECT_FALSE(client->running());
  fnd::RunLoop::main().runFor(fnd::Ms(50));
  EXPECT_TRUE(told_.senders.empty()) << "a push handed over after stop()";
  // Registering again starts afresh.
  client->registerForRemoteNotifications();
  ASSERT_TRUE(until([&] { return told_.tokens.size() == 2; }));
  EXPECT_EQ(gateway.accepted(), 2);
}

// A gateway named by a host whose lookup hangs: neither a sign-out's stop()
// nor the client's end (a quit) waits for the lookup. Once it returns, the
// worker ends by itself, connects nowhere, hands nothing over and leaves no
// descriptor open.
TEST_F(PushClientTest, StopDoesNotWaitForAHangingNameLookup) {
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "the client destroyed" : "stop()");
    told_ = {};
    FakeGateway gateway;
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    const std::set<std::string> descriptorsBefore = openDescriptors();
    auto held = std::make_shared<HeldLookup>();
    auto witness = std::make_shared<int>(0);  // held by the lookup wherever it is kept
    std::weak_ptr<int> lookupKept = witness;
    pushsvc::PushClientOptions options = optionsFor("push.gateway.test:" + std::to_string(gateway.port()));
    options.lookUp = [held, witness = std::move(witness)](const std::string& host) -> std::optional<std::string> {
      EXPECT_EQ(host, "push.gateway.test");
      return (*held)();
    };
    auto client = makeClient(options);
    options = {};  // only the client holds the lookup now
    client->registerForRemoteNotifications();
    ASSERT_TRUE(held->waitUntilEntered());
    if (destroyed)
      client.reset();
    else
      client->stop();
    {
      std::lock_guard lock(held->mutex);
      EXPECT_FALSE(held->left) << "the main thread waited for the name lookup";
    }
    if (client) {
      EXPECT_FALSE(client->running());
    }
    held->release();
    client.reset();
    for (int i = 0; i < 2000 && !lookupKept.expired(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(lookupKept.expired()) << "the worker did not end";
    // Whatever the worker had queued runs before this.
    bool drained = false;
    fnd::RunLoop::main().perform([&] { drained = true; });
    ASSERT_TRUE(until([&] { return drained; }));
    EXPECT_TRUE(told_.tokens.empty() && told_.failures.empty()) << "told after the stop";
    EXPECT_EQ(gateway.accepted(), 0) << "connected after the stop";
    for (const std::string& open : openDescriptors())
      EXPECT_TRUE(descriptorsBefore.count(open)) << open << " was left open";
  }
}

// A process that ends while a stopped client's worker is still in its name
// lookup ends at once and cleanly.
TEST(PushClientExit, AWorkerInANameLookupDoesNotHoldTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto held = std::make_shared<HeldLookup>();
        pushsvc::PushClientOptions options;
        options.gateway = "push.gateway.test:9";
        options.lookUp = [held](const std::string&) -> std::optional<std::string> {
          (*held)();
          // Only reached when the process was held 20 s.
          std::_Exit(3);
        };
        auto client = std::make_unique<pushsvc::PushClient>(options);
        client->registerForRemoteNotifications();
        if (!held->waitUntilEntered()) std::_Exit(4);
        client.reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A gateway that goes silent without closing (its packets lost) is left once
// a ping or the token goes unanswered for the limit; the client connects
// again and the next push comes on the new connection.
TEST_F(PushClientTest, AGatewayGoneSilentIsLeftAndConnectedAgain) {
  for (const bool fromTheStart : {false, true}) {
    SCOPED_TRACE(fromTheStart ? "no token ever" : "silent after answering pings");
    told_ = {};
    FakeGateway gateway(FakeGateway::Pings::kAnswered);
    gateway.script(fromTheStart ? std::vector<std::string>{} : std::vector{pushsvc::encodeFrame(pushsvc::kTokenFrame, "d1")});
    gateway.script({pushsvc::encodeFrame(pushsvc::kTokenFrame, "d2")});
    pushsvc::PushClientOptions options = optionsFor(gateway.address());
    options.pingInterval = 20ms;
    options.answerLimit = 1000ms;
    auto client = makeClient(options);
    client->registerForRemoteNotifications();
    if (!fromTheStart) {
      ASSERT_TRUE(until([&] { return told_.tokens.size() == 1 && gateway.pingsAnswered() >= 2; }));
      gateway.silence();
    }
    ASSERT_TRUE(until([&] { return !told_.tokens.empty() && told_.tokens.back() == "d2"; }));
    EXPECT_GE(gateway.accepted(), 2);
    gateway.send(push("ann"));
    ASSERT_TRUE(until([&] { return told_.senders.size() == 1; }));
    EXPECT_EQ(told_.senders[0], "ann");
    // A token that never came is told as a failure, once.
    EXPECT_EQ(told_.failures.size(), fromTheStart ? 1u : 0u);
  }
}

// A gateway that answers pings, and one that drops them (an older gateway),
// both keep their connection through many pings; pushes still come.
TEST_F(PushClientTest, AGatewayThatAnswersOrDropsPingsIsKept) {
  const struct {
    FakeGateway::Pings pings;
    std::chrono::milliseconds answerLimit;
    int pingsToSee;
  } kCases[] = {
      // Generous, so that a loaded machine's late answer is no loss.
      {FakeGateway::Pings::kAnswered, 5000ms, 5},
      // Pings 10 ms apart at the least: the unanswered ones span longer
      // than the limit (which the token, too, is given).
      {FakeGateway::Pings::kDropped, 1000ms, 120},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pings == FakeGateway::Pings::kAnswered ? "answers" : "drops");
    told_ = {};
    FakeGateway gateway(c.pings);
    pushsvc::PushClientOptions options = optionsFor(gateway.address());
    options.pingInterval = 10ms;
    options.answerLimit = c.answerLimit;
    auto client = makeClient(options);
    client->registerForRemoteNotifications();
    ASSERT_TRUE(until([&] { return gateway.pingsSeen() >= c.pingsToSee; }));
    gateway.send(push("ann"));
    ASSERT_TRUE(until([&] { return told_.senders.size() == 1; }));
    EXPECT_EQ(gateway.accepted(), 1);
    EXPECT_EQ(told_.tokens.size(), 1u);
  }
}

}  // namespace
