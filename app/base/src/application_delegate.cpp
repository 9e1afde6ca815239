#include "base/application_delegate.h"

namespace base {

namespace {

std::weak_ptr<ApplicationDelegate>& installed() {
  static std::weak_ptr<ApplicationDelegate> delegate;
  return delegate;
}

}  // namespace

void setApplicationDelegate(const std::shared_ptr<ApplicationDelegate>& delegate) { installed() = delegate; }

std::shared_ptr<ApplicationDelegate> applicationDelegate() { return installed().lock(); }

}  // namespace base
