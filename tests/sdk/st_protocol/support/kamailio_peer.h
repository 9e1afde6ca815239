// kamailio as the registrar and proxy of a test suite, on a loopback TCP
// port held for it for the peer's life (so that a restart finds it again)
// with the tests' own configuration; ready once it listens there, stopped by
// its pid (SIGTERM, then SIGKILL after five seconds). It answers kamcmd on a
// control socket in its own folder, through which a test reads the
// locations the registrar holds.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "held_port.h"
#include "fnd/paths.h"
#include "knet/socket.h"
#include "source_tree.h"

extern char** environ;

namespace sttest {

class KamailioPeer {
 public:
  static constexpr const char* kPath = "/usr/sbin/kamailio";

  ~KamailioPeer() { stop(); }

  static bool installed() { return ::access(kPath, X_OK) == 0; }

  // Set before start: the proxy record-routes the INVITEs that open dialogs.
  bool record_route = false;
  // Set before start: further names defined for the configuration (-A).
  std::vector<std::string> defines;
  // Set before start: the proxy also plays the call server (relay tokens on
  // a 401, token and peer user agent on relayed INVITEs, "user*id" calls
  // turned into conference calls to user).
  bool call_server = false;

  // Starts kamailio; `notifier` (a SIP URI) receives the relayed SUBSCRIBEs.
  bool start(const std::string& notifier = {}) {
    dir_ = fnd::Paths::tmp() / ("kamailio-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    port_ = held_.port();
    return startOn(notifier);
  }

  // Starts kamailio again on the port it had, without a notifier.
  bool restart() {
    stop();
    return startOn({});
  }

  void stop() {
    testfakes::stopChild(pid_, std::chrono::seconds(5));
    pid_ = -1;
  }

  static constexpr const char* kCmdPath = "/usr/sbin/kamcmd";

  // kamailio's answer to "ul.lookup location <user>" through kamcmd: the
  // user's location record, or "AOR not found"; empty when kamcmd did not run.
  std::string location(const std::string& user) const {
    const std::filesystem::path out_path = dir_ / "kamcmd.out";
    std::vector<std::string> args = {kCmdPath, "-s", control_socket(), "ul.lookup", "location", user};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kCmdPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(out_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The values of every "<field>: " line of the user's location record (such
  // as "Address" for its contacts, "Received" for the source of their
  // REGISTERs); empty when the registrar holds no contact. nullopt when
  // kamailio gave no answer at all.
  std::optional<std::vector<std::string>> location_fields(const std::string& user,
                                                          const std::string& field = "Address") const {
    const std::string text = location(user);
    if (text.find("AOR not found") != std::string::npos) return std::vector<std::string>{};
    if (text.find("AoR:") == std::string::npos) return std::nullopt;
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    const std::string key = field + ": ";
    while (std::getline(lines, line)) {
      const auto at = line.find(key);
      if (at != std::string::npos) found.push_back(line.substr(at + key.size()));
    }
    return found;
  }
  // The contacts the registrar holds for `user`.
  std::optional<std::vector<std::string>> contacts(const std::string& user) const { return location_fields(user); }

  uint16_t port() const { return port_; }
  std::string log() const {
    std::ifstream in(dir_ / "kamailio.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string control_socket() const { return "unix:" + (dir_ / "ctl").string(); }

  bool spawn(const std::string& notifier) {
    std::vector<std::string> args = {kPath,
                                      "-f",
                                      testsupport::sourcePath("tests/integration/sip/kamailio.cfg").string(),
                                      "-l",
                                      "tcp:127.0.0.1:" + std::to_string(port_),
                                      "-Y",
                                      dir_.string(),
                                      "-DD",
                                      "-E",
                                      "-m",
                                      "32",
                                      "-M",
                                      "4"};
    // A control socket path must fit a socket address.
    if (control_socket().size() < 100) {
      args.push_back("-A");
      args.push_back("CTL_SOCKET=\"" + control_socket() + "\"");
    }
    if (record_route) {
      args.push_back("-A");
      args.push_back("RECORD_ROUTE");
    }
    for (const auto& d : defines) {
      args.push_back("-A");
      args.push_back(d);
    }
    if (call_server) {
      args.push_back("-A");
      args.push_back("CALL_SERVER");
    }
    if (!notifier.empty()) {
      args.push_back("-A");
      args.push_back("NOTIFIER=\"" + notifier + "\"");
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log_path = (dir_ / "kamailio.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&pid_, kPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Starts kamailio on port_; one that ends while it starts (seen once on a
  // machine loaded far beyond its cores, with no log kept) is started once
  // more, its log printed for whoever reads the test's output.
  bool startOn(const std::string& notifier) {
    for (int attempt = 1;; ++attempt) {
      if (spawn(notifier) && ready()) return true;
      stop();
      const std::string ended = log();
      std::fprintf(stderr, "kamailio did not start (attempt %d); its log:\n%s\n", attempt, ended.c_str());
      if (attempt == 2) return false;
      std::filesystem::remove(dir_ / "kamailio.log");
    }
  }

  // True once kamailio (its TCP process) listens on the port.
  bool ready() { return testfakes::waitHeldBy(pid_, testfakes::PortKind::Tcp, {port_}); }

  testfakes::HeldPort held_{testfakes::PortKind::Tcp};
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace sttest
