// The log capture and preference helpers of the kcl tests.
#include "log_capture.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include "fnd/paths.h"
#include "kcl/log.h"
#include "kcl/settings.h"

namespace kcltest {

// Goes through set() so that every key is recorded for removal.
ScopedPrefs::ScopedPrefs(std::initializer_list<std::pair<std::string, fnd::Value>> values) {
  for (const auto& [key, value] : values) set(key, value);
}

// Removes the keys and does not bring back earlier values, so an inner object that sets the same
// key as an outer one also ends the outer one's setting.
ScopedPrefs::~ScopedPrefs() {
  for (const auto& key : keys_) kcl::preferences::remove(key);
  kcl::preferences::synchronize();
}

void ScopedPrefs::set(const std::string& key, fnd::Value value) {
  kcl::preferences::set(key, std::move(value));
  kcl::preferences::synchronize();
  keys_.push_back(key);
}

// The counter keeps names apart within one run ("log-1", then "log-2"); remove_all clears what an
// earlier run left under the same name.
std::filesystem::path fresh_folder(const std::string& prefix) {
  static std::atomic<int> counter{0};
  auto dir = fnd::Paths::tmp() / (prefix + "-" + std::to_string(++counter));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The preferences must be in place before kcl_log_open, and the path needs folder_, so the member
// order matters. The large limit, 67108864, keeps the output in the one file that text() reads.
LogCapture::LogCapture(int level)
    : folder_(fresh_folder("log")),
      prefs_({{"Logs_Path", (folder_ / "voice.log").string()}, {"Logs_MaxFileLength", 64 * 1024 * 1024}}) {
  kcl_log_handle h = 0;
  kcl_log_open(&h, "", 1, "");
  kcl_log_set_level(level);
}

LogCapture::~LogCapture() { kcl_log_close(0); }

std::string LogCapture::text() const {
  std::ifstream in(folder_ / "voice_0.log", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int LogCapture::count(std::string_view needle) const {
  std::string t = text();
  int n = 0;
  // Counts matches that do not overlap, "aa" twice in "aaaa"; the needle must not be empty,
  // because the search advances by its length.
  for (size_t pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + needle.size())) ++n;
  return n;
}

std::vector<std::string> LogCapture::lines_with(std::string_view needle) const {
  std::vector<std::string> out;
  std::istringstream in(text());
  std::string line;
  // getline drops the line end, so a needle containing "\n" matches nothing here, though
  // contains() can find it.
  while (std::getline(in, line)) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

}  // namespace kcltest
