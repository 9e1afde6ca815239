// A loopback port held for a program a test starts, from the moment the test
// names it until the program has bound it, so that no other socket of the
// machine can take it in between.
//
// The port is bound here on 127.0.0.1 with SO_REUSEADDR and never listened
// on or connected. Linux then keeps it from every other socket: an ephemeral
// bind or connect passes over a port something has bound, and an explicit
// bind without SO_REUSEADDR is refused. A program that binds with
// SO_REUSEADDR itself (baresip, sipp, kamailio, GStreamer's udpsrc, ffmpeg's
// udp input with reuse=1), or is made to by reuse_address_preload.c (stund,
// ffmpeg reading an SDP file), still binds and listens on it beside the held
// socket. Once the program holds the port (seen in /proc: a socket of the
// program or of a process it started), the test lets its own go.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "source_tree.h"

namespace testfakes {

enum class PortKind { Tcp, Udp };

// The words that put reuse_address_preload.c in front of a program run
// through env(1): "env", "LD_PRELOAD=...", then the program and its own.
inline std::vector<std::string> withReusableBinds(std::vector<std::string> argv) {
  argv.insert(argv.begin(),
              {"env", "LD_PRELOAD=" + testsupport::buildPath("tests/libreuse_address_preload.so").string()});
  return argv;
}

namespace heldport_detail {

// A socket bound to ip:port (ip in host order; port 0: of the kernel's
// choosing) and then made reusable; -1 when the bind is refused. Not
// inherited: a program started while the port is held must bind its own
// socket, which is what the wait for it looks for.
inline int bindReusable(PortKind kind, uint32_t ip, uint16_t port) {
  const int fd = ::socket(AF_INET, (kind == PortKind::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ip);
  // Bound without sharing first, so the port is one no other socket has (a
  // UDP port bound with SO_REUSEADDR could be handed to another sharing
  // socket, another test's held port among them); shared only afterwards,
  // for the program to bind beside it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return fd;
}

inline uint16_t localPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

}  // namespace heldport_detail

class HeldPort {
 public:
  // Binds 127.0.0.1 on a port of the kernel's choosing; with `even`, on an
  // even port whose odd neighbour is held as well (RTP and RTCP).
  explicit HeldPort(PortKind kind, bool even = false) : kind_(kind) {
    for (int attempt = 0; attempt < 200 && port_ == 0; ++attempt) {
      const int first = bindReusable(0);
      if (first < 0) continue;
      const uint16_t p = heldport_detail::localPort(first);
      if (!even) {
        fds_ = {first};
        port_ = p;
      } else if (p % 2 == 0 && p < 65535) {
        const int second = bindReusable(p + 1);
        if (second >= 0) {
          fds_ = {first, second};
          port_ = p;
        } else {
          ::close(first);
        }
      } else {
        // An odd port: take the even one below it when it is free.
        const int below = p > 1024 ? bindReusable(p - 1) : -1;
        if (below >= 0) {
          fds_ = {below, first};
          port_ = static_cast<uint16_t>(p - 1);
        } else {
          ::close(first);
        }
      }
    }
  }
  ~HeldPort() { release(); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // The (first) port held; 0 when none could be bound.
  uint16_t port() const { return port_; }

  // Hands the `i`th held socket (of a pair: 0 the even port, 1 the odd) to
  // a caller of this process that receives on it itself; -1 when none.
  int take(size_t i) {
    if (i >= fds_.size() || fds_[i] < 0) return -1;
    const int fd = fds_[i];
    fds_[i] = -1;
    return fd;
  }

  // Lets the port go (after its program has bound it).
  void release() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
    fds_.clear();
  }

 private:
  int bindReusable(int port) const {
    return heldport_detail::bindReusable(kind_, INADDR_LOOPBACK, static_cast<uint16_t>(port));
  }

