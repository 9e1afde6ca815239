// What the component's source files share: the log category and a scope
// lock for kcl mutexes.
#pragma once

#include "kcl/sys/sync.h"

namespace rm_network {

inline constexpr const char* kCategory = "rm_network";

// Locks a kcl mutex for a scope.
class hold {
 public:
  explicit hold(kcl::sys::mutex& m) : m_(m) { m_.lock(); }
  ~hold() { m_.unlock(); }
  hold(const hold&) = delete;
  hold& operator=(const hold&) = delete;

 private:
  kcl::sys::mutex& m_;
};

}  // namespace rm_network
