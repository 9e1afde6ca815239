// Notification centre (synchronous delivery) and the idle notification queue.
#include "fnd/notification.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "fnd/run_loop.h"
#include "loop_core.h"
#include "thread_pool.h"

namespace fnd {

// ---- NotificationCenter ----

struct NotificationCenter::Impl {
  // The handler with the count of its calls running now, on any thread
  // (guarded by mutex): one block, kept by a delivery or a removal that
  // waits for those calls after the observer is gone.
  struct Calls {
    Handler handler;
    int inFlight = 0;
  };
  struct Observer {
    std::string name;
    const void* sender;
    std::shared_ptr<Calls> calls;
  };
  mutable std::mutex mutex;
  std::condition_variable idle;  // some handler's call returned
  std::map<Token, Observer> observers;  // ordered by token = registration order
  // The tokens observing each name ("" for every name), in registration
  // order: a post looks at its own name's observers, not at all of them.
  std::unordered_map<std::string, std::vector<Token>> byName;
  Token next = 0;
};

namespace {
// The handlers this thread is inside, innermost last: the centre and token of
// each. A removal from inside a handler cannot wait for that call to return.
struct CallOnThisThread {
  const void* center;
  NotificationCenter::Token token;
};
thread_local std::vector<CallOnThisThread> callsOnThisThread;

size_t callsOnThisThreadOf(const void* center, NotificationCenter::Token token) {
  return static_cast<size_t>(std::count_if(callsOnThisThread.begin(), callsOnThisThread.end(),
                                           [&](const CallOnThisThread& c) { return c.center == center && c.token == token; }));
}
}  // namespace

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter;
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* sender, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  Token t = ++impl_->next;
  impl_->byName[name].push_back(t);
  impl_->observers.emplace(t, Impl::Observer{std::move(name), sender, std::make_shared<Impl::Calls>(Impl::Calls{std::move(handler)})});
  return t;
}

void NotificationCenter::removeObserver(Token token) {
  std::unique_lock lock(impl_->mutex);
  auto found = impl_->observers.find(token);
  if (found == impl_->observers.end()) return;
  const std::shared_ptr<Impl::Calls> calls = found->second.calls;
  // A name's list stays when it empties: a program observes a fixed set of
  // names, and screens made again and again find their lists made.
  if (auto named = impl_->byName.find(found->second.name); named != impl_->byName.end())
    std::erase(named->second, token);
  impl_->observers.erase(found);
  // A call another thread began before the erase may still be running: the
  // observer's owner is about to go, so wait for it. Calls of this thread
  // (the handler removing itself, or a handler further out) return only
  // after this removal does.
  const size_t own = callsOnThisThreadOf(impl_.get(), token);
  impl_->idle.wait(lock, [&] { return static_cast<size_t>(calls->inFlight) <= own; });
}

void NotificationCenter::post(const Notification& n) {
  // The centre's state stays alive for this delivery even if the centre goes.
  const std::shared_ptr<Impl> impl = impl_;
  std::vector<std::pair<Token, std::shared_ptr<Impl::Calls>>> matching;
  {
    std::lock_guard lock(impl->mutex);
    static const std::vector<Token> kNone;
    const auto tokensOf = [&](const std::string& name) -> const std::vector<Token>& {
      const auto found = impl->byName.find(name);
      return found == impl->byName.end() ? kNone : found->second;
    };
    const std::vector<Token>& everyName = tokensOf(std::string());
    const std::vector<Token>& ownName = n.name.empty() ? kNone : tokensOf(n.name);
    // Both lists are in registration order, and so is the delivery.
    matching.reserve(everyName.size() + ownName.size());
    for (size_t a = 0, b = 0; a < everyName.size() || b < ownName.size();) {
      const bool fromEvery = b == ownName.size() || (a < everyName.size() && everyName[a] < ownName[b]);
      const Token token = fromEvery ? everyName[a++] : ownName[b++];
      const Impl::Observer& o = impl->observers.at(token);
      if (o.sender && o.sender != n.sender) continue;
      matching.emplace_back(token, o.calls);
    }
  }
  for (auto& [token, calls] : matching) {
    {
      // An observer removed by an earlier handler of this post, or by another
      // thread meanwhile, is skipped. The check and the count of the call are
      // one step under the lock, so a removal either comes first (and the
      // handler is not called) or waits for the call to return.
      std::lock_guard lock(impl->mutex);
      auto found = impl->observers.find(token);
      if (found == impl->observers.end()) continue;
      ++calls->inFlight;
    }
    callsOnThisThread.push_back({impl.get(), token});
    struct Done {
      Impl& impl;
      Impl::Calls& calls;
      ~Done() {
        callsOnThisThread.pop_back();
        std::lock_guard lock(impl.mutex);
        --calls.inFlight;
        impl.idle.notify_all();
      }
    } done{*impl, *calls};
    calls->handler(n);
  }
}

