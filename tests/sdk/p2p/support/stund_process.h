// The packaged classic STUN server (stund from the stun-server package) as a
// test peer: one process on 127.0.0.1 and 127.0.0.2 with two ports held here
// until it has bound them, started and answering before use, stopped by its
// process id. stund binds the ports it is told and binds them without
// SO_REUSEADDR, so it runs with the preload that makes its sockets reusable
// and binds beside the held ones.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "event_log.h"
#include "held_port.h"
#include "p2p/stun_message.h"

extern char** environ;

namespace p2ptest {

class StundProcess {
 public:
  static constexpr const char* kPath = "/usr/sbin/stund";
  static bool installed() { return ::access(kPath, X_OK) == 0; }

  ~StundProcess() { stop(); }

  // Starts the server and waits until it answers; false when it would not.
  bool start() {
    std::vector<int> held;
    if (!holdPorts(held)) return false;
    std::vector<std::string> args = testfakes::withReusableBinds(
        {kPath, "-h", "127.0.0.1", "-a", "127.0.0.2", "-p", std::to_string(port1_), "-o", std::to_string(port2_)});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    const bool bound = pid_ > 0 && boundAll();
    for (int fd : held) ::close(fd);
    if (bound && answers()) return true;
    stop();
    return false;
  }

  void stop() {
    testfakes::stopChild(pid_);
    pid_ = -1;
  }

  uint16_t port() const { return port1_; }
  std::string serverText() const { return "127.0.0.1:" + std::to_string(port1_); }

 private:
  static constexpr uint32_t kAddresses[2] = {0x7F000001, 0x7F000002};

  // Two ports held on both addresses (four sockets, in `held`) until stund
  // has bound them.
  bool holdPorts(std::vector<int>& held) {
    const auto ports =
        testfakes::holdPortsOnAddresses(testfakes::PortKind::Udp, {kAddresses[0], kAddresses[1]}, 2, held);
    if (ports.empty()) return false;
    port1_ = ports[0];
    port2_ = ports[1];
    return true;
  }

  // Waits until stund has bound both ports on both addresses (true), or it
  // has ended or twenty seconds have passed (false); an ended one is reaped
  // by stop().
  bool boundAll() const {
    return testfakes::waitHeldOnAddresses(pid_, testfakes::PortKind::Udp, {kAddresses[0], kAddresses[1]},
                                          {port1_, port2_});
  }

  // Sends binding requests until one is answered or the process has ended.
  bool answers() {
    knet::socket::NetAddr own;
    auto probe = boundUdp(own);
    p2p::StunRecord request = p2p::buildBindingRequest({}, false, false, 1);
    uint8_t bytes[64];
    const int n = static_cast<int>(p2p::encodeStunRecord(request, bytes, sizeof bytes, {}));
    return waitFor([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;  // ended: checked below
      }
      knet::socket::SendTo(probe.get(), bytes, n, 0, {0x7F000001, port1_});
      knet::socket::PollDesc d{probe.get(), knet::socket::NET_POLL_READ, 0};
      return knet::socket::Poll(&d, 1, 5) == 1;
    }) && pid_ > 0;
  }

  pid_t pid_ = -1;
  uint16_t port1_ = 0, port2_ = 0;
};

}  // namespace p2ptest
