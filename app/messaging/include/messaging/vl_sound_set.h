// The short sounds of messaging events (signing in, a message sent or
// received, a buzz), each named by its sound file's name, played as system
// sounds from one folder, with vibration for a buzz and, while the application
// is not active, for the other events except signing in and out. Main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "audiosvc/system_sounds.h"
#include "fnd/notification.h"

namespace messaging {

inline constexpr const char* kVLSoundEventLogin = "login.aif";
inline constexpr const char* kVLSoundEventLogout = "logout.aif";
inline constexpr const char* kVLSoundEventSendMessage = "send_message.aif";
inline constexpr const char* kVLSoundEventReceiveMessage = "receive_message.aif";
inline constexpr const char* kVLSoundEventBuzz = "buzz.aif";

class VLSoundSet {
 public:
  // The sounds of a folder, played through the given system sounds (the
  // shared ones by default). Active at creation; follows the application's
  // will-resign-active and did-become-active notifications.
  explicit VLSoundSet(std::filesystem::path folder, audiosvc::SystemSounds& sounds = audiosvc::SystemSounds::shared());
  VLSoundSet(const VLSoundSet&) = delete;
  VLSoundSet& operator=(const VLSoundSet&) = delete;

  // The set over the application's "Sounds" resources, made on first use.
  static VLSoundSet& defaultSoundSet();

  // Nothing while muted; else the event's sound (a missing file plays
  // nothing) and the vibration the rules above ask for.
  void playSoundForEvent(std::string_view event);
  // The sound id of the event's file, or -1 when it cannot be made.
  audiosvc::SystemSoundID soundIDForEvent(std::string_view event);

  bool isMuted() const { return mute_; }
  void setMute(bool mute) { mute_ = mute; }
  bool isActive() const { return isActive_; }
  void setIsActive(bool active) { isActive_ = active; }
  float currentVolume() const { return currentVolume_; }
  void setCurrentVolume(float volume) { currentVolume_ = volume; }
  const std::filesystem::path& pathLocation() const { return pathLocation_; }
  void setPathLocation(std::filesystem::path path) { pathLocation_ = std::move(path); }

 private:
  void activeStateChanged(const fnd::Notification& notification);

  std::filesystem::path pathLocation_;
  float currentVolume_ = 0;
  bool isActive_ = true;
  bool mute_ = false;
  audiosvc::SystemSounds& sounds_;
  fnd::ObserverHandle resignActive_;
  fnd::ObserverHandle becomeActive_;
};

}  // namespace messaging
