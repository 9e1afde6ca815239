// The in-process HTTP(S) test server.
#include "local_http_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fnd_test {

// Gives HTTP tests a log of the requests that handlers saw, a port that refuses connections, and a
// local server whose handlers can stall. The log returns copies made under its lock, so a reader
// holds no reference into storage that a handler may be growing. A server's port, and with it the
// URL, is usable only after start has succeeded.
std::string SeenRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// httplib keeps headers in a multimap, so a header sent twice counts as 2, while header() returns
// just one of the values.
size_t SeenRequest::headerCount(const std::string& name) const { return headers.count(name); }

void RequestLog::record(const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back({request.method, request.target, request.path, request.body, request.headers});
}

std::vector<SeenRequest> RequestLog::all() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

SeenRequest RequestLog::last() const {
  std::lock_guard lock(mutex_);
  return requests_.empty() ? SeenRequest{} : requests_.back();
}

size_t RequestLog::size() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

RefusingPort::RefusingPort() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back
  // which one. If a step fails, port_ stays 0.
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

std::string RefusingPort::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<httplib::Server>()) {}

LocalHttpServer::LocalHttpServer(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), tls_(true) {}

LocalHttpServer::~LocalHttpServer() {
  {
    // The flag changes under the mutex so that a handler cannot test it, miss the notification and
    // then sleep out its whole limit.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  serving_.stop();
}

bool LocalHttpServer::start() {
  port_ = serving_.start();
  return port_ > 0;
}

std::string LocalHttpServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

bool LocalHttpServer::holdUntilStopped(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is tested before any waiting, so a handler that arrives after shutdown began
  // returns true at once.
  return stopped_.wait_for(lock, limit, [this] { return stopping_; });
}

}  // namespace fnd_test
