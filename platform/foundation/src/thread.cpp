// Named threads and calls onto the main thread.
#include "fnd/thread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

#include "fnd/run_loop.h"

namespace fnd {
namespace {
thread_local std::string tlsName;
}

std::unique_ptr<Thread> Thread::start(std::string name, std::function<void()> body) {
  std::unique_ptr<Thread> t(new Thread(name));
  t->thread_ = std::thread([name = std::move(name), body = std::move(body)] {
    setCurrentName(name);
    body();
  });
  return t;
}

Thread::~Thread() { join(); }

void Thread::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

uint64_t Thread::currentId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

std::string Thread::currentName() { return tlsName; }

void Thread::setCurrentName(std::string name) { tlsName = std::move(name); }

void MainThread::post(std::function<void()> fn) { RunLoop::main().perform(std::move(fn)); }

void MainThread::call(const std::function<void()>& fn) {
  if (RunLoop::isMainThread()) {
    fn();
    return;
  }
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  auto wait = std::make_shared<Wait>();
  RunLoop::main().perform([wait, &fn] {
    std::exception_ptr error;
    try {
      fn();
    } catch (...) {
      error = std::current_exception();  // rethrown on the waiting caller
    }
    std::lock_guard lock(wait->mutex);
    wait->error = error;
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->mutex);
  wait->cv.wait(lock, [&] { return wait->done; });
  if (wait->error) std::rethrow_exception(wait->error);
}

}  // namespace fnd
