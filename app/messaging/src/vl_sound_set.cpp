/*
 * Plays the sound file named after an event from one folder, and vibrates for a buzz or while the
 * application is inactive. Application notifications keep the activity flag that this choice
 * reads.
 */
#include "messaging/vl_sound_set.h"

#include "fnd/paths.h"
#include "ui/application.h"

namespace messaging {

VLSoundSet::VLSoundSet(std::filesystem::path folder, audiosvc::SystemSounds& sounds)
    : pathLocation_(std::move(folder)), sounds_(sounds) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  auto handler = [this](const fnd::Notification& n) { activeStateChanged(n); };
  // The handler captures this, so neither registration may outlive the object.
  resignActive_ = fnd::ObserverHandle(center, center.addObserver(ui::kApplicationWillResignActiveNotification, nullptr, handler));
  becomeActive_ = fnd::ObserverHandle(center, center.addObserver(ui::kApplicationDidBecomeActiveNotification, nullptr, handler));
}

VLSoundSet& VLSoundSet::defaultSoundSet() {
  static VLSoundSet set(fnd::Paths::resources() / "Sounds");
  return set;
}

audiosvc::SystemSoundID VLSoundSet::soundIDForEvent(std::string_view event) {
  // Event names are plain file names; anything that would leave the folder
  // is no sound.
  const std::filesystem::path name(event);
  // An absolute name such as "/x" would replace pathLocation_ in the join below; it has a parent
  // path, so it yields -1.
  if (event.empty() || name.has_parent_path() || name == ".." || name == ".") return -1;
  audiosvc::SystemSoundID id = -1;
  if (sounds_.createSystemSoundID(pathLocation_ / name, &id) != audiosvc::kSoundNoError) return -1;
  return id;
}

void VLSoundSet::playSoundForEvent(std::string_view event) {
  if (mute_) return;
  const audiosvc::SystemSoundID id = soundIDForEvent(event);
  if (id != -1) {
    audiosvc::SystemSounds* sounds = &sounds_;
    // Registered before playing so that even a very short sound gets its ID disposed of.
    sounds_.addSystemSoundCompletion(id, [sounds](audiosvc::SystemSoundID done) { sounds->disposeSystemSoundID(done); });
    sounds_.playSystemSound(id);
  }
  const bool buzz = event == kVLSoundEventBuzz;
  const bool signInOrOut = event == kVLSoundEventLogin || event == kVLSoundEventLogout;
  // Independent of id: an event without a sound file still vibrates while inactive, but login and
  // logout do not.
  if (buzz || (!isActive_ && !signInOrOut)) sounds_.playSystemSound(audiosvc::kSystemSoundIDVibrate);
}

void VLSoundSet::activeStateChanged(const fnd::Notification& notification) {
  // Other notification names leave the flag unchanged.
  if (notification.name == ui::kApplicationWillResignActiveNotification) isActive_ = false;
  else if (notification.name == ui::kApplicationDidBecomeActiveNotification) isActive_ = true;
}

}  // namespace messaging
