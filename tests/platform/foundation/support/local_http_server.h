// A cpp-httplib server (plain or TLS) on 127.0.0.1 with an ephemeral port,
// serving on its own thread while the object lives.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles/server_thread.h"

namespace fnd_test {

// What a handler saw, copied for the test thread to look at.
struct SeenRequest {
  std::string method;
  std::string target;  // as it came on the request line (still encoded)
  std::string path;    // decoded by the server
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const;  // "" when absent
  size_t headerCount(const std::string& name) const;
};

// Thread-safe list of the requests handlers recorded.
class RequestLog {
 public:
  void record(const httplib::Request& request);
  std::vector<SeenRequest> all() const;
  SeenRequest last() const;  // empty when nothing was recorded
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
};

// A loopback port that refuses connections: a socket bound to 127.0.0.1 that
// never listens, held while the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

class LocalHttpServer {
 public:
  // Plain HTTP.
  LocalHttpServer();
  // HTTPS with the given PEM certificate and key.
  LocalHttpServer(const std::string& certFile, const std::string& keyFile);
  // Wakes handlers blocked in holdUntilStopped, then stops and joins.
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Register handlers here before start().
  httplib::Server& server() { return *server_; }
  // Binds 127.0.0.1 on an ephemeral port and serves on a thread. Returns false
  // when the server could not bind.
  bool start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https for a TLS server).
  std::string url(const std::string& path) const;

  // For handlers that must stall: blocks until the server shuts down or
  // `limit` passes. Returns true when woken by the shutdown.
  bool holdUntilStopped(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<httplib::Server> server_;
  doubles::ServerThread serving_{*server_};
  bool tls_ = false;
  int port_ = -1;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

}  // namespace fnd_test
