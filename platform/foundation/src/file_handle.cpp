// FileHandle over a POSIX descriptor.
#include "fnd/file_handle.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace fnd {
namespace {

// Writes until all bytes are out or a write fails; `done` counts what went out.
bool writeCounting(int fd, std::string_view bytes, size_t& done) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  // write() may take fewer bytes than asked. If 4 of 10 go out first, p moves on by 4, left is 6
  // and done is 4 before the next try.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // The call was interrupted before it wrote anything, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  return writeCounting(fd, bytes, done);
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view bytes, unsigned mode) {
  std::error_code ec;
  // The error code keeps a file system error from being thrown; if the folder is still missing,
  // the open below fails.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path tmp = file;
  // Process id and counter keep concurrent writers apart: the first call in process 42 for "a.txt"
  // uses "a.txt.tmp.42.1". The name stays in the target's folder because rename() can't cross file
  // systems.
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // The bytes are flushed before the rename, so the final name isn't given to contents that may
  // not have reached the disk.
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  // close() stands first so that it runs even when the write has failed.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::unique_ptr<FileHandle> FileHandle::openForUpdating(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::make_unique<FileHandle>(Key(), fd);
}

FileHandle::~FileHandle() { close(); }

uint64_t FileHandle::seekToEnd() {
  if (fd_ < 0) return offset_;
  off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end >= 0) offset_ = static_cast<uint64_t>(end);
  return offset_;
}

uint64_t FileHandle::offset() const { return offset_; }

bool FileHandle::truncate(uint64_t size) {
  if (fd_ < 0) return false;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  // ftruncate() doesn't move the file position. Without this seek, a write after shrinking would
  // start past the new end and leave a gap of zeros.
  if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return false;
  offset_ = size;
  return true;
}

bool FileHandle::write(std::string_view bytes) {
  if (fd_ < 0) return false;
  size_t done = 0;
  bool ok = writeCounting(fd_, bytes, done);
  // Bytes that went out before a failure count too, which keeps offset_ in step with the
  // descriptor.
  offset_ += done;
  return ok;
}

bool FileHandle::write(const Data& bytes) {
  return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void FileHandle::close() {
  if (fd_ >= 0) {
    ::close(fd_);  // the descriptor is released even when close reports an error
    // Makes a second close(), such as the destructor's, do nothing; the number may already belong
    // to another open file.
    fd_ = -1;
  }
}

}  // namespace fnd
