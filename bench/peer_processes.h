// The outside programs the signalling benchmarks run against on loopback:
// kamailio with the tests' configuration, stund, and sipp runs read through
// their statistics files. Every port one of them binds is held here from the
// moment it is named until the program has bound it (held_port.h, from the
// tests). Every program is started with posix_spawn, its output in a log
// file, and stopped by its pid.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "held_port.h"

extern char** environ;

namespace benchpeers {

namespace fs = std::filesystem;

using testfakes::HeldPort;
using testfakes::PortKind;

// Starts `args` (the program first: a path, or a name looked up in PATH, as
// "env" of testfakes::withReusableBinds) with stdin from /dev/null and
// stdout and stderr appended to `output`; -1 when it could not start.
inline pid_t spawn(std::vector<std::string> args, const fs::path& output) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// SIGTERM, then SIGKILL when the program has not ended within five seconds.
inline void stop_pid(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  pid = -1;
}

// Waits for a program to end; true when it ended with exit status 0.
inline bool ended_well(pid_t& pid) {
  if (pid <= 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool installed(const char* path) { return ::access(path, X_OK) == 0; }

// A server `pid` just started on the TCP port `held` holds for it: true
// once the server (or a process it started) listens there, and then the
// held socket is let go; false when the server ended or did not listen
// within twenty seconds, and then it is stopped.
inline bool listening_on_held(pid_t& pid, HeldPort& held) {
  if (pid <= 0) return false;
  if (!testfakes::waitHeldBy(pid, PortKind::Tcp, {held.port()})) {
    stop_pid(pid);
    return false;
  }
  held.release();
  return true;
}

// Waits for a program to end and adds the processor time it used (user and
// system, every thread) to `cpu_seconds`; true when it ended with exit
// status 0.
inline bool ended_well(pid_t& pid, double& cpu_seconds) {
  if (pid <= 0) return false;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  pid = -1;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  cpu_seconds += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The process and every process under it that runs now (a server's
// workers), found once in /proc.
inline std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    std::ifstream in(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');  // the name may hold spaces and brackets
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(pid);
  }
  std::vector<pid_t> tree = {root};
  for (size_t i = 0; i < tree.size(); ++i) {
    auto it = children.find(tree[i]);
    if (it != children.end()) tree.insert(tree.end(), it->second.begin(), it->second.end());
  }
  return tree;
}

// The processor time, in seconds, that the processes have used so far, every
// thread of each; read in nanoseconds from schedstat (the clock ticks of
// /proc/<pid>/stat are a hundredth of a second, too coarse for a batch).
inline double cpu_seconds(const std::vector<pid_t>& pids) {
  uint64_t nanoseconds = 0;
  std::error_code ec;
  for (pid_t pid : pids) {
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream in(task.path() / "schedstat");
      uint64_t ran = 0;
      if (in >> ran) nanoseconds += ran;
    }
  }
  return static_cast<double>(nanoseconds) / 1e9;
}

// While it lives, every thread of the given processes runs on the cores,
// and with the scheduling policy, of the thread that made it: a benchmark
// that runs its own threads on one core (bench/ratio_reporter.h) runs the
// peers it works with there too, as a program it starts there does. At the
// end each thread gets its own back.
class SameCores {
 public:
  explicit SameCores(const std::vector<pid_t>& pids) {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return;
    const int policy = sched_getscheduler(0);
    const sched_param none{};
    std::error_code ec;
    for (pid_t pid : pids) {
      for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        Kept had;
        had.tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
        had.policy = sched_getscheduler(had.tid);
        if (had.tid <= 0 || had.policy < 0 || sched_getaffinity(had.tid, sizeof had.cores, &had.cores) != 0) continue;
        sched_setaffinity(had.tid, sizeof cores, &cores);
        if (had.policy != policy && (policy == SCHED_BATCH || policy == SCHED_OTHER)) sched_setscheduler(had.tid, policy, &none);
        kept_.push_back(had);
      }
    }
  }
  ~SameCores() {
    const sched_param none{};
    for (const Kept& had : kept_) {
      sched_setaffinity(had.tid, sizeof had.cores, &had.cores);
      if (had.policy == SCHED_BATCH || had.policy == SCHED_OTHER) sched_setscheduler(had.tid, had.policy, &none);
    }
  }
  SameCores(const SameCores&) = delete;
  SameCores& operator=(const SameCores&) = delete;

 private:
  struct Kept {
    pid_t tid = 0;
    cpu_set_t cores{};
    int policy = SCHED_OTHER;
  };
  std::vector<Kept> kept_;
};

// This process's processor time so far, every thread, in seconds.
inline double own_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// kamailio on a loopback TCP port held for it until it listens there, with
// the tests' configuration and the given names defined (-A); ready once it
// listens (seen in /proc). One that ends while it starts is started again on
// the same held port.
class Kamailio {
 public:
  Kamailio(const std::string& source_dir, const std::string& name, std::vector<std::string> defines = {}) {
    if (!installed("/usr/sbin/kamailio")) return;
    dir_ = fs::temp_directory_path() / ("bench-" + name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    HeldPort held(PortKind::Tcp);
    port_ = held.port();
    if (port_ == 0) return;
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      std::vector<std::string> args = {"/usr/sbin/kamailio", "-f", source_dir + "/tests/integration/sip/kamailio.cfg",
                                       "-l", "tcp:127.0.0.1:" + std::to_string(port_), "-Y", dir_.string(), "-DD",
                                       "-E", "-m", "32", "-M", "4"};
      for (const auto& d : defines) args.insert(args.end(), {"-A", d});
      pid_ = spawn(args, dir_ / "kamailio.log");
      listening_on_held(pid_, held);
    }
  }
  ~Kamailio() {
    stop_pid(pid_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  Kamailio(const Kamailio&) = delete;
  Kamailio& operator=(const Kamailio&) = delete;

  bool up() const { return pid_ > 0; }
  uint16_t port() const { return port_; }
  const fs::path& dir() const { return dir_; }

  // The processor time kamailio and its workers have used so far, in
  // seconds; its workers are found once (they are all started before its
  // port accepts).
  double cpu_seconds() { return benchpeers::cpu_seconds(processes()); }
  // kamailio and its workers.
  const std::vector<pid_t>& processes() {
    if (pid_ > 0 && tree_.empty()) tree_ = process_tree(pid_);
    return tree_;
  }

 private:
  fs::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::vector<pid_t> tree_;
};

// bob as a sipp: registered at `proxy` (through a registering sipp, the
// tests' scenario, logged to `register_log`) with the port his answering
// sipp listens on, held from the registration until that sipp listens
// there; that sipp then plays `scenario` for `calls` calls within
// `timeout` (sipp's form, "60s"), logged to `log`. Every sipp's own port is
// held until it has bound it or ended: one that calls may never listen on
// its own. The answering sipp is stopped with the callee.
class SippCallee {
 public:
  SippCallee(const std::string& source_dir, const Kamailio& proxy, const std::string& scenario, int calls,
             const std::string& timeout, const fs::path& register_log, const fs::path& log) {
    HeldPort held(PortKind::Tcp);
    const std::string port = std::to_string(held.port());
    {
      HeldPort held_registrar(PortKind::Tcp);
      pid_t reg = spawn({"/usr/bin/sipp", "127.0.0.1:" + std::to_string(proxy.port()), "-sf",
                         source_dir + "/tests/integration/sip/callee_registers.xml", "-t", "t1", "-i", "127.0.0.1",
                         "-p", std::to_string(held_registrar.port()), "-key", "contact_port", port, "-m", "1",
                         "-nostdin", "-timeout", "10s", "-timeout_error"},
                        register_log);
      if (!benchpeers::ended_well(reg)) return;
    }
    pid_ = spawn({"/usr/bin/sipp", "-sf", scenario, "-t", "t1", "-i", "127.0.0.1", "-p", port, "-m",
                  std::to_string(calls), "-nostdin", "-timeout", timeout, "-timeout_error"},
                 log);
    listening_on_held(pid_, held);
  }
  ~SippCallee() { stop_pid(pid_); }
  SippCallee(const SippCallee&) = delete;
  SippCallee& operator=(const SippCallee&) = delete;

  // Registered and listening.
  bool up() const { return pid_ > 0; }
  // Waits for the answering sipp to end after its last call; true when all
  // went well.
  bool ended_well() { return benchpeers::ended_well(pid_); }

 private:
  pid_t pid_ = -1;
};

// stund (the classic STUN server) on 127.0.0.1 and 127.0.0.2 with two UDP
// ports held on both addresses until it has bound them; ready once a binding
// request is answered. stund binds without SO_REUSEADDR, so it runs with the
// tests' preload that makes its sockets reusable and binds beside the held
// ones.
class Stund {
 public:
  Stund() {
    if (!installed("/usr/sbin/stund")) return;
    dir_ = fs::temp_directory_path() / ("bench-stund-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      std::vector<int> held;
      if (!hold_ports(held)) return;
      pid_ = spawn(testfakes::withReusableBinds({"/usr/sbin/stund", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p",
                                                 std::to_string(port_), "-o", std::to_string(second_)}),
                   dir_ / "stund.log");
      bool ready = bound_all();
      // Let go before the first request: a datagram to a port two sockets
      // share reaches only one of them.
      for (int fd : held) ::close(fd);
      if (ready) {
        ready = false;
        for (int i = 0; i < 100 && !ready; ++i) ready = answers();
      }
      if (!ready) stop_pid(pid_);
    }
  }
  ~Stund() {
    stop_pid(pid_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  Stund(const Stund&) = delete;
  Stund& operator=(const Stund&) = delete;

  bool up() const { return pid_ > 0; }
  std::string server_text() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  static constexpr uint32_t kAddresses[2] = {INADDR_LOOPBACK, INADDR_LOOPBACK + 1};

  // Two ports held on both addresses (four sockets, in `held`).
  bool hold_ports(std::vector<int>& held) {
    const auto ports = testfakes::holdPortsOnAddresses(PortKind::Udp, {kAddresses[0], kAddresses[1]}, 2, held);
    if (ports.empty()) return false;
    port_ = ports[0];
    second_ = ports[1];
    return true;
  }

  // Waits until stund has bound both ports on both addresses (true), or it
  // has ended or twenty seconds have passed (false).
  bool bound_all() const {
    return pid_ > 0 &&
           testfakes::waitHeldOnAddresses(pid_, PortKind::Udp, {kAddresses[0], kAddresses[1]}, {port_, second_});
  }

  // One binding request (RFC 5389 header, no attributes), answered within
  // 50 ms.
  bool answers() const {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{0, 50000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    const unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    unsigned char reply[512];
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    ::close(fd);
    return n > 0;
  }

  fs::path dir_;
  uint16_t port_ = 0, second_ = 0;
  pid_t pid_ = -1;
};

// One column of the last line of a sipp statistics file (-trace_stat),
// found by its header name; empty when missing.
inline std::string sipp_stat(const fs::path& file, const std::string& column) {
  std::ifstream in(file);
  std::string header, line, last;
  std::getline(in, header);
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  auto split = [](const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string field;
    while (std::getline(ss, field, ';')) out.push_back(field);
    return out;
  };
  const auto names = split(header), values = split(last);
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == column) return values[i];
  }
  return {};
}

// The cumulative call rate of a sipp statistics file, calls per second.
inline double sipp_rate(const fs::path& file) { return std::atof(sipp_stat(file, "CallRate(C)").c_str()); }

}  // namespace benchpeers
