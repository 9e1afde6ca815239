// The phone-home hook.
#include "base/phone_home.h"

#include <mutex>

namespace base {

namespace {

// Passes a phone-home call to the installed channel, or does nothing without one. The pointer is
// copied under the lock and used outside it, so the channel stays alive during the call and may
// itself call setChannel.
std::mutex& channelMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<PhoneHomeChannel>& installedChannel() {
  static std::shared_ptr<PhoneHomeChannel> channel;
  return channel;
}

}  // namespace

void PhoneHome::phoneHomeNow() {
  std::shared_ptr<PhoneHomeChannel> channel;
  {
    std::lock_guard lock(channelMutex());
    channel = installedChannel();
  }
  if (channel) channel->phoneHome();
}

void PhoneHome::setChannel(std::shared_ptr<PhoneHomeChannel> channel) {
  std::lock_guard lock(channelMutex());
  installedChannel() = std::move(channel);
}

}  // namespace base
