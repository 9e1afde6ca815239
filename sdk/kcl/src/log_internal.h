// Private helpers of the SDK log shared between its files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kcl::logimpl {

// The thread column for the calling thread (thread mapping on).
std::string thread_column();
void set_thread_name(const char* name);

// The context column: the word before the first '(' of a signature, else the
// whole context.
std::string_view context_column(std::string_view context);

// Local time as "%02d:%02d:%02d.%03d" from the (manual-clock aware) wall clock.
std::string time_stamp();

// The rolling files: <dir><base>_<index><ext>, N of them, each up to max bytes.
class file_set {
 public:
  file_set(std::string dir, std::string base, std::string ext, int count, int64_t max_length);
  ~file_set();
  file_set(const file_set&) = delete;
  file_set& operator=(const file_set&) = delete;

  // Continues the most recently written file unless it is within 5 % of the
  // limit; without a file, lines go to standard output.
  void open();
  // Writes one whole line; rolls over to the next file when the limit is reached.
  void write(std::string_view line);
  void close();

  const std::string& path(int index) const { return paths_[index]; }
  int current_index() const { return index_; }

 private:
  void open_current();
  void roll();

  std::FILE* file_ = nullptr;
  int64_t written_ = 0;
  int64_t max_;
  int count_;
  int index_ = 0;
  std::vector<std::string> paths_;
};

}  // namespace kcl::logimpl
