// System sounds: files are checked, played sounds recorded, completions run.
#include "audiosvc/system_sounds.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fnd/paths.h"

namespace audiosvc {
namespace {

// Takes real files through creation, playing and disposal, and reads the outcome from the record
// and the count of live sounds.
TEST(SystemSounds, CreatesOnlyForSoundFilesAndRecordsPlaying) {
  const auto dir = fnd::Paths::tmp() / "sounds";
  std::filesystem::create_directories(dir);
  // The length of 12 keeps the zero bytes, at which a plain C string would end. The literal is
  // split because \x04 would otherwise take the A of AIFF as another hex digit.
  std::ofstream(dir / "tone.aif", std::ios::binary) << std::string("FORM\0\0\0\x04" "AIFF", 12);
  std::ofstream(dir / "text.aif") << "not a sound at all";
  SystemSounds sounds;
  SystemSoundID id = 0;
  EXPECT_EQ(sounds.createSystemSoundID(dir / "missing.aif", &id), kSoundFileNotFound);
  EXPECT_EQ(sounds.createSystemSoundID(dir / "text.aif", &id), kSoundUnsupportedFile);
  ASSERT_EQ(sounds.createSystemSoundID(dir / "tone.aif", &id), kSoundNoError);
  int finished = 0;
  sounds.addSystemSoundCompletion(id, [&](SystemSoundID done) {
    ++finished;
    // Disposes of the sound from within its own completion.
    sounds.disposeSystemSoundID(done);
  });
  sounds.playSystemSound(id);
  sounds.playSystemSound(kSystemSoundIDVibrate);
  sounds.playSystemSound(id);  // disposed: nothing
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(sounds.record().played, (std::vector<std::string>{"tone.aif", "vibrate"}));
  EXPECT_EQ(sounds.liveSounds(), 0u);
  EXPECT_EQ(sounds.record().disposed, 1);
}

}  // namespace
}  // namespace audiosvc
