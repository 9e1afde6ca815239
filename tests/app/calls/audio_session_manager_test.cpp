// The audio-session manager: delegate of the shared session in ambient
// sound, interruptions posted to the calls, ambient again after each call.
#include "calls/audio_session_manager.h"

#include <gtest/gtest.h>

#include "audiosvc/audio_session.h"

namespace calls {
namespace {

// The two handles are declared after heard, so heard exists before an observer can push into it
// and is destroyed after both handles. Moving heard below them would break that order.
class AudioSessionManagerTest : public ::testing::Test {
 protected:
  // The shared session outlives a single test, so it is reset on both sides: a delegate or
  // category left behind would change what the next test reads.
  void SetUp() override { ui::AudioSession::shared().resetForTesting(); }
  void TearDown() override { ui::AudioSession::shared().resetForTesting(); }

  // Names of the interruption notifications, in order.
  std::vector<std::string> heard;
  fnd::ObserverHandle begin = observe(kAudioSessionInterruptionBegin);
  fnd::ObserverHandle end = observe(kAudioSessionInterruptionEnd);

 private:
  fnd::ObserverHandle observe(const char* name) {
    auto& center = fnd::NotificationCenter::defaultCenter();
    return fnd::ObserverHandle(center, center.addObserver(name, nullptr, [this](const fnd::Notification& n) {
      // The manager posts without a sender object, and this check runs for both names on each
      // delivery.
      EXPECT_EQ(n.object, nullptr);
      heard.push_back(n.name);
    }));
  }
};

TEST_F(AudioSessionManagerTest, PostsTheSessionsInterruptionsAndIgnoresInputChanges) {
  auto& session = ui::AudioSession::shared();
  {
    AudioSessionManager manager;
    EXPECT_EQ(session.delegate(), &manager);
    EXPECT_EQ(session.category(), "Ambient");
    session.beginInterruptionForTesting();
    session.endInterruptionForTesting();
    session.beginInterruptionForTesting();
    // The second end carries the resume flag while the first has none. Both must arrive under the
    // same name, so the flag does not alter which notification is posted.
    session.endInterruptionForTesting(ui::kAudioSessionInterruptionFlagShouldResume);
    // The input change comes before the list is compared, so a notification wrongly posted for it
    // under either name would show as a fifth entry.
    session.setInputAvailableForTesting(false);
    EXPECT_EQ(heard, (std::vector<std::string>{"kAudioSessionInterruptionBegin", "kAudioSessionInterruptionEnd",
                                               "kAudioSessionInterruptionBegin", "kAudioSessionInterruptionEnd"}));
  }
  // Gone: no longer the delegate, and a later interruption reaches nobody.
  EXPECT_EQ(session.delegate(), nullptr);
  // The fixture's observers are still registered here, so the count staying at 4 shows that
  // nothing posts any more, not that nobody listens.
  session.beginInterruptionForTesting();
  EXPECT_EQ(heard.size(), 4u);
}

TEST_F(AudioSessionManagerTest, ReturnsToAmbientWhenACallStopsAndOnlyWhileAlive) {
  auto& session = ui::AudioSession::shared();
  auto& center = fnd::NotificationCenter::defaultCenter();
  {
    AudioSessionManager manager;
    // The constructor has already set Ambient. Moving away from it first makes the later check
    // prove that the notification restored it.
    session.setCategory("PlayAndRecord");  // as a call sets it
    center.post("VLMediaControllerDelegateDidStopCalling");
    EXPECT_EQ(session.category(), "Ambient");

    manager.setAudioSessionActive(true);
    EXPECT_TRUE(session.isActive());
    manager.setAudioSessionActive(false);
    EXPECT_FALSE(session.isActive());
    EXPECT_TRUE(session.notifiedOthersOnDeactivation());
  }
  session.setCategory("PlayAndRecord");
  center.post("VLMediaControllerDelegateDidStopCalling");
  EXPECT_EQ(session.category(), "PlayAndRecord") << "a released manager follows no call";
}

TEST_F(AudioSessionManagerTest, ALaterManagerKeepsTheDelegateWhenAnEarlierOneGoes) {
  auto& session = ui::AudioSession::shared();
  // Held by pointer so that it can be destroyed while the manager made after it is still alive. A
  // destructor that cleared the delegate without checking whose it is would leave the session with
  // none.
  auto first = std::make_unique<AudioSessionManager>();
  AudioSessionManager second;
  first.reset();
  EXPECT_EQ(session.delegate(), &second);
}

}  // namespace
}  // namespace calls

namespace calls {
namespace {

// The screens' session and the voice engines' session are one: what either
// sets, both read.
TEST(OneAudioSession, TheScreensAndTheEnginesReadTheSameSession) {
  auto& screens = ui::AudioSession::shared();
  auto& engines = audiosvc::AudioSession::shared();
  screens.resetForTesting();
  // The property call takes a size and an address, so the constant needs a variable of its own; a
  // result of 0 means the set succeeded.
  const uint32_t playAndRecord = audiosvc::kAudioSessionCategory_PlayAndRecord;
  ASSERT_EQ(engines.setProperty(audiosvc::kAudioSessionProperty_AudioCategory, sizeof playAndRecord, &playAndRecord), 0);
  EXPECT_EQ(screens.category(), "PlayAndRecord") << "an engine's category, read by the screens";
  screens.setCategory(kAudioSessionCategoryAmbient);
  EXPECT_EQ(engines.category(), audiosvc::fourCharCode("ambi"));
  screens.setCategory("SoloAmbient");
  EXPECT_EQ(engines.category(), audiosvc::kAudioSessionCategory_SoloAmbient);
  // A name outside the known categories is still read back unchanged by the screens.
  screens.setCategory("SomethingElse");
  EXPECT_EQ(screens.category(), "SomethingElse");

  // The address of this local names the engine as a holder, so the same address must be passed to
  // take the session and to let it go.
  const int engine = 0;
  engines.setActive(true, &engine);
  EXPECT_TRUE(screens.isActive()) << "an engine holds the session";
  // Now there are two holders. The engine's release leaves the session active, and it turns
  // inactive when the screens release it too.
  screens.setActive(true);
  engines.setActive(false, &engine);
  EXPECT_TRUE(engines.isActive()) << "the screens hold it too";
  screens.setActive(false, true);
  EXPECT_FALSE(engines.isActive());

  screens.overrideOutputAudioRoute(ui::AudioRouteOverride::Speaker);
  EXPECT_TRUE(engines.speakerOverride());
  // The override was set from the screens' side and is cleared from the engines' side, which
  // covers both directions.
  engines.setSpeakerOverride(false);
  EXPECT_EQ(screens.outputRouteOverride(), ui::AudioRouteOverride::None);
  EXPECT_EQ(screens.currentRoute(), "ReceiverAndMicrophone");
  screens.resetForTesting();
}

}  // namespace
}  // namespace calls
