// The audio session: category, activation counted per client, listeners
// fired from the notification thread.
#include "audiosvc/audio_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace audiosvc {
namespace {

// Exercises the one AudioSession that the whole process shares, so each test resets it at the
// start and again at the end. Listeners are plain functions given a pointer to a local struct,
// where they note what they heard and on which thread. The tests read those structs without a lock
// straight after firing, which relies on the call returning only when the listeners have run.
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
  // A route change can be listened to but not set, hence the -1.
  EXPECT_EQ(s.setProperty(kAudioSessionProperty_AudioRouteChange, sizeof plar, &plar), -1);
  int a = 0, b = 0;
  s.setActive(true, &a);
  // Activating the same client twice does not nest: the single deactivation of a below is enough
  // to release it.
  s.setActive(true, &a);
  s.setActive(true, &b);
  s.setActive(false, &a, true);
  EXPECT_TRUE(s.isActive());
  s.setActive(false, &b, true);
  EXPECT_FALSE(s.isActive());
  // Counts both clients' deactivations, though only the second made the session inactive.
  EXPECT_EQ(s.deactivations(), 2);

  Heard heard;
  s.addPropertyListener(kAudioSessionProperty_AudioRouteChange, Heard::fn, &heard);
  // The same property, function and data are already registered, so nothing is added and a fire
  // calls the listener once.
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

// The speaker override is a route change of its own reason, reported when
// the override changes, from the notification thread.
TEST(AudioSession, TheSpeakerOverrideIsReportedAsARouteChange) {
  auto& s = AudioSession::shared();
  s.resetForTesting();
  struct Reasons {
    std::vector<uint32_t> got;
    std::thread::id thread;
    static void fn(void* data, uint32_t, uint32_t size, const void* value) {
      auto* r = static_cast<Reasons*>(data);
      uint32_t reason = 0;
      // The reason stays 0 when no value comes or its size is not that of a uint32_t.
      if (value && size == sizeof reason) std::memcpy(&reason, value, sizeof reason);
      r->got.push_back(reason);
      r->thread = std::this_thread::get_id();
    }
  } reasons;
  s.addPropertyListener(kAudioSessionProperty_AudioRouteChange, Reasons::fn, &reasons);
  s.setSpeakerOverride(true);
  s.setSpeakerOverride(true);
  s.setSpeakerOverride(false);
  s.firePropertyChangeForTesting(kAudioSessionProperty_AudioRouteChange);
  // The first true and the false each report an override, the repeated true reports nothing, and
  // the plain fire gives the final 0.
  EXPECT_EQ(reasons.got, (std::vector<uint32_t>{kAudioSessionRouteChangeReason_Override,
                                                kAudioSessionRouteChangeReason_Override, 0}));
  EXPECT_NE(reasons.thread, std::this_thread::get_id());
  s.removePropertyListener(kAudioSessionProperty_AudioRouteChange, Reasons::fn, &reasons);
  s.resetForTesting();
}

// Removing a listener returns only after a call of it in flight on another
// thread has ended (its owner may go right after), and a listener may
// remove itself.
TEST(AudioSession, RemovingAListenerWaitsOutItsCallInFlight) {
  auto& s = AudioSession::shared();
  s.resetForTesting();
  struct Slow {
    std::mutex m;
    std::condition_variable cv;
    bool removed = false;
    std::atomic<bool> finished{false};
    bool finished_when_removed = false;
    std::thread remover;
    static void fn(void* data, uint32_t id, uint32_t, const void*) {
      auto* self = static_cast<Slow*>(data);
      // The removal has to run on another thread while this call is still in progress; that is the
      // overlap being tested.
      self->remover = std::thread([self, id] {
        AudioSession::shared().removePropertyListener(id, Slow::fn, self);
        std::lock_guard lock(self->m);
        // Notes, at the moment the removal returned, whether the listener call had ended.
        self->finished_when_removed = self->finished.load();
        self->removed = true;
        self->cv.notify_all();
      });
      // Time for a removal that does not wait to return while this call runs.
      std::unique_lock lock(self->m);
      // Waiting lets go of the mutex, so a removal that returns early could set removed. A correct
      // one can't return before this function does, so the full 200 ms pass.
      self->cv.wait_for(lock, std::chrono::milliseconds(200), [self] { return self->removed; });
      self->finished = true;
    }
  } slow;
  s.addPropertyListener(kAudioSessionProperty_AudioRouteChange, Slow::fn, &slow);
  s.firePropertyChangeForTesting(kAudioSessionProperty_AudioRouteChange);
  // Joined here and not in the listener, where it would deadlock: the remover is waiting for that
  // call to end. The join also makes the plain fields ready to read.
  slow.remover.join();
  EXPECT_TRUE(slow.finished_when_removed);
  EXPECT_EQ(s.listenerCount(), 0);

  struct Self {
    int calls = 0;
    static void fn(void* data, uint32_t id, uint32_t, const void*) {
      ++static_cast<Self*>(data)->calls;
      // Runs inside the listener's own call, so a removal that waited for that call would never
      // return.
      AudioSession::shared().removePropertyListener(id, Self::fn, data);
    }
  } self;
  s.addPropertyListener(kAudioSessionProperty_AudioRouteChange, Self::fn, &self);
  s.firePropertyChangeForTesting(kAudioSessionProperty_AudioRouteChange);
  s.firePropertyChangeForTesting(kAudioSessionProperty_AudioRouteChange);
  // The first call removed the listener, so the second fire finds none.
  EXPECT_EQ(self.calls, 1);
  s.resetForTesting();
}

}  // namespace
}  // namespace audiosvc
