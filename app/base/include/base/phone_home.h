// The phone-home hook: PhoneHome::phoneHomeNow() hands the request to the
// installed channel. The application installs none, so it does nothing;
// tests install a recording channel. It never opens a connection itself.
#pragma once

#include <memory>

namespace base {

class PhoneHomeChannel {
 public:
  virtual ~PhoneHomeChannel() = default;
  virtual void phoneHome() = 0;
};

class PhoneHome {
 public:
  // Any thread.
  static void phoneHomeNow();
  // Installs the channel (null: none). Any thread.
  static void setChannel(std::shared_ptr<PhoneHomeChannel> channel);
};

}  // namespace base
