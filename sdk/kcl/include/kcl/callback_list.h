// Lists of C callbacks registered by a component's owners: a function pointer
// and the owner's context each. The locked list refuses changes made while it
// is firing; the unlocked list serves lists used on one thread only.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "kcl/exception.h"
#include "kcl/sys/sync.h"

namespace kcl {

// One registration. Its address is the registration handed to the registrant
// and given back to remove.
template <class F>
struct cbitem {
  F function;
  void* context;
};

// Unlocked list: for lists that are registered, removed and fired on one
// thread. Must not be changed from inside its own callbacks.
template <class F>
class st_callback_list {
 public:
  using cbitem = kcl::cbitem<F>;
  using item_ptr = std::shared_ptr<cbitem>;

  item_ptr add(F function, void* context) {
    auto item = std::make_shared<cbitem>(cbitem{function, context});
    items_.push_back(item);
    return item;
  }
  // Unlinks the first entry holding that very item; unknown items change nothing.
  void remove(const cbitem* item) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->get() == item) {
        items_.erase(it);
        return;
      }
    }
  }
  // Unlinks the first entry with this function and context.
  void remove(F function, void* context) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if ((*it)->function == function && (*it)->context == context) {
        items_.erase(it);
        return;
      }
    }
  }
  void free_items() { items_.clear(); }
  void clear() { items_.clear(); }
  size_t size() const { return items_.size(); }
  // Calls every item in registration order as function(args..., context).
  template <class... A>
  void notify(A&&... args) const {
    for (const auto& item : items_) item->function(args..., item->context);
  }

 private:
  std::list<item_ptr> items_;
};

// Locked list: every operation under a recursive lock. While notify runs, the
// firing thread's add, remove and clear raise "add() side effect",
// "remove() side effect" and "clear() side effect" (the list is unchanged);
// other threads wait until the firing has ended.
template <class F>
class callback_list {
 public:
  using cbitem = kcl::cbitem<F>;
  using item_ptr = std::shared_ptr<cbitem>;

  item_ptr add(F function, void* context) {
    std::lock_guard lock(mutex_);
    if (firing_) KCL_RAISE_QUIET("%s", "add() side effect");
    return items_.add(function, context);
  }
  void remove(const cbitem* item) {
    std::lock_guard lock(mutex_);
    if (firing_) KCL_RAISE_QUIET("%s", "remove() side effect");
    items_.remove(item);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    if (firing_) KCL_RAISE_QUIET("%s", "clear() side effect");
    items_.clear();
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  // Calls every item in registration order under the lock. An exception from
  // a callback ends the firing and goes on to the caller.
  template <class... A>
  void notify(A&&... args) {
    std::lock_guard lock(mutex_);
    firing_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{firing_};
    items_.notify(args...);
  }

 private:
  mutable sys::mutex mutex_;
  st_callback_list<F> items_;
  bool firing_ = false;
};

}  // namespace kcl
