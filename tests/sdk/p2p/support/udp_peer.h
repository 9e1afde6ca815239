// A plain UDP socket on a loopback address that plays the far end of a
// channel in tests: it sends raw datagrams and waits (bounded) for one.
#pragma once

#include <optional>
#include <string>

#include "knet/socket.h"

namespace p2ptest {

class UdpPeer {
 public:
  // Bound to `ip` (host order) with a port the system chooses, or `port`.
  explicit UdpPeer(uint32_t ip = 0x7F000001, uint16_t port = 0) : socket_(knet::socket::NewUDPSocket()) {
    knet::socket::Bind(socket_.get(), {ip, port});
    knet::socket::GetSockName(socket_.get(), address_);
  }

  const knet::socket::NetAddr& address() const { return address_; }
  std::string host() const { return knet::socket::NetAddrToString(address_); }
  uint16_t port() const { return address_.port; }
  knet::socket::FileDesc* socket() const { return socket_.get(); }

  int sendTo(const std::string& bytes, const knet::socket::NetAddr& to) {
    return knet::socket::SendTo(socket_.get(), bytes.data(), static_cast<int>(bytes.size()), 0, to);
  }

  struct Datagram {
    std::string bytes;
    knet::socket::NetAddr from;
  };
  // The next datagram, waiting up to `ms` of real time; nothing on time-out.
  std::optional<Datagram> receive(int ms = 10000) {
    knet::socket::PollDesc p{socket_.get(), knet::socket::NET_POLL_READ, 0};
    if (knet::socket::Poll(&p, 1, static_cast<knet::socket::IntervalTime>(ms)) <= 0) return std::nullopt;
    char buffer[4096];
    Datagram d;
    const int n = knet::socket::RecvFrom(socket_.get(), buffer, sizeof buffer, 0, d.from);
    if (n < 0) return std::nullopt;
    d.bytes.assign(buffer, static_cast<size_t>(n));
    return d;
  }
  // Whether a datagram is waiting now.
  bool pending() {
    knet::socket::PollDesc p{socket_.get(), knet::socket::NET_POLL_READ, 0};
    return knet::socket::Poll(&p, 1, 0) > 0;
  }

 private:
  knet::socket::FileDescPtr socket_;
  knet::socket::NetAddr address_;
};

}  // namespace p2ptest
