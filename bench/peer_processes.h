// The outside programs the signalling benchmarks run against on loopback:
// kamailio with the tests' configuration, sipp runs read through their
// statistics files, and the free ports they listen on. Every program is
// started with posix_spawn, its output in a log file, and stopped by its pid.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchpeers {

namespace fs = std::filesystem;

// A loopback port free at this moment, for TCP (SOCK_STREAM) or UDP
// (SOCK_DGRAM).
inline uint16_t free_port(int type = SOCK_STREAM) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Starts `args` (the program's path first) with stdin from /dev/null and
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
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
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

// kamailio on a free loopback TCP port with the tests' configuration, the
// given names defined (-A); ready once the port accepts a connection.
class Kamailio {
 public:
  Kamailio(const std::string& source_dir, const std::string& name, std::vector<std::string> defines = {}) {
    if (!installed("/usr/sbin/kamailio")) return;
    dir_ = fs::temp_directory_path() / ("bench-" + name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port_ = free_port();
      std::vector<std::string> args = {"/usr/sbin/kamailio", "-f", source_dir + "/tests/integration/sip/kamailio.cfg",
                                       "-l", "tcp:127.0.0.1:" + std::to_string(port_), "-Y", dir_.string(), "-DD",
                                       "-E", "-m", "32", "-M", "4"};
      for (const auto& d : defines) args.insert(args.end(), {"-A", d});
      pid_ = spawn(args, dir_ / "kamailio.log");
      bool ready = false;
      for (int i = 0; i < 100 && pid_ > 0 && !ready; ++i) {
        ready = accepts(port_);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ready) stop_pid(pid_);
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

 private:
  fs::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// stund (the classic STUN server) on 127.0.0.1 and 127.0.0.2 with two free
// ports; ready once a binding request is answered.
class Stund {
 public:
  Stund() {
    if (!installed("/usr/sbin/stund")) return;
    dir_ = fs::temp_directory_path() / ("bench-stund-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      port_ = free_port(SOCK_DGRAM);
      const uint16_t second = free_port(SOCK_DGRAM);
      pid_ = spawn({"/usr/sbin/stund", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p", std::to_string(port_), "-o",
                    std::to_string(second)},
                   dir_ / "stund.log");
      bool ready = false;
      for (int i = 0; i < 100 && pid_ > 0 && !ready; ++i) ready = answers();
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
  uint16_t port_ = 0;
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
