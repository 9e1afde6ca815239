// FileHandle over a POSIX descriptor.
#include "fnd/file_handle.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fnd {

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
  if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return false;
  offset_ = size;
  return true;
}

bool FileHandle::write(std::string_view bytes) {
  if (fd_ < 0) return false;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
    offset_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool FileHandle::write(const Data& bytes) {
  return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void FileHandle::close() {
  if (fd_ >= 0) {
    ::close(fd_);  // the descriptor is released even when close reports an error
    fd_ = -1;
  }
}

}  // namespace fnd
