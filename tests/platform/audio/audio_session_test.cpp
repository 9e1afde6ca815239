// The audio session: category, activation counted per client, listeners
// fired from the notification thread.
#include "audiosvc/audio_session.h"

#include <gtest/gtest.h>

#include <thread>

namespace audiosvc {
namespace {

struct Heard {
  std::vector<uint32_t> ids;
  std::thread::id thread;
  static void fn(void* data, uint32_t id, uint32_t, const void*) {
    auto* h = static_cast<Heard*>(data);
    h->ids.push_back(id);
    h->thread = std::this_thread::get_id();
  }
};

TEST(AudioSession, ActiveWhileAnyClientIsAndListenersHearTheirProperty) {
  auto& s = AudioSession::shared();
  s.resetForTesting();
  const uint32_t plar = kAudioSessionCategory_PlayAndRecord;
  EXPECT_EQ(s.setProperty(kAudioSessionProperty_AudioCategory, sizeof plar, &plar), 0);
  EXPECT_EQ(s.category(), plar);
  EXPECT_EQ(s.setProperty(kAudioSessionProperty_AudioRouteChange, sizeof plar, &plar), -1);
  int a = 0, b = 0;
  s.setActive(true, &a);
  s.setActive(true, &a);
  s.setActive(true, &b);
  s.setActive(false, &a, true);
  EXPECT_TRUE(s.isActive());
  s.setActive(false, &b, true);
  EXPECT_FALSE(s.isActive());
  EXPECT_EQ(s.deactivations(), 2);

  Heard heard;
  s.addPropertyListener(kAudioSessionProperty_AudioRouteChange, Heard::fn, &heard);
  s.addPropertyListener(kAudioSessionProperty_AudioRouteChange, Heard::fn, &heard);
  EXPECT_EQ(s.listenerCount(), 1);
  s.firePropertyChangeForTesting(kAudioSessionProperty_AudioRouteChange);
  s.firePropertyChangeForTesting(kAudioSessionProperty_AudioCategory);
  EXPECT_EQ(heard.ids, std::vector<uint32_t>{1919902568u});
  EXPECT_NE(heard.thread, std::this_thread::get_id());
  s.removePropertyListener(kAudioSessionProperty_AudioRouteChange, Heard::fn, &heard);
  EXPECT_EQ(s.listenerCount(), 0);
  s.resetForTesting();
}

}  // namespace
}  // namespace audiosvc
