// Sanitizer reports of the programs a test starts (the messenger, the
// doubles, the session peers). Their output goes to log files in the test's
// temporary folder, which is deleted at the end; so once such a program has
// been stopped its log is read here: each report in it is copied to this
// process's stderr and counted, and a counted report fails the test binary
// (test_main.cpp) or the launcher that started the program.
#pragma once

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline std::atomic<int>& childSanitizerReports() {
  static std::atomic<int> count{0};
  return count;
}

// The sanitizer reports in `text`: from the line that opens one (a
// ThreadSanitizer warning, an AddressSanitizer or LeakSanitizer error, an
// UndefinedBehaviorSanitizer runtime error) to its SUMMARY line; a report
// cut short by the program's end runs to the end of the text.
inline int findSanitizerReports(const std::string& text, std::string& reports) {
  int count = 0;
  bool inside = false;
  std::istringstream in(text);
  std::string line;
  auto opens = [](const std::string& l) {
    return l.find("WARNING: ThreadSanitizer:") != std::string::npos ||
           (l.find("ERROR: ") != std::string::npos && l.find("Sanitizer") != std::string::npos) ||
           l.find(": runtime error: ") != std::string::npos;
  };
  while (std::getline(in, line)) {
    if (!inside && opens(line)) {
      inside = true;
      ++count;
    }
    if (!inside) continue;
    reports += line + "\n";
    if (line.rfind("SUMMARY: ", 0) == 0 && line.find("Sanitizer") != std::string::npos) inside = false;
  }
  return count;
}

// Reads the log `path` of the program `program` once it has stopped; copies
// its sanitizer reports to stderr and counts them. The number found.
inline int checkChildLog(const std::string& program, const std::string& path) {
  if (path.empty()) return 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::stringstream text;
  text << in.rdbuf();
  std::string reports;
  const int count = findSanitizerReports(text.str(), reports);
  if (count == 0) return 0;
  std::fprintf(stderr, "---- %d sanitizer report(s) of %s (from %s)\n%s---- end of %s's reports\n", count,
               program.c_str(), path.c_str(), reports.c_str(), program.c_str());
  std::fflush(stderr);
  childSanitizerReports().fetch_add(count);
  return count;
}

}  // namespace testsupport
