// Operation queues: serial or bounded concurrency, priorities, dependencies,
// cancel of queued work, suspend, and waiting until all work is done.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fnd {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  // Priorities used by the application: -8 very low ... 8 very high.
  enum Priority { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

  virtual ~Operation() = default;

  // The operation's work; not called when it was cancelled before it started.
  virtual void main() = 0;

  // Any thread. A queued operation then does nothing; a running one runs to its
  // end (it may look at isCancelled()).
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  bool isExecuting() const { return executing_; }
  bool isFinished() const { return finished_; }

  // Before the operation is added: it starts only after dep has finished
  // (whether dep ran, failed or was cancelled).
  void addDependency(std::shared_ptr<Operation> dep);
  const std::vector<std::shared_ptr<Operation>>& dependencies() const { return deps_; }

  int priority() const { return priority_; }
  void setPriority(int p) { priority_ = p; }

  // An operation of its own readiness answers it here (besides its
  // dependencies); a queued operation starts only when both hold.
  virtual bool isReady() const { return true; }

 protected:
  // Any thread: a subclass whose isReady() answer changed tells the queues to
  // look again.
  static void didChangeReadiness();

 private:
  friend class OperationQueue;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
  int priority_ = Normal;
  std::vector<std::shared_ptr<Operation>> deps_;
};

// An operation made of a closure; the closure's captures live until it runs.
class BlockOperation : public Operation {
 public:
  explicit BlockOperation(std::function<void()> fn) : fn_(std::move(fn)) {}
  void main() override { if (fn_) fn_(); }

 private:
  std::function<void()> fn_;
};

class OperationQueue {
 public:
  explicit OperationQueue(std::string name, int maxConcurrent = 1);
  // Cancels queued operations and waits for running ones (on the main thread
  // the wait serves MainThread::call). Destroyed by one of its own operations,
  // it waits for nothing: its threads finish the operations they are running,
  // finish the cancelled ones, and end on their own.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Any thread. Among ready operations the highest priority starts first;
  // equal priorities start in the order they were added.
  void add(std::shared_ptr<Operation> op);
  std::shared_ptr<Operation> add(std::function<void()> fn, int priority = Operation::Normal);

  void cancelAll();
  // Blocks until every added operation has finished; on the main thread the
  // wait serves MainThread::call. Must not be called from one of this queue's
  // operations.
  void waitUntilAllDone();
  void setSuspended(bool suspended);
  bool isSuspended() const;
  // Operations added and not yet finished (queued and running).
  size_t pending() const;
  std::vector<std::shared_ptr<Operation>> operations() const;
  const std::string& name() const;
  int maxConcurrent() const;

  // Receives the queue's name and the message of an exception that escaped an
  // operation's main() (the queue goes on). Any thread; the default writes a
  // line to standard error. An empty function restores it. Returns the
  // previous receiver.
  using FailureLog = std::function<void(const std::string& queue, const std::string& message)>;
  static FailureLog setFailureLog(FailureLog log);

  struct Impl;  // private implementation, public only for its own helpers

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace fnd
