// The rig of the tests that start the messenger program again: the doubles
// as programs (as `make run` starts them) and the program under --control on
// a home, driven line by line.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"

namespace restart_rig {

namespace fs = std::filesystem;

inline constexpr const char* kPassword = "secret";
inline constexpr const char* kGreeting = "Hi there! Good to see you online.";
inline constexpr int kAnswerLimitMs = 120000;

inline std::string restartReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Double = callrig::serving_process;

// The program the tests start: this build's, or the one
// $MESSENGER_UNDER_TEST names (a copy installed elsewhere).
inline std::string programUnderTest() {
  const char* installed = std::getenv("MESSENGER_UNDER_TEST");
  return installed && *installed ? std::string(installed) : std::string(MESSENGER_PROGRAM);
}

// One start of the program under --control on the home.
class ProgramRun {
 public:
  ProgramRun(const fs::path& home, const std::vector<std::string>& options, const fs::path& log) {
    std::vector<std::string> args = {"HOME=" + home.string(), programUnderTest(), "--user", "ann", "--control"};
    args.insert(args.end(), options.begin(), options.end());
    started_ = process_.start("/usr/bin/env", args, log.string());
  }
  ~ProgramRun() { process_.stop(); }
  bool started() const { return started_; }
  // The command's answer (after "[control] "), or "no answer" once the
  // program has said nothing for the limit (a program stuck at launch).
  std::string command(const std::string& line) {
    process_.send(line);
    std::string text;
    while (process_.read_line(text, kAnswerLimitMs)) {
      if (text.rfind("[control] ", 0) == 0) return text.substr(10);
      said_.push_back(text);
    }
    return "no answer";
  }
  // What the program has said on its terminal so far (the lines besides the
  // answers), counted: a later `saidSince` looks only at what follows.
  size_t saidCount() const { return said_.size(); }
  // The first line said after the first `from` lines that starts with
  // `start`, once one is said (the program is asked for its front alert
  // meanwhile, which changes nothing), or "nothing said" after `seconds`.
  std::string saidSince(size_t from, const std::string& start, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      for (size_t i = from; i < said_.size(); ++i)
        if (said_[i].rfind(start, 0) == 0) return said_[i];
      if (std::chrono::steady_clock::now() >= deadline) return "nothing said";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      command("alert");
    }
  }
  void stop() { process_.stop(); }
  // The answer to `line` once it is `expected`, or the last one after
  // `seconds`: for what the program shows a turn or a reply later.
  std::string onceItReads(const std::string& line, const std::string& expected, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string answer = command(line);
    while (answer != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      answer = command(line);
    }
    return answer;
  }
  // The Messages tab's badge once it reads `expected` (the unread summary is
  // posted when the main loop is idle, so it may come a turn after the
  // rows), or what it read last after `seconds`.
  std::string badgeOnceItReads(const std::string& expected, int seconds) {
    return onceItReads("badge Messages", expected, seconds);
  }

 private:
  callrig::peer_process process_;
  bool started_ = false;
  std::vector<std::string> said_;
};

}  // namespace restart_rig
