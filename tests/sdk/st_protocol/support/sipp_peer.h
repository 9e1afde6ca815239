// sipp as a scripted SIP server on 127.0.0.1 over TCP: one call from a
// scenario file, its exit status the verdict (0: every check of the scenario
// held). Started on a port held for it until it has bound it (by the caller
// when the caller names the port); as a server ready once it listens there
// (read from /proc, so no probe connection disturbs it); stopped by its pid.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "held_port.h"
#include "fnd/paths.h"
#include "knet/socket.h"

extern char** environ;

namespace sttest {

class SippPeer {
 public:
  static constexpr const char* kPath = "/usr/bin/sipp";

  ~SippPeer() { testfakes::stopChild(pid_); }

  static bool installed() { return ::access(kPath, X_OK) == 0; }

  struct Options {
    std::string remote;               // "host:port" of the peer sipp calls; empty: sipp serves
    uint16_t port = 0;                // sipp's own port, held by the caller; 0: one held here
    std::vector<std::string> extra;   // further arguments
  };

  // Writes `scenario` to a file and starts sipp on it as a server; true once it listens.
  bool start(const std::string& scenario) { return start(scenario, Options{}); }

  // With a remote address sipp starts the scenario itself and the call
  // returns once it runs; without one it serves, and returns once it listens.
  bool start(const std::string& scenario, const Options& options) {
    static int counter = 0;
    dir_ = fnd::Paths::tmp() / ("sipp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "scenario.xml") << scenario;
    held_.reset();
    if (!options.port) held_ = std::make_unique<testfakes::HeldPort>(testfakes::PortKind::Tcp);
    port_ = options.port ? options.port : held_->port();
    std::vector<std::string> args = {kPath};
    if (!options.remote.empty()) args.push_back(options.remote);
    for (const std::string& a : {std::string("-sf"), (dir_ / "scenario.xml").string(), std::string("-t"),
                                 std::string("t1"), std::string("-i"), std::string("127.0.0.1"), std::string("-p"),
                                 std::to_string(port_), std::string("-m"), std::string("1"), std::string("-nostdin"),
                                 std::string("-timeout"), std::string("10s"), std::string("-timeout_error"),
                                 std::string("-trace_err"), std::string("-error_file"),
                                 (dir_ / "errors.log").string()}) {
      args.push_back(a);
    }
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (dir_ / "sipp.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&pid_, kPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    // A calling sipp may never listen: its port stays held until it ends.
    if (!options.remote.empty()) return true;
    if (!testfakes::waitHeldBy(pid_, testfakes::PortKind::Tcp, {port_})) return false;
    held_.reset();
    return true;
  }

  // Waits for sipp to end (its own time-out bounds this) and returns its exit status.
  std::optional<int> exit_status() {
    if (pid_ <= 0) return std::nullopt;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    held_.reset();
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  uint16_t port() const { return port_; }
  std::string log() const {
    std::ifstream in(dir_ / "sipp.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string errors() const {
    std::ifstream in(dir_ / "errors.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::unique_ptr<testfakes::HeldPort> held_;
};

}  // namespace sttest
