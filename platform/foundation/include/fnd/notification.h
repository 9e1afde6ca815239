// Named notifications delivered synchronously on the posting thread, and a
// per-loop queue that posts when the loop is idle, coalescing by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fnd/object.h"
#include "fnd/value.h"

namespace fnd {

class RunLoop;

struct Notification {
  std::string name;
  // Identity of the poster, used only to filter observers; may be null.
  const void* sender = nullptr;
  // Optional payload object (a message, a chat, ...).
  ObjectPtr object;
  Dict userInfo;
};

class NotificationCenter {
 public:
  using Token = uint64_t;
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();
  NotificationCenter();
  ~NotificationCenter();

  // Any thread. An empty name observes every notification; a null sender
  // observes every poster.
  Token addObserver(std::string name, const void* sender, Handler handler);
  // Any thread. After return the handler is not called again, also when the
  // removal happens during a post that has not reached it yet, and no call
  // of it is running on another thread: a call in flight is waited for, so
  // the observer's owner may go at once. A removal made inside the handler
  // (or inside a handler it posted to) does not wait for that call on its
  // own thread. Handlers run without the centre's lock held.
  void removeObserver(Token token);
  // Synchronous on the calling thread, in registration order.
  void post(const Notification& n);
  void post(std::string name, const void* sender = nullptr, Dict userInfo = {}, ObjectPtr object = nullptr);
  size_t observerCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Removes its observer when destroyed (waiting for a call of it in flight on
// another thread). An owner whose handler uses its members declares the
// handle after them, so the handle goes first.
class ObserverHandle {
 public:
  ObserverHandle() = default;
  ObserverHandle(NotificationCenter& center, NotificationCenter::Token token) : center_(&center), token_(token) {}
  ObserverHandle(ObserverHandle&& o) noexcept { *this = std::move(o); }
  ObserverHandle& operator=(ObserverHandle&& o) noexcept;
  ObserverHandle(const ObserverHandle&) = delete;
  ObserverHandle& operator=(const ObserverHandle&) = delete;
  ~ObserverHandle() { reset(); }
  void reset();

 private:
  NotificationCenter* center_ = nullptr;
  NotificationCenter::Token token_ = 0;
};

// Posts queued notifications through the default center when its loop is idle.
class NotificationQueue {
 public:
  // The queue of the calling thread's loop.
  static NotificationQueue& current();
  static NotificationQueue& forLoop(RunLoop& loop);

  // Any thread. With coalesceOnName, earlier queued notifications of the same
  // name and sender are dropped, so one delivery carries the last values.
  void enqueueWhenIdle(Notification n, bool coalesceOnName);
  // Any thread. Coalesces on name and sender like the form above, but the
  // notification is built by `build` on the loop's thread when it is
  // delivered, so a sender that enqueues on every change pays for its
  // payload once per delivery. `build` returning nothing posts nothing.
  using Builder = std::function<std::optional<Notification>()>;
  void enqueueWhenIdle(std::string name, const void* sender, Builder build);
  void dequeueMatching(std::string_view name, const void* sender = nullptr);
  size_t pending() const;

  explicit NotificationQueue(RunLoop& loop);
  ~NotificationQueue();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace fnd
