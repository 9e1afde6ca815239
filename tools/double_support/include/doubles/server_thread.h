// Serves a cpp-httplib server (plain or TLS) on 127.0.0.1 with an ephemeral
// port on a thread of its own, from start() until stop() or destruction.
#pragma once

#include <httplib.h>

#include <thread>

namespace doubles {

class ServerThread {
 public:
  explicit ServerThread(httplib::Server& server) : server_(server) {}
  ~ServerThread() { stop(); }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Binds 127.0.0.1 on an ephemeral port and starts serving. Returns the port,
  // or 0 when nothing could be bound.
  int start() { return bindAndServe(0); }

  // Serves again on the port of the last start after a stop (a suspended
  // service coming back). Returns the port, or 0 when it could not be bound.
  int restart() {
    stop();
    return port_ > 0 ? bindAndServe(port_) : 0;
  }

  // Stops serving and joins the thread; safe to call twice.
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }

 private:
  int bindAndServe(int port) {
    // One request per connection, so that stopping never waits for an idle
    // keep-alive connection to time out.
    server_.set_keep_alive_max_count(1);
    if (port > 0) {
      if (!server_.bind_to_port("127.0.0.1", port)) return 0;
      port_ = port;
    } else {
      port_ = server_.bind_to_any_port("127.0.0.1");
    }
    if (port_ <= 0) return port_ = 0;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the accept loop has begun, so wait for it
    // (it begins at once: a start-up handshake, not a delay).
    while (!server_.is_running()) std::this_thread::yield();
    return port_;
  }

  httplib::Server& server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace doubles