  PortKind kind_;
  std::vector<int> fds_;
  uint16_t port_ = 0;
};

// `count` ports of `kind` held on every one of `addresses` alike (host
// order; a server that listens on several addresses): each bound first on
// the first address at a port of the kernel's choosing, then at that port
// on the others, all tried again when one of those is taken. The sockets go
// in `held` (closed by the caller once the server has bound them), the
// ports are returned; none when they could not be held.
inline std::vector<uint16_t> holdPortsOnAddresses(PortKind kind, const std::vector<uint32_t>& addresses, size_t count,
                                                  std::vector<int>& held) {
  using heldport_detail::bindReusable;
  for (int attempt = 0; attempt < 200; ++attempt) {
    for (int fd : held) ::close(fd);
    held.clear();
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < count; ++i) {
      const int first = bindReusable(kind, addresses[0], 0);
      if (first < 0) break;
      held.push_back(first);
      const uint16_t port = heldport_detail::localPort(first);
      size_t bound = 1;
      for (; bound < addresses.size(); ++bound) {
        const int other = bindReusable(kind, addresses[bound], port);
        if (other < 0) break;
        held.push_back(other);
      }
      if (bound < addresses.size()) break;
      ports.push_back(port);
    }
    if (ports.size() == count) return ports;
  }
  for (int fd : held) ::close(fd);
  held.clear();
  return {};
}

namespace heldport_detail {

// `pid` and every process it started, and theirs.
inline std::vector<pid_t> family(pid_t pid) {
  std::vector<pid_t> out{pid};
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
      if (p <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      parents.emplace_back(p, parent);
    }
    ::closedir(proc);
  }
  for (size_t i = 0; i < out.size(); ++i)
    for (const auto& [p, parent] : parents)
      if (parent == out[i]) out.push_back(p);
  return out;
}

// The inodes of the sockets the processes have open.
inline std::set<unsigned long> socketInodes(const std::vector<pid_t>& pids) {
  std::set<unsigned long> inodes;
  for (pid_t pid : pids) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    if (!fds) continue;
    while (dirent* e = ::readdir(fds)) {
      char target[64] = {};
      const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      unsigned long inode = 0;
      if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    ::closedir(fds);
  }
  return inodes;
}

}  // namespace heldport_detail

// The IPv4 addresses (address in host order, port) at which the process
// `pid` (or a process it started) holds sockets: TCP ones it listens on,
// UDP ones it has bound.
inline std::set<std::pair<uint32_t, uint16_t>> addressesHeldBy(pid_t pid, PortKind kind) {
  const auto inodes = heldport_detail::socketInodes(heldport_detail::family(pid));
  std::set<std::pair<uint32_t, uint16_t>> addresses;
  std::ifstream table(kind == PortKind::Tcp ? "/proc/net/tcp" : "/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (kind == PortKind::Tcp && state != "0A") continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || !inodes.count(inode)) continue;
    // The address as the kernel keeps it (network order), printed as a number.
    const auto ip = static_cast<uint32_t>(std::stoul(local.substr(0, colon), nullptr, 16));
    addresses.emplace(ntohl(ip), static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
  }
  return addresses;
}

// The IPv4 ports the process `pid` (or a process it started) holds: TCP
// ports it listens on, UDP ports it has bound.
inline std::set<uint16_t> portsHeldBy(pid_t pid, PortKind kind) {
  std::set<uint16_t> ports;
  for (const auto& [ip, port] : addressesHeldBy(pid, kind)) ports.insert(port);
  return ports;
}

namespace heldport_detail {

// Waits until `held(what pid and its processes hold)` is true (true), or
// the process has ended or `limit` has passed (false). An ended process is
// left for its owner to reap.
template <typename Held>
bool waitHolding(pid_t pid, PortKind kind, std::chrono::milliseconds limit, Held held) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (held(addressesHeldBy(pid, kind))) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace heldport_detail

// Waits until the process `pid` holds every one of `ports` (true), or it has
// ended or `limit` has passed (false). An ended process is left for its
// owner to reap.
inline bool waitHeldBy(pid_t pid, PortKind kind, const std::vector<uint16_t>& ports,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return heldport_detail::waitHolding(pid, kind, limit, [&](const std::set<std::pair<uint32_t, uint16_t>>& held) {
    for (uint16_t p : ports) {
      bool found = false;
      for (const auto& address : held) found = found || address.second == p;
      if (!found) return false;
    }
    return true;
  });
}

// The same for `ports` on every one of `addresses` (host order; a server
// that binds its ports on several addresses, as holdPortsOnAddresses holds
// them).
inline bool waitHeldOnAddresses(pid_t pid, PortKind kind, const std::vector<uint32_t>& addresses,
                                const std::vector<uint16_t>& ports,
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return heldport_detail::waitHolding(pid, kind, limit, [&](const std::set<std::pair<uint32_t, uint16_t>>& held) {
    for (uint32_t address : addresses)
      for (uint16_t port : ports)
        if (!held.count({address, port})) return false;
    return true;
  });
}

}  // namespace testfakes
