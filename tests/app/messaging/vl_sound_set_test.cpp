// Event sounds on the recording system sounds.
#include "messaging/vl_sound_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fnd/paths.h"
#include "support/sound_art.h"
#include "ui/application.h"

namespace messaging {
namespace {

using Played = std::vector<std::string>;

TEST(EventSoundResources, EachFileIsOurTone) {
  const auto dir = fnd::Paths::resources() / "Sounds";
  // The same switch as for the emoticon images: when set, the tones are written out first and then
  // compared.
  const bool write = std::getenv("MESSENGER_WRITE_IMAGES") != nullptr;
  for (const auto& sound : testing::soundArt()) {
    if (write) {
      std::ofstream(dir / sound.name, std::ios::binary)
          .write(reinterpret_cast<const char*>(sound.bytes.data()), static_cast<std::streamsize>(sound.bytes.size()));
    }
    std::ifstream in(dir / sound.name, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, sound.bytes) << sound.name;
  }
}

class SoundSetTest : public ::testing::Test {
 protected:
  // Declared before the sound set, which is built on it, so it is constructed first and destroyed
  // last.
  audiosvc::SystemSounds sounds;
  VLSoundSet set{fnd::Paths::resources() / "Sounds", sounds};

  Played play(std::string_view event) {
    // The record is emptied first, so the result holds only what this one event caused.
    sounds.resetRecord();
    set.playSoundForEvent(event);
    return sounds.record().played;
  }
};

TEST_F(SoundSetTest, PlaysAndVibratesByEventAndActiveState) {
  struct Case {
    const char* event;
    bool active;
    bool muted;
    Played want;
  };
  // A buzz vibrates even while the application is active; messages vibrate only while it is
  // inactive, and login and logout not at all. Mute stops the vibration too. An unknown
  // "missing.aif" plays nothing but still vibrates when inactive, and a name with a path in it
  // plays nothing although it leads to a real file.
  const Case cases[] = {
      {kVLSoundEventBuzz, true, false, {"buzz.aif", "vibrate"}},
      {kVLSoundEventReceiveMessage, true, false, {"receive_message.aif"}},
      {kVLSoundEventReceiveMessage, false, false, {"receive_message.aif", "vibrate"}},
      {kVLSoundEventSendMessage, false, false, {"send_message.aif", "vibrate"}},
      {kVLSoundEventLogin, false, false, {"login.aif"}},
      {kVLSoundEventLogout, false, false, {"logout.aif"}},
      {kVLSoundEventBuzz, true, true, {}},
      {kVLSoundEventReceiveMessage, false, true, {}},
      {"missing.aif", true, false, {}},
      {"missing.aif", false, false, {"vibrate"}},
      {"../Sounds/buzz.aif", true, false, {}},
  };
  for (const Case& c : cases) {
    // Both states are set for every row, because the rows share one sound set.
    set.setIsActive(c.active);
    set.setMute(c.muted);
    EXPECT_EQ(play(c.event), c.want) << c.event << " active " << c.active << " muted " << c.muted;
  }
  EXPECT_EQ(sounds.liveSounds(), 0u);  // each sound is disposed of after playing
}

TEST_F(SoundSetTest, MissingFileStillVibratesForABuzz) {
  set.setPathLocation(fnd::Paths::tmp() / "no-sounds");
  // -1 stands for "no sound"; the vibration below does not depend on it.
  EXPECT_EQ(set.soundIDForEvent(kVLSoundEventBuzz), -1);
  EXPECT_EQ(play(kVLSoundEventBuzz), Played{"vibrate"});
}

TEST_F(SoundSetTest, FollowsTheApplicationsActiveState) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  center.post(ui::kApplicationWillResignActiveNotification);
  EXPECT_FALSE(set.isActive());
  // An unrelated notification must leave the state alone. It is posted while inactive, so treating
  // it as an activation would show.
  center.post("SomethingElse");
  EXPECT_FALSE(set.isActive());
  center.post(ui::kApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(set.isActive());
}

}  // namespace
}  // namespace messaging
