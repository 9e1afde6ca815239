// Opens the SDK log into a fresh folder for one test and reads back what was
// written; closes the log and forgets the log settings afterwards.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fnd/value.h"

namespace kcltest {

// Sets preferences for the lifetime of the object and removes them afterwards.
class ScopedPrefs {
 public:
  ScopedPrefs(std::initializer_list<std::pair<std::string, fnd::Value>> values);
  ~ScopedPrefs();
  void set(const std::string& key, fnd::Value value);

 private:
  std::vector<std::string> keys_;
};

class LogCapture {
 public:
  // Opens the log with "Logs_Path" in a new folder, a large file limit and the
  // given threshold (verbose by default, so every print is written).
  explicit LogCapture(int level = 1);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything in the current log file.
  std::string text() const;
  bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }
  int count(std::string_view needle) const;
  // The lines that contain `needle`.
  std::vector<std::string> lines_with(std::string_view needle) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  ScopedPrefs prefs_;
};

// A fresh, empty folder under the test home.
std::filesystem::path fresh_folder(const std::string& prefix);

}  // namespace kcltest
