// libFuzzer entry: the preferences file reader, over a file of this
// process's own.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fnd/user_defaults.h"

// Writes the input to a file named after the process id, has a fresh UserDefaults look up one key
// in it, then deletes it and any ".corrupt" sibling.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("preferences-fuzz-" + std::to_string(::getpid()) + ".json");
  {
    // The inner scope closes the stream, flushing every byte before the reader opens the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  {
    fnd::UserDefaults defaults(file);
    (void)defaults.object("key");
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  std::filesystem::remove(file.string() + ".corrupt", ignored);
  return 0;
}
