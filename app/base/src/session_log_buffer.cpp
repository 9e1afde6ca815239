// The session log's buffer: the writer thread, the size bound applied ahead
// of the file, and the crash signals' last write.
#include "session_log_buffer.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>

#include "fnd/file_handle.h"

namespace base {

namespace {

// The live buffers a crash signal writes out, in slots its handler reads
// without a lock. More than a few at once only happens while a released
// shared logger is still held; one found no slot is still written at exit.
constexpr size_t kCrashSlots = 8;
std::array<std::atomic<SessionLogBuffer*>, kCrashSlots> gCrashSlots{};
// Set while a crash handler reads the slots: a buffer going away waits for it.
std::atomic<bool> gCrashWriting{false};
// Guards filling and emptying the slots, and the fork handlers' walk.
std::mutex gSlotsMutex;
// Whether this thread is the one writing a batch (a crash there must not wait for itself).
thread_local bool tlWritingBatch = false;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction gPreviousActions[NSIG];

// Writes the bytes whatever short writes and interruptions come; no lock, no
// allocation.
void writeForCrash(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// Writes the buffers out, then hands the signal on as if this handler had
// never been installed: to the handler before it (a sanitizer's, a crash
// reporter's), or to the default action once this handler returns.
void onCrashSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  SessionLogBuffer::writeAllForCrash();
  const struct sigaction& previous = gPreviousActions[signal];
  ::sigaction(signal, &previous, nullptr);
  errno = savedErrno;
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    // Held until this handler returns; a fault would come again anyway.
    ::raise(signal);
  }
}

void forkPrepare() {
  gSlotsMutex.lock();
  for (auto& slot : gCrashSlots) {
    if (SessionLogBuffer* buffer = slot.load()) buffer->lockForFork();
  }
}

void forkParent() {
  for (auto& slot : gCrashSlots) {
    if (SessionLogBuffer* buffer = slot.load()) buffer->unlockAfterFork();
  }
  gSlotsMutex.unlock();
}

void forkChild() {
  for (auto& slot : gCrashSlots) {
    if (SessionLogBuffer* buffer = slot.load()) buffer->leftByItsWriter();
  }
  forkParent();
}

void installProcessHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : kCrashSignals) {
      struct sigaction action {};
      action.sa_sigaction = onCrashSignal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, &gPreviousActions[signal]);
    }
    ::pthread_atfork(forkPrepare, forkParent, forkChild);
  });
}

}  // namespace

SessionLogBuffer::SessionLogBuffer(std::unique_ptr<fnd::FileHandle> file)
    : file_(std::move(file)), bytes_(std::make_unique<char[]>(kCapacity)) {
  if (!file_) return;
  descriptor_ = file_->descriptor();
  offset_ = file_->offset();
  installProcessHandlers();
  {
    std::lock_guard lock(gSlotsMutex);
    for (auto& slot : gCrashSlots) {
      if (!slot.load()) {
        slot.store(this);
        break;
      }
    }
  }
  writer_ = std::thread([this] { run(); });
}

SessionLogBuffer::~SessionLogBuffer() {
  {
    std::lock_guard lock(gSlotsMutex);
    for (auto& slot : gCrashSlots) {
      SessionLogBuffer* self = this;
      slot.compare_exchange_strong(self, nullptr);
    }
  }
  // A crash handler that found this buffer before it left its slot is done with it first.
  while (gCrashWriting.load()) {
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable()) {
    // A forked child holds the parent's thread object but not its thread.
    if (withoutWriter_) {
      writer_.detach();
    } else {
      writer_.join();
    }
  }
  std::lock_guard lock(mutex_);
  writeLocked();
}

void SessionLogBuffer::append(std::string_view bytes, uint64_t maxSize) {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  size_t length = length_.load(std::memory_order_relaxed);
  if (offset_ + bytes.size() > maxSize) {
    // Whatever is pending would be emptied away with the file.
    length = 0;
    length_.store(0, std::memory_order_release);
    emptyFirst_.store(true, std::memory_order_release);
    offset_ = 0;
  }
  offset_ += bytes.size();
  const bool firstOfBatch = length == 0;
  if (bytes.size() > kCapacity - length) {
    writeLocked();
    length = 0;
    if (bytes.size() > kCapacity) {
      writing_.store(true, std::memory_order_release);
      file_->write(bytes);
      writing_.store(false, std::memory_order_release);
      return;
    }
  }
  std::memcpy(bytes_.get() + length, bytes.data(), bytes.size());
  length += bytes.size();
  length_.store(length, std::memory_order_release);
  if (withoutWriter_) {
    writeLocked();
  } else if (firstOfBatch && idle_) {
    wake_.notify_one();
  } else if (!soon_ && length >= kCapacity / 2) {
    soon_ = true;
    wake_.notify_one();
  }
}

void SessionLogBuffer::flush() {
  std::lock_guard lock(mutex_);
  writeLocked();
}

uint64_t SessionLogBuffer::offset() const {
  std::lock_guard lock(mutex_);
  return offset_;
}

void SessionLogBuffer::lockForFork() { mutex_.lock(); }

void SessionLogBuffer::leftByItsWriter() { withoutWriter_ = true; }

void SessionLogBuffer::unlockAfterFork() { mutex_.unlock(); }

void SessionLogBuffer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    idle_ = true;
    wake_.wait(lock, [this] { return stopping_ || length_.load() > 0 || emptyFirst_.load(); });
    idle_ = false;
    // The first bytes of a batch wait a while for more to join them. After a
    // batch the writer waits out one more delay: bytes that come meanwhile
    // are written at its end without waking it, so that lines logged now and
    // then cost their callers no system call. A delay without bytes leaves
    // the writer idle until the next ones.
    for (bool wrote = true; wrote;) {
      wake_.wait_for(lock, kFlushDelay, [this] { return stopping_ || soon_; });
      wrote = length_.load() > 0 || emptyFirst_.load();
      writeLocked();
      if (stopping_) return;
    }
  }
}

void SessionLogBuffer::writeLocked() {
  if (!file_) return;
  tlWritingBatch = true;
  writing_.store(true, std::memory_order_release);
  if (emptyFirst_.load(std::memory_order_relaxed)) {
    file_->truncate(0);
    emptyFirst_.store(false, std::memory_order_release);
  }
  const size_t length = length_.load(std::memory_order_relaxed);
  if (length > 0) file_->write(std::string_view(bytes_.get(), length));
  length_.store(0, std::memory_order_release);
  soon_ = false;
  writing_.store(false, std::memory_order_release);
  tlWritingBatch = false;
}

void SessionLogBuffer::writeAllForCrash() {
  gCrashWriting.store(true);
  for (auto& slot : gCrashSlots) {
    SessionLogBuffer* buffer = slot.load();
    if (!buffer || buffer->descriptor_ < 0) continue;
    // A batch being written on another thread finishes first (up to a second).
    for (int waited = 0; waited < 1000 && !tlWritingBatch && buffer->writing_.load(std::memory_order_acquire);
         ++waited) {
      const timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
    if (buffer->emptyFirst_.exchange(false)) {
      if (::ftruncate(buffer->descriptor_, 0) == 0) ::lseek(buffer->descriptor_, 0, SEEK_SET);
    }
    const size_t length = buffer->length_.exchange(0);
    writeForCrash(buffer->descriptor_, buffer->bytes_.get(), length);
  }
  gCrashWriting.store(false);
}

}  // namespace base
