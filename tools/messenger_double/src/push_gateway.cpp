#include "push_gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

namespace messenger_double {

namespace {

constexpr size_t kTokenBytes = 8;

std::string frame(char kind, const std::string& body) {
  const size_t length = body.size() + 1;
  std::string bytes;
  for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>((length >> shift) & 0xff));
  bytes.push_back(kind);
  return bytes + body;
}

int listenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

PushGateway::PushGateway(int port) {
  listener_ = port > 0 ? listenOn(port) : -1;
  if (listener_ < 0) listener_ = listenOn(0);
  if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PushGateway::~PushGateway() {
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
  for (const auto& [token, fd] : devices_) ::close(fd);
}

void PushGateway::serve() {
  for (;;) {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<std::string> tokens;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [token, fd] : devices_) {
        fds.push_back({fd, POLLIN, 0});
        tokens.push_back(token);
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) accept();
    // A device's bytes are dropped; its end (or a cut) closes its connection.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char chunk[512];
      const ssize_t got = ::recv(fds[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      std::lock_guard lock(mutex_);
      if (auto it = devices_.find(tokens[i - 2]); it != devices_.end() && it->second == fds[i].fd) {
        ::close(it->second);
        devices_.erase(it);
      }
    }
  }
}

void PushGateway::accept() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string token, hex;
  for (size_t i = 0; i < kTokenBytes; ++i) {
    const auto byte = static_cast<unsigned char>(random() & 0xff);
    token.push_back(static_cast<char>(byte));
    const char digits[] = "0123456789abcdef";
    hex += digits[byte >> 4];
    hex += digits[byte & 0xf];
  }
  const std::string bytes = frame('T', token);
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    return;
  }
  std::lock_guard lock(mutex_);
  devices_[hex] = fd;
}

bool PushGateway::push(const std::string& tokenHex, const Json& payload) {
  const std::string bytes = frame('P', payload.dump());
  std::lock_guard lock(mutex_);
  auto it = devices_.find(tokenHex);
  if (it == devices_.end()) return false;
  if (::send(it->second, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
      static_cast<ssize_t>(bytes.size())) {
    // The serving thread closes it once it sees the end.
    ::shutdown(it->second, SHUT_RDWR);
    return false;
  }
  ++sent_;
  return true;
}

size_t PushGateway::devices() const {
  std::lock_guard lock(mutex_);
  return devices_.size();
}

}  // namespace messenger_double