void NotificationCenter::post(std::string name, const void* sender, Dict userInfo, ObjectPtr object) {
  post(Notification{std::move(name), sender, std::move(object), std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->observers.size();
}

ObserverHandle& ObserverHandle::operator=(ObserverHandle&& o) noexcept {
  if (this != &o) {
    reset();
    center_ = o.center_;
    token_ = o.token_;
    o.center_ = nullptr;
    o.token_ = 0;
  }
  return *this;
}

void ObserverHandle::reset() {
  if (center_) center_->removeObserver(token_);
  center_ = nullptr;
  token_ = 0;
}

// ---- NotificationQueue ----

struct NotificationQueue::Impl : detail::IdleClient {
  // A queued notification, or the name and sender of one built at delivery.
  struct Entry {
    Notification n;
    Builder build;
  };
  mutable std::mutex mutex;
  std::vector<Entry> queued;
  std::weak_ptr<detail::LoopCore> loop;

  bool idleHasWork() const override {
    std::lock_guard lock(mutex);
    return !queued.empty();
  }

  bool runIdle() override {
    std::vector<Entry> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(queued);
    }
    for (auto& e : batch) {
      if (!e.build) {
        NotificationCenter::defaultCenter().post(e.n);
      } else if (std::optional<Notification> built = e.build()) {
        NotificationCenter::defaultCenter().post(*built);
      }
    }
    return !batch.empty();
  }

  void enqueue(Entry e, bool coalesceOnName) {
    {
      std::lock_guard lock(mutex);
      if (coalesceOnName) {
        std::erase_if(queued, [&](const Entry& q) { return q.n.name == e.n.name && q.n.sender == e.n.sender; });
      }
      queued.push_back(std::move(e));
    }
    if (auto core = loop.lock()) core->wakeUp();
  }
};

namespace {
std::mutex queuesMutex;
std::map<const detail::LoopCore*, std::weak_ptr<NotificationQueue>>& queueTable() {
  static auto* t = new std::map<const detail::LoopCore*, std::weak_ptr<NotificationQueue>>;
  return *t;
}
// Keeps each loop's queue alive as long as its loop.
thread_local std::shared_ptr<NotificationQueue> tlsQueue;
std::shared_ptr<NotificationQueue> mainQueue;
}  // namespace

void detail::forgetThreadNotificationQueue() { tlsQueue.reset(); }

NotificationQueue::NotificationQueue(RunLoop& loop) : impl_(std::make_shared<Impl>()) {
  impl_->loop = loop.coreShared();
  loop.core().addIdleClient(impl_);
}

NotificationQueue::~NotificationQueue() = default;

NotificationQueue& NotificationQueue::forLoop(RunLoop& loop) {
  std::lock_guard lock(queuesMutex);
  auto& table = queueTable();
  if (auto it = table.find(&loop.core()); it != table.end()) {
    if (auto q = it->second.lock()) return *q;
  }
  auto q = std::make_shared<NotificationQueue>(loop);
  table[&loop.core()] = q;
  if (&loop == &RunLoop::main()) {
    mainQueue = q;
  } else if (loop.isCurrent()) {
    tlsQueue = q;
  } else {
    // Another thread's loop: the queue lives as long as the process table entry.
    static auto* keep = new std::vector<std::shared_ptr<NotificationQueue>>;
    keep->push_back(q);
  }
  return *q;
}

NotificationQueue& NotificationQueue::current() { return forLoop(RunLoop::current()); }

void NotificationQueue::enqueueWhenIdle(Notification n, bool coalesceOnName) {
  impl_->enqueue(Impl::Entry{std::move(n), nullptr}, coalesceOnName);
}

void NotificationQueue::enqueueWhenIdle(std::string name, const void* sender, Builder build) {
  Notification key;
  key.name = std::move(name);
  key.sender = sender;
  impl_->enqueue(Impl::Entry{std::move(key), std::move(build)}, true);
}

void NotificationQueue::dequeueMatching(std::string_view name, const void* sender) {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->queued,
                [&](const Impl::Entry& q) { return q.n.name == name && (!sender || q.n.sender == sender); });
}

size_t NotificationQueue::pending() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queued.size();
}

}  // namespace fnd
