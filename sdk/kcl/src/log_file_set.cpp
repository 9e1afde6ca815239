// The SDK log's rolling files.
#include "log_internal.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kcl::logimpl {
namespace fs = std::filesystem;

// The limit is at least 10240 bytes and the count at least 1, which keeps the modulo on count_
// from dividing by zero and gives index_ a valid path.
file_set::file_set(std::string dir, std::string base, std::string ext, int count, int64_t max_length)
    : max_(std::max<int64_t>(max_length, 10240)), count_(std::max(count, 1)) {
  for (int i = 0; i < count_; ++i) paths_.push_back(dir + base + "_" + std::to_string(i) + ext);
}

file_set::~file_set() { close(); }

void file_set::open() {
  std::error_code ec;
  index_ = 0;
  fs::file_time_type latest = fs::file_time_type::min();
  bool any = false;
  for (int i = 0; i < count_; ++i) {
    auto t = fs::last_write_time(paths_[i], ec);
    if (ec) continue;
    if (!any || t > latest) {  // ties keep the lowest index
      latest = t;
      index_ = i;
      any = true;
    }
  }
  written_ = 0;
  if (any) {
    auto size = fs::file_size(paths_[index_], ec);
    if (!ec) written_ = static_cast<int64_t>(size);
  }
  // With a limit of 10240 the margin is 512 bytes: a file of 9000 bytes is continued, while one of
  // 9800 makes the next index current. That file is removed first, because opening in append mode
  // would keep its old lines.
  if (written_ > 0 && double(written_) + double(max_) * 0.05 >= double(max_)) {
    index_ = (index_ + 1) % count_;
    written_ = 0;
    fs::remove(paths_[index_], ec);
  }
  open_current();
}

void file_set::open_current() {
  file_ = std::fopen(paths_[index_].c_str(), "a+be");
  if (file_ && written_ > 0) std::fseek(file_, static_cast<long>(written_), SEEK_SET);
}

void file_set::write(std::string_view line) {
  if (!file_) {
    // Without a file the lines still reach someone, uncounted.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  written_ += static_cast<int64_t>(line.size());
  // Checked after the write, so a line is never split between files and a file may pass the limit
  // by part of its last line.
  if (written_ >= max_) roll();
}

void file_set::roll() {
  // Reset before open_current(), which would otherwise seek into the new, empty file.
  written_ = 0;
  index_ = (index_ + 1) % count_;
  std::error_code ec;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  fs::remove(paths_[index_], ec);
  open_current();
}

void file_set::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace kcl::logimpl
