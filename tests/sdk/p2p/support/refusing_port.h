// A loopback port that refuses whatever is sent to it, held for the test's
// whole life so that no other socket of the machine can take it: a TCP
// socket bound and never listening (a connect draws a reset), or a UDP
// socket bound and connected to itself (a datagram from any other socket
// matches no socket and draws "port unreachable").
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace p2ptest {

class RefusingPort {
 public:
  enum class Kind { Tcp, Udp };
  explicit RefusingPort(Kind kind) : fd_(::socket(AF_INET, kind == Kind::Tcp ? SOCK_STREAM : SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    if (kind == Kind::Udp && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  // 0 when the socket could not be made.
  uint16_t port() const { return port_; }
  // The socket holding the port (a test that has seen the refusal may
  // connect it elsewhere and use it).
  int socket() const { return fd_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

}  // namespace p2ptest
