// A file opened for reading and writing at a moving offset, closed when the
// handle goes away. One owner uses a handle at a time (not thread-safe).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "fnd/value.h"

namespace fnd {

class FileHandle {
 public:
  // Opens the file for reading and writing, creating it (mode 0644) when it
  // is missing. The offset starts at 0. Null when the file cannot be opened
  // (missing folder, no permission, a directory).
  static std::unique_ptr<FileHandle> openForUpdating(const std::filesystem::path& path);

  ~FileHandle();  // closes
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Moves the offset to the end of the file and returns it (the file size).
  uint64_t seekToEnd();
  // The current offset.
  uint64_t offset() const;
  // Cuts or extends the file to `size` bytes and moves the offset there.
  bool truncate(uint64_t size);
  // Writes all bytes at the offset and advances it; false on a write error
  // (what was written before the error stays written).
  bool write(std::string_view bytes);
  bool write(const Data& bytes);
  // Closes now; later calls fail harmlessly. Closing twice is fine.
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // The open descriptor (-1 once closed), for a writer that cannot call into
  // the handle: a signal handler, say. Writes through it leave offset() behind.
  int descriptor() const { return fd_; }

  // Only openForUpdating can make the key, so only it constructs handles.
  class Key {
    friend class FileHandle;
    Key() = default;
  };
  FileHandle(Key, int fd) : fd_(fd) {}

 private:
  int fd_ = -1;
  uint64_t offset_ = 0;
};

// Writes all of `bytes` to the descriptor, retrying short and interrupted
// writes; false on a write error.
bool writeAll(int fd, std::string_view bytes);

// Replaces `file` with `bytes`: written to a fresh file beside it, synced, then
// renamed over it, so a reader (or a crash) sees the old file or the new one,
// never a half-written one. Creates the parent folder. The new file gets `mode`.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0600);

}  // namespace fnd
