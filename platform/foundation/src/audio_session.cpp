// The process-wide audio session.
#include "fnd/audio_session.h"

#include <algorithm>
#include <thread>

namespace fnd {

// Keeps one process-wide record of audio category, active clients, speaker override and property
// listeners, all guarded by a single mutex. A change of override goes through notify, which calls
// the matching listeners on a short-lived thread and joins it before returning. Calls in progress
// are recorded so that removing a listener can wait for them to end. Listeners run with the mutex
// free, so they may call back into the session.
AudioSession& AudioSession::shared() {
  // Never destroyed: engines still alive while the process exits reach it.
  static AudioSession* session = new AudioSession;
  return *session;
}

int AudioSession::setProperty(uint32_t propertyId, uint32_t valueSize, const void* value) {
  // A wrong property, a wrong size or a null value is refused before anything is read or stored.
  if (propertyId != kAudioSessionProperty_AudioCategory || valueSize != sizeof(uint32_t) || !value) return -1;
  std::lock_guard lock(mutex_);
  category_ = *static_cast<const uint32_t*>(value);
  return 0;
}

uint32_t AudioSession::category() const {
  std::lock_guard lock(mutex_);
  return category_;
}

int AudioSession::setActive(bool active, const void* client, bool notifyOthersOnDeactivation) {
  (void)notifyOthersOnDeactivation;  // no other audio application here
  std::lock_guard lock(mutex_);
  if (active) {
    // The session counts as active while at least one client is held here.
    clients_.insert(client);
  } else if (clients_.erase(client) > 0) {
    // Counts clients that leave, even when others keep the session active. Deactivating an unknown
    // client changes nothing and still returns 0.
    ++deactivations_;
  }
  return 0;
}

bool AudioSession::isActive() const {
  std::lock_guard lock(mutex_);
  return !clients_.empty();
}

int AudioSession::activeClients() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(clients_.size());
}

int AudioSession::deactivations() const {
  std::lock_guard lock(mutex_);
  return deactivations_;
}

int AudioSession::addPropertyListener(uint32_t propertyId, PropertyListener fn, void* userData) {
  std::lock_guard lock(mutex_);
  for (const Listener& l : listeners_) {
    // The same property, function and user data register once; the same function with other user
    // data is a separate listener.
    if (l.property == propertyId && l.fn == fn && l.userData == userData) return 0;
  }
  listeners_.push_back({propertyId, fn, userData});
  return 0;
}

int AudioSession::removePropertyListener(uint32_t propertyId, PropertyListener fn, void* userData) {
  std::unique_lock lock(mutex_);
  const Listener gone{propertyId, fn, userData};
  std::erase(listeners_, gone);
  // A call of it in flight on another thread ends first; a listener removing
  // itself does not wait for itself.
  const auto self = std::this_thread::get_id();
  // On return no other thread is inside this listener, so its user data is no longer in use there.
  callEnded_.wait(lock, [&] {
    return std::none_of(calls_.begin(), calls_.end(),
                        [&](const Call& c) { return c.listener == gone && c.thread != self; });
  });
  return 0;
}

void AudioSession::setSpeakerOverride(bool speaker) {
  {
    std::lock_guard lock(mutex_);
    if (speakerOverride_ == speaker) return;
    speakerOverride_ = speaker;
  }
  // This local outlives its use by the listeners because notify joins its thread. The lock must be
  // released by now: that thread takes the mutex too, and holding it here would deadlock.
  const uint32_t reason = kAudioSessionRouteChangeReason_Override;
  notify(kAudioSessionProperty_AudioRouteChange, sizeof reason, &reason);
}

bool AudioSession::speakerOverride() const {
  std::lock_guard lock(mutex_);
  return speakerOverride_;
}

int AudioSession::listenerCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(listeners_.size());
}

void AudioSession::firePropertyChangeForTesting(uint32_t propertyId) { notify(propertyId, 0, nullptr); }

void AudioSession::notify(uint32_t propertyId, uint32_t valueSize, const void* value) {
  std::thread notifier([this, propertyId, valueSize, value] {
    std::vector<Listener> now;
    {
      std::lock_guard lock(mutex_);
      // Iterating over a copy lets listeners change the list; one added during this round is first
      // called in the next.
      now = listeners_;
    }
    const auto self = std::this_thread::get_id();
    for (const Listener& l : now) {
      if (l.property != propertyId) continue;
      {
        // Not if it was removed meanwhile; else marked as in a call, which
        // its removal waits out.
        std::lock_guard lock(mutex_);
        if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
        calls_.push_back({l, self});
      }
      // A listener may add or remove listeners: it is called without the lock.
      l.fn(l.userData, propertyId, valueSize, value);
      {
        std::lock_guard lock(mutex_);
        std::erase_if(calls_, [&](const Call& c) { return c.listener == l && c.thread == self; });
      }
      // The entry is erased before the wake-up, so a waiting removal sees the call gone when it
      // checks again.
      callEnded_.notify_all();
    }
  });
  notifier.join();
}

void AudioSession::resetForTesting() {
  std::lock_guard lock(mutex_);
  category_ = kAudioSessionCategory_SoloAmbient;
  clients_.clear();
  speakerOverride_ = false;
  deactivations_ = 0;
  // Entries in calls_ stay, since each running call erases its own.
  listeners_.clear();
}

}  // namespace fnd
