// The process-wide audio session: the audio category, whether sound is
// active, the output route's speaker override, and listeners for session
// properties such as an audio route change. One object for the whole
// process: the voice engines (through audiosvc) and the screens (through
// ui::AudioSession) read and change the same session. Activation is counted per client (a voice engine): the session is
// active while at least one client has activated it and not deactivated it
// again, so one engine leaving never silences another. Thread-safe; property
// listeners run on the thread that reports the change, and removing a
// listener waits for a call of it in flight.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <set>
#include <vector>

namespace fnd {

// Four-character property and value codes.
inline constexpr uint32_t fourCharCode(const char (&c)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(c[3]));
}
inline constexpr uint32_t kAudioSessionProperty_AudioCategory = fourCharCode("acat");
inline constexpr uint32_t kAudioSessionProperty_AudioRouteChange = fourCharCode("roch");  // 1919902568
inline constexpr uint32_t kAudioSessionCategory_PlayAndRecord = fourCharCode("plar");
inline constexpr uint32_t kAudioSessionCategory_SoloAmbient = fourCharCode("solo");
// The reason a route change reports as its value (a uint32_t) when the route
// changed because the speaker override did; other route changes carry none.
inline constexpr uint32_t kAudioSessionRouteChangeReason_Override = 4;

class AudioSession {
 public:
  // (user data, property id, value size, value)
  using PropertyListener = void (*)(void* userData, uint32_t propertyId, uint32_t valueSize, const void* value);

  static AudioSession& shared();

  // Only the category property can be set; 0 on success, -1 otherwise.
  int setProperty(uint32_t propertyId, uint32_t valueSize, const void* value);
  uint32_t category() const;

  // Activates or deactivates for one client; 0.
  int setActive(bool active, const void* client, bool notifyOthersOnDeactivation = false);
  bool isActive() const;
  int activeClients() const;
  int deactivations() const;

  // 0; a second registration of the same (property, function, data) is kept once.
  int addPropertyListener(uint32_t propertyId, PropertyListener fn, void* userData);
  int removePropertyListener(uint32_t propertyId, PropertyListener fn, void* userData);
  int listenerCount() const;

  // The output route's override to the speaker (the screens' speaker button).
  // A change is reported as a route change for the override's reason, once
  // its listeners have run.
  void setSpeakerOverride(bool speaker);
  bool speakerOverride() const;

  // Reports a change of the property to its listeners from a thread of its
  // own, and returns once they have run (the platform's notification thread).
  void firePropertyChangeForTesting(uint32_t propertyId);
  void resetForTesting();

 private:
  // Calls the property's listeners, without the lock, from a thread of its
  // own; returns once they have run.
  void notify(uint32_t propertyId, uint32_t valueSize, const void* value);

  struct Listener {
    uint32_t property;
    PropertyListener fn;
    void* userData;
    bool operator==(const Listener&) const = default;
  };
  struct Call {
    Listener listener;
    std::thread::id thread;
  };
  mutable std::recursive_mutex mutex_;
  std::condition_variable_any callEnded_;
  std::vector<Call> calls_;  // listeners being called now
  uint32_t category_ = kAudioSessionCategory_SoloAmbient;
  std::set<const void*> clients_;
  bool speakerOverride_ = false;
  int deactivations_ = 0;
  std::vector<Listener> listeners_;
};

}  // namespace fnd
