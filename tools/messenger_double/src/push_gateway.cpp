/*
 * Runs a loopback TCP server that devices connect to and through which JSON payloads are pushed to
 * them. Each new connection is sent a random token, and push later finds the socket by that token
 * in hex. One thread polls, accepts, reads and closes the sockets, and it alone uses the buffers
 * of received bytes. push and silenceDevices may run on other threads, so the device tables are
 * guarded by mutex_, which is also held while sending to a registered device so that frames do not
 * mix.
 */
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
constexpr size_t kLengthBytes = 4;
// A device sends only pings; a longer frame cuts it off.
constexpr size_t kMostDeviceFrameBytes = 64;

// The length is big-endian and counts the kind byte with the body: a token of 8 bytes gives a
// length of 9 and a frame of 13 bytes.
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
  // Lets the port be bound again while connections of an earlier run still linger.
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
  // A port that is not positive or is taken falls back to one the kernel picks, which getsockname
  // reads back below. If that fails too, no thread starts.
  if (listener_ < 0) listener_ = listenOn(0);
  if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) return;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PushGateway::~PushGateway() {
  // The byte on the pipe ends the poll. The sockets are closed only after the join, when the
  // thread can no longer be using them.
  if (thread_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
  for (const auto& [token, fd] : devices_) ::close(fd);
  for (int fd : silent_) ::close(fd);
}

void PushGateway::serve() {
  for (;;) {
    // Rebuilt each round, so new and closed devices are taken into account; the first two places
    // are fixed. The lock is released before the wait, or pushes would block until a socket
    // stirred.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      for (const auto& [token, fd] : devices_) fds.push_back({fd, POLLIN, 0});
      for (int fd : silent_) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) accept();
    // A device's end (or a cut) closes its connection.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char chunk[512];
      const ssize_t got = ::recv(fds[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0 || !take(fds[i].fd, chunk, static_cast<size_t>(got))) close(fds[i].fd);
    }
  }
}

bool PushGateway::take(int fd, const char* bytes, size_t size) {
  // Bytes are kept across calls, as a frame may arrive in pieces. A ping is 5 bytes, length 1 and
  // "I"; if 3 come first, they wait here for the other 2.
  std::string& received = received_[fd];
  received.append(bytes, size);
  while (received.size() >= kLengthBytes) {
    size_t length = 0;
    for (size_t i = 0; i < kLengthBytes; ++i) length = length << 8 | static_cast<unsigned char>(received[i]);
    // Checked before the body arrives, so a device cannot make the buffer wait for a huge frame.
    // Length 0 would lack even the kind byte.
    if (length == 0 || length > kMostDeviceFrameBytes) return false;
    if (received.size() < kLengthBytes + length) break;
    const char kind = received[kLengthBytes];
    received.erase(0, kLengthBytes + length);
    if (kind != 'I') continue;
    const std::string pong = frame('O', "");
    std::lock_guard lock(mutex_);
    if (silent_.count(fd)) continue;
    // A device that does not take the answer at once is cut off, like one
    // that does not take a push.
    if (::send(fd, pong.data(), pong.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(pong.size()))
      return false;
    ++pingsAnswered_;
  }
  return true;
}

void PushGateway::close(int fd) {
  // The system reuses descriptor numbers, so leftover bytes would otherwise be read as the start
  // of a later device's frames.
  received_.erase(fd);
  std::lock_guard lock(mutex_);
  for (auto it = devices_.begin(); it != devices_.end(); ++it)
    if (it->second == fd) {
      devices_.erase(it);
      ::close(fd);
      return;
    }
  if (silent_.erase(fd)) ::close(fd);
}

void PushGateway::silenceDevices() {
  std::lock_guard lock(mutex_);
  // The sockets stay open and are still read, but their pings get no answer and pushes to their
  // tokens return false.
  for (const auto& [token, fd] : devices_) silent_.insert(fd);
  devices_.clear();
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
  // The token goes out before the device is registered, so no push can precede it on the
  // connection.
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
  // Counts frames the kernel took whole, not frames the device has read.
  ++sent_;
  return true;
}

size_t PushGateway::devices() const {
  std::lock_guard lock(mutex_);
  return devices_.size();
}

}  // namespace messenger_double
