// The engine list: one manager shared by every system, its user count and
// camera, and the engine notifications it hands on.
#include <gtest/gtest.h>

#include "eng_list.h"
#include "kcl/exception.h"
#include "video_rig.h"

namespace rmcvtest {
namespace {

// Records each notification as a (type, value) pair. With list set, it also tries to register
// another callback from inside the notification and keeps the text of the exception that follows.
struct Seen {
  std::vector<std::pair<int, int>> calls;
  rmc_video::vox_video_eng_list* list = nullptr;
  IKCoreVideo::Engine* engine = nullptr;
  std::string add_error;
  static void fn(rmc_video::cb_type type, void* data, void* context) {
    auto* self = static_cast<Seen*>(context);
    // Reads data as an int, so this suits only notifications that carry one. The call is recorded
    // before the registration attempt and counts even when that throws.
    self->calls.push_back({static_cast<int>(type), *static_cast<int*>(data)});
    if (self->list) {
      // Caught here so that the exception does not travel out through the code that is delivering
      // the notification.
      try {
        self->list->register_cb(*self->engine, &Seen::fn, self);
      } catch (const kcl::exception& e) {
        self->add_error = e.what();
      }
    }
  }
};

class EngineList : public VideoTest {
 protected:
  // The lists made in the test bodies are locals and are already gone at this point, managers
  // included, while the engine lives on for later tests.
  void TearDown() override {
    // The process list's manager is the engine's callback again.
    if (auto* global = rmc_video::current_eng_list()) {
      auto managers = global->managers();
      if (!managers.empty()) managers[0]->engine()->SetCallback(managers[0].get());
    }
    VideoTest::TearDown();
  }
};

TEST_F(EngineList, OneManagerCountsItsSystemsAndKeepsTheirCamera) {
  rmc_video::vox_video_eng_list list;
  rmc_video_create_info plain;
  IKCoreVideo::Engine& first = list.get_engine(plain);
  EXPECT_TRUE(log_.contains("new instance at=1, capture_d=0 added"));
  ASSERT_EQ(list.managers().size(), 1u);
  auto manager = list.managers()[0];
  EXPECT_EQ(manager->users(), 1);

  cameras_.setCameras({{"synthetic:0", "one"}, {"y4m:x", "two"}});
  rmc_video_create_info with_camera;
  with_camera.capture_device_kind = 3;
  with_camera.capture_device = cameras_.open(1);
  IKCoreVideo::Engine& second = list.get_engine(with_camera);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(manager->users(), 2);
  EXPECT_EQ(manager->capture_device(), 2);  // the second system's camera

  // Both references name the same engine, so releases are counted by call: 2 users, then 1, then
  // 0.
  list.release_engine(first);
  list.release_engine(second);
  EXPECT_EQ(manager->users(), 0);
  EXPECT_TRUE(manager->device_reset());
  EXPECT_EQ(list.managers().size(), 1u);  // kept for the next system

  IKCoreVideo::Engine& again = list.get_engine(plain);
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(manager->users(), 1);
  EXPECT_EQ(manager->capture_device(), 0);
  EXPECT_TRUE(log_.contains("instance being reused new ref_cnt_=1 free=1"));
  list.release_engine(again);
  // Destroyed only after the last release, when no system in this list can still be using the
  // device.
  cameras_.destroy(with_camera.capture_device);
}

TEST_F(EngineList, AnEngineItDoesNotHoldIsRefusedWithABlank) {
  rmc_video::vox_video_eng_list list;
  // Only an address that differs from the held engines. No Engine lives there, so the list must
  // refuse it by comparison without calling through it.
  IKCoreVideo::Engine* stranger = reinterpret_cast<IKCoreVideo::Engine*>(&list);
  try {
    list.release_engine(*stranger);
    ADD_FAILURE();
  } catch (const kcl::exception& e) {
    EXPECT_STREQ(e.what(), " ");
  }
  EXPECT_THROW(list.register_cb(*stranger, &Seen::fn, nullptr), kcl::exception);
  EXPECT_TRUE(list.managers().empty());
}

TEST_F(EngineList, NotificationsReachEveryRegistrationAndMayNotRegisterMore) {
  rmc_video::vox_video_eng_list list;
  rmc_video_create_info plain;
  IKCoreVideo::Engine& engine = list.get_engine(plain);
  Seen seen;
  auto* item = list.register_cb(engine, &Seen::fn, &seen);
  auto manager = list.managers()[0];
  manager->NoPictureAlarm(1);
  manager->NoPictureAlarm(0);
  manager->LocalFrameRate(15);
  // The no-picture value arrives inverted: the alarm with 1 is passed on as {3, 0} and with 0 as
  // {3, 1}. The frame rate goes through unchanged as {2, 15}.
  EXPECT_EQ(seen.calls, (std::vector<std::pair<int, int>>{{3, 0}, {3, 1}, {2, 15}}));
  seen.list = &list;
  seen.engine = &engine;
  manager->PerformanceAlarm(7);
  EXPECT_EQ(seen.add_error, "add() side effect");
  seen.list = nullptr;
  list.unregister_cb(engine, item);
  list.unregister_cb(engine, item);  // gone already: nothing happens
  manager->BrightnessAlarm(1);
  // Three calls from before plus the performance alarm make 4; the brightness alarm came after the
  // removal and adds nothing.
  EXPECT_EQ(seen.calls.size(), 4u);
  list.release_engine(engine);
}

}  // namespace
}  // namespace rmcvtest
