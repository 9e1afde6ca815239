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

#include <cstdint>
#include <mutex>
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
  void setSpeakerOverride(bool speaker);
  bool speakerOverride() const;

  // Reports a change of the property to its listeners from a thread of its
  // own, and returns once they have run (the platform's notification thread).
  void firePropertyChangeForTesting(uint32_t propertyId);
  void resetForTesting();

 private:
  struct Listener {
    uint32_t property;
    PropertyListener fn;
    void* userData;
  };
  mutable std::recursive_mutex mutex_;
  uint32_t category_ = kAudioSessionCategory_SoloAmbient;
  std::set<const void*> clients_;
  bool speakerOverride_ = false;
  int deactivations_ = 0;
  std::vector<Listener> listeners_;
};

}  // namespace fnd
