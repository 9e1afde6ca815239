// The session log's bytes on their way to the file: kept in memory and
// written out in batches by a writer thread of the buffer's own, so that a
// line costs its caller a copy, not a system call. Nothing is lost on the way
// out of the process: the buffer is written when it goes away (at exit with
// the shared logger), and at a crash signal before the signal takes its
// course.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace fnd {
class FileHandle;
}

namespace base {

class SessionLogBuffer {
 public:
  // The bytes kept at most; half of it wakes the writer at once.
  static constexpr size_t kCapacity = 128 * 1024;
  // The longest a byte waits for the writer after the first of its batch.
  static constexpr std::chrono::milliseconds kFlushDelay{100};

  // Takes the file, positioned where the next bytes go. Without one (the
  // file could not be opened) every append does nothing and no writer runs.
  explicit SessionLogBuffer(std::unique_ptr<fnd::FileHandle> file);
  // Writes what is pending and stops the writer.
  ~SessionLogBuffer();
  SessionLogBuffer(const SessionLogBuffer&) = delete;
  SessionLogBuffer& operator=(const SessionLogBuffer&) = delete;

  // Appends bytes after everything appended before. When they would take the
  // file past maxSize bytes, the file is emptied first (what is pending with it).
  void append(std::string_view bytes, uint64_t maxSize);
  // Writes everything pending now, on the caller's thread.
  void flush();
  // Where the next bytes go once everything pending is written (0 without a file).
  uint64_t offset() const;

  // Writes what every live buffer holds, from a crash signal's handler: no
  // lock, no allocation. A batch the writer is writing at that moment is
  // waited for (a bounded time) so that it is neither lost nor repeated.
  static void writeAllForCrash();
  // For the process's fork handlers: the buffer is not in the middle of a
  // write while the process forks.
  void lockForFork();
  void unlockAfterFork();
  // In a forked child (the buffer locked): the writer thread did not come
  // along, so from now on every append is written at once.
  void leftByItsWriter();

 private:
  void run();
  void writeLocked();

  mutable std::mutex mutex_;  // guards everything below but the atomics
  std::condition_variable wake_;
  std::unique_ptr<fnd::FileHandle> file_;
  int descriptor_ = -1;
  const std::unique_ptr<char[]> bytes_;
  // What a crash signal's handler reads without the lock: the pending
  // length, whether the file is to be emptied before they are written, and
  // whether the writer is writing a batch now.
  std::atomic<size_t> length_{0};
  std::atomic<bool> emptyFirst_{false};
  std::atomic<bool> writing_{false};
  uint64_t offset_ = 0;
  bool soon_ = false;  // half full: write without waiting out the delay
  bool stopping_ = false;
  bool idle_ = false;  // the writer waits for bytes with no delay running: an append wakes it
  bool withoutWriter_ = false;
  std::thread writer_;
};

}  // namespace base
