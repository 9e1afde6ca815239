// The scripted proxy: accept loop, script steps, echo.
#include "scripted_proxy.h"

#include <chrono>
#include <stdexcept>

namespace fakes {

namespace ks = knet::socket;

namespace {

// Serves connections one after another on a background thread: serve() accepts, and handle() plays
// a copy of the script, then echoes or closes. Waits for input go through readable(), which polls
// in 20 ms slices so that the destructor's stop flag is noticed and its join can finish. The mutex
// guards the script and the received text.
constexpr int kPollMs = 20;

bool readable(ks::FileDesc* fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    ks::PollDesc p{fd, ks::NET_POLL_READ, 0};
    if (ks::Poll(&p, 1, kPollMs) > 0) return true;
  }
  return false;
}

}  // namespace

ScriptedProxy::ScriptedProxy() : listener_(ks::NewTCPSocket()) {
  ks::NetAddr bound;
  if (!listener_ || ks::Bind(listener_.get(), {0x7F000001, 0}) != 0 || ks::Listen(listener_.get(), 4) != 0 ||
      ks::GetSockName(listener_.get(), bound) != 0) {
    throw std::runtime_error("scripted proxy: cannot listen");
  }
  // Binding to port 0 lets the system choose; the number is stored before the thread starts, so
  // port() needs no lock.
  port_ = bound.port;
  thread_ = std::thread([this] { serve(); });
}

ScriptedProxy::~ScriptedProxy() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void ScriptedProxy::setScript(std::vector<Step> steps) {
  std::lock_guard lock(mutex_);
  steps_ = std::move(steps);
}

std::string ScriptedProxy::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ScriptedProxy::serve() {
  while (readable(listener_.get(), stop_)) {
    ks::NetAddr peer;
    ks::FileDescPtr client = ks::Accept(listener_.get(), peer);
    if (!client) continue;
    ++connections_;
    handle(client.get());
  }
}

void ScriptedProxy::handle(ks::FileDesc* client) {
  std::vector<Step> steps;
  {
    // Copied so that the lock is not held during network waits; a script set later applies from
    // the next connection.
    std::lock_guard lock(mutex_);
    steps = steps_;
  }
  for (const Step& step : steps) {
    std::string got;
    for (;;) {
      const bool done = step.read == 0 ? got.find("\r\n\r\n") != std::string::npos : got.size() >= step.read;
      if (done) break;
      if (!readable(client, stop_)) return;
      char c;
      // One byte at a time: never read into the next step.
      if (ks::Recv(client, &c, 1, 0) <= 0) return;
      got += c;
    }
    {
      // Recorded before the reply goes out, so a client that has seen the answer finds its request
      // in received().
      std::lock_guard lock(mutex_);
      received_ += got;
    }
    for (size_t i = 0; i < step.reply.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ks::Send(client, step.reply[i].data(), static_cast<int>(step.reply[i].size()), 0);
    }
  }
  if (closeAfter_.load()) return;
  char buffer[4096];
  while (readable(client, stop_)) {
    const int n = ks::Recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    ks::Send(client, buffer, n, 0);
  }
}

}  // namespace fakes
