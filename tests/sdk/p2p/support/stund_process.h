// The packaged classic STUN server (stund from the stun-server package) as a
// test peer: one process on 127.0.0.1 and 127.0.0.2 with two ports the test
// chose, started and answering before use, stopped by its process id.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "p2p/stun_message.h"
#include "event_log.h"

extern char** environ;

namespace p2ptest {

class StundProcess {
 public:
  static constexpr const char* kPath = "/usr/sbin/stund";
  static bool installed() { return ::access(kPath, X_OK) == 0; }

  ~StundProcess() { stop(); }

  // Starts the server and waits until it answers; false when it would not.
  bool start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!choosePorts()) continue;
      std::vector<std::string> args = {kPath, "-h", "127.0.0.1", "-a", "127.0.0.2",
                                       "-p", std::to_string(port1_), "-o", std::to_string(port2_)};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      const int rc = posix_spawn(&pid_, kPath, &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) {
        pid_ = -1;
        return false;
      }
      if (answers()) return true;
      stop();
    }
    return false;
  }

  void stop() {
    testfakes::stopChild(pid_);
    pid_ = -1;
  }

  uint16_t port() const { return port1_; }
  std::string serverText() const { return "127.0.0.1:" + std::to_string(port1_); }

 private:
  // Two ports free on both addresses at this moment.
  bool choosePorts() {
    knet::socket::NetAddr a, b;
    auto s1 = boundUdp(a);
    auto s2 = boundUdp(b);
    port1_ = a.port;
    port2_ = b.port;
    auto check1 = knet::socket::NewUDPSocket(), check2 = knet::socket::NewUDPSocket();
    return knet::socket::Bind(check1.get(), {0x7F000002, port1_}) == 0 &&
           knet::socket::Bind(check2.get(), {0x7F000002, port2_}) == 0;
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
