// A program started by a test, such as a session peer: its commands go to its stdin,
// its JSON report lines come back from its stdout, its stderr (the SDK's log
// lines) goes to a file; stopped by its pid, after which the sanitizer
// reports in that file reach the test's output and fail the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "child_reports.h"
#include "peer_json.h"

extern char** environ;

namespace callrig {

class peer_process {
 public:
  ~peer_process() { stop(); }

  // The running program's process id; -1 when none runs.
  pid_t pid() const { return pid_; }

  // Starts `program` with `args`; false when it could not be started.
  bool start(const std::string& program, const std::vector<std::string>& args, const std::string& log_path) {
    log_path_ = log_path;
    // A program run through env is named by the program env runs.
    name_ = program;
    if (program.size() >= 4 && program.compare(program.size() - 4, 4, "/env") == 0) {
      for (const auto& a : args)
        if (a.find('=') == std::string::npos) {
          name_ = a;
          break;
        }
    }
    // A peer that has died must not take the test with it when told more.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Ends the peer: "quit", then SIGTERM and SIGKILL by its pid.
  void stop() {
    if (pid_ > 0) {
      send("quit");
      testfakes::stopChild(pid_, std::chrono::seconds(5));
      pid_ = -1;
      testsupport::checkChildLog(name_, log_path_);
    }
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
  }

  void send(const std::string& command) {
    if (to_ < 0) return;
    const std::string line = command + "\n";
    [[maybe_unused]] ssize_t n = ::write(to_, line.data(), line.size());
  }

  // The next report for which `match` holds, within `timeout_ms`; every
  // report read on the way is kept in `reports`.
  std::optional<peerjson::object> wait_for(const std::function<bool(const peerjson::object&)>& match,
                                           int timeout_ms) {
    for (size_t i = checked_; i < reports.size(); ++i) {
      if (match(reports[i])) {
        checked_ = i + 1;
        return reports[i];
      }
    }
    checked_ = reports.size();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      std::string text;
      if (!read_line(text, static_cast<int>(left.count()))) {
        if (from_ < 0) break;  // the peer has ended
        continue;
      }
      auto o = peerjson::parse(text);
      if (!o) continue;
      reports.push_back(*o);
      checked_ = reports.size();
      if (match(*o)) return o;
    }
    return std::nullopt;
  }
  // The next report whose "event" is `event`.
  std::optional<peerjson::object> wait_event(const std::string& event, int timeout_ms) {
    return wait_for([&](const peerjson::object& o) { return o.str("event") == event; }, timeout_ms);
  }

  std::string log() const {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::vector<peerjson::object> reports;

  // The next line of stdout as it stands (for programs that write plain text).
  bool read_line(std::string& line, int timeout_ms) {
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      if (from_ < 0) return false;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, std::max(0, timeout_ms)) <= 0) return false;
      char buf[1024];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) {
        ::close(from_);
        from_ = -1;
        return false;
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::string log_path_;
  std::string name_;
  size_t checked_ = 0;
};

// A program of a rig whose first lines name where it serves (a double
// printing its port, say): started, and those lines read.
struct serving_process {
  peer_process process;
  std::vector<std::string> lines;
  bool start(const std::string& program, const std::vector<std::string>& args, const std::string& log_path,
             int count = 1) {
    if (!process.start(program, args, log_path)) return false;
    for (int i = 0; i < count; ++i) {
      std::string line;
      if (!process.read_line(line, 10000)) return false;
      lines.push_back(line);
    }
    return true;
  }
};

}  // namespace callrig
