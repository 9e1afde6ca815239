// The call manager's cameras and the SDK's life around sign-out.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "call_manager_fixture.h"
#include "fnd/thread.h"
#include "ui/device.h"

namespace callmgrtest {
namespace {

using kmsdk_recorder::videoDeviceInfo;
using Strings = std::vector<std::string>;

// Gives the SDK two cameras and notes on which thread they are listed and applied. The manager's
// search is delayed and partly off the main thread, so tests go through loginAndWaitForCameras
// first and then waitForFrontCamera.
class CallManagerCameraTest : public CallManagerTest {
 protected:
  void SetUp() override {
    CallManagerTest::SetUp();
    // A test may replace the current device's profile. The one found here is put back in TearDown
    // so that later tests do not inherit the change.
    saved_ = ui::Device::current().profile();
    sdk().setVideoDevices({videoDeviceInfo(0, "cam-a", "Camera A"), videoDeviceInfo(1, "cam-b", "Camera B")});
    sdk().onCall("kmdm_video_capt_device_create",
                 [this](const kmsdk_recorder::Call&) { listedOnMain_ = fnd::RunLoop::isMainThread() ? 1 : 0; });
    sdk().onCall("kmsdk_set_default_devices",
                 [this](const kmsdk_recorder::Call&) { appliedOnMain_ = fnd::RunLoop::isMainThread() ? 1 : 0; });
  }
  void TearDown() override {
    ui::Device::current().setProfile(saved_);
    CallManagerTest::TearDown();
  }
  // Logged in; then the camera search's delay passes.
  void loginAndWaitForCameras() {
    connect();
    report(1, 2);
    // Stopping at 9999 ms and then adding 1 ms pins the delay: nothing may be listed before 10 s,
    // and the search falls due at exactly 10000 ms.
    clock_.advance(fnd::Ms(9999));
    runMain();
    EXPECT_EQ(sdk().count("kmdm_video_capt_device_create"), 0u) << "before 10 s";
    clock_.advance(fnd::Ms(1));
    runMain();
  }
  // The cameras are listed on another thread, so the moment they arrive is not known. The main
  // loop runs until the front camera is set; false means it did not come within the limit.
  bool waitForFrontCamera() {
    return fnd::RunLoop::main().runUntil([this] { return manager_->frontCamera() != nullptr; }, fnd::Ms(10000));
  }

  ui::DeviceProfile saved_;
  // Atomic because the SDK call may arrive on another thread than the one that reads it. -1 means
  // not called yet, 0 off the main thread, 1 on it.
  std::atomic<int> listedOnMain_{-1};
  std::atomic<int> appliedOnMain_{-1};
};

TEST_F(CallManagerCameraTest, AreLookedForTenSecondsAfterLoginOffTheMainThreadAndAppliedOnIt) {
  loginAndWaitForCameras();
  ASSERT_TRUE(waitForFrontCamera());
  EXPECT_EQ(listedOnMain_, 0);
  EXPECT_EQ(appliedOnMain_, 1);
  EXPECT_EQ(manager_->frontCamera()->deviceUID(), "cam-a");
  EXPECT_EQ(manager_->backCamera()->deviceUID(), "cam-b");
  EXPECT_EQ(manager_->activeCamera(), manager_->frontCamera());
  const auto defaults = sdk().callsNamed("kmsdk_set_default_devices");
  // Two cameras were found, but just one default may be set, the front one.
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].ints[0], 2);  // video
  ASSERT_EQ(defaults[0].capture.size(), 1u);
  EXPECT_EQ(defaults[0].capture[0].id, "cam-a");

  // A video call gets the front camera, mirrored; flipping takes the back
  // camera, not mirrored, and back again.
  manager_->makeVideoCallFor("bob");
  auto call = manager_->activeCall();
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->mirrorPreview());
  manager_->flipCamera();
  EXPECT_EQ(manager_->activeCamera(), manager_->backCamera());
  EXPECT_FALSE(call->mirrorPreview());
  EXPECT_EQ(sdk().callsNamed("kmsdk_set_default_devices").back().capture[0].id, "cam-b");
  manager_->flipCamera();
  EXPECT_EQ(manager_->activeCamera(), manager_->frontCamera());
  EXPECT_TRUE(call->mirrorPreview());
}

TEST_F(CallManagerCameraTest, FollowTheIdsTheDeviceProfileNames) {
  ui::DeviceProfile profile = ui::DeviceProfile::phone();
  // The ids are swapped against the listing order: cam-a is listed first and still has to become
  // the back camera.
  profile.frontCameraID = "cam-b";
  profile.backCameraID = "cam-a";
  ui::Device::current().setProfile(profile);
  loginAndWaitForCameras();
  ASSERT_TRUE(waitForFrontCamera());
  EXPECT_EQ(manager_->frontCamera()->deviceUID(), "cam-b");
  EXPECT_EQ(manager_->backCamera()->deviceUID(), "cam-a");
}

TEST_F(CallManagerCameraTest, AreNotLookedForWithoutVideoCaptureNorAfterSignOut) {
  // With this value alone there is no video capture, so the 10 s pass without a search.
  deviceFeatures_ = 1;
  loginAndWaitForCameras();
  runMain();
  EXPECT_EQ(sdk().count("kmdm_video_capt_device_create"), 0u);

  // Video capture is available again, so only the sign-out can stop the search. The disconnect
  // comes after the login but before the 10 s are over.
  deviceFeatures_ = 1 | 2 | 4 | 8;
  report(1, 2);
  fnd::NotificationCenter::defaultCenter().post(calls::kConnectorDisconnectedNotification);
  clock_.advance(fnd::Ms(10000));
  runMain();
  EXPECT_EQ(sdk().count("kmdm_video_capt_device_create"), 0u);
}

TEST_F(CallManagerTest, SignOutMidCallHangsUpWaitsAtMostTenSecondsThenTakesTheSdkDownOffTheMainThread) {
  connect();
  auto call = placeVoiceCall();
  ASSERT_TRUE(call);
  report(5, 6, call->nativeHandle());
  // The handlers below run on the thread that takes the SDK down, so the list needs a lock. A step
  // made on the main thread would be stored with " on main" and fail the exact comparison.
  std::mutex mutex;
  std::vector<std::string> offMain;
  for (const char* name : {"kmsdk_stop", "kmsdk_unregister_callback", "kmsdk_destroy"}) {
    sdk().onCall(name, [&, name](const kmsdk_recorder::Call&) {
      std::lock_guard lock(mutex);
      offMain.push_back(std::string(name) + (fnd::RunLoop::isMainThread() ? " on main" : ""));
    });
  }
  const int64_t before = clock_.nowMs();
  fnd::NotificationCenter::defaultCenter().post(calls::kConnectorDisconnectedNotification);
  // The SDK never reports the call finished: the wait ends after 10 s.
  EXPECT_GE(sdk().count("kmsdk_hangup"), 1u);
  // The wait takes place inside post, so the clock has already moved by the full 10000 ms when
  // post returns.
  EXPECT_EQ(clock_.nowMs() - before, 10000);
  // The SDK is taken down after post has returned. Waiting for the null handle lets the handlers
  // run before offMain is compared, and before the locals they hold by reference go away.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return controller_->nativeHandle() == nullptr; }, fnd::Ms(10000)));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(offMain, (Strings{"kmsdk_stop", "kmsdk_unregister_callback", "kmsdk_destroy"}));
  }
  // The call the SDK took with it is finished for the manager too.
  EXPECT_EQ(manager_->activeCall(), nullptr);
  EXPECT_EQ(screen_.back(), "dismiss");
}

TEST_F(CallManagerTest, SignOutEndsTheWaitAsSoonAsTheCallIsFinished) {
  connect();
  auto call = placeVoiceCall();
  void* session = call->nativeHandle();
  // The finished report is posted to the main thread and not made inside the hang-up itself, so it
  // arrives only if the waiting sign-out keeps the main loop running.
  sdk().onCall("kmsdk_hangup", [this, session](const kmsdk_recorder::Call&) {
    fnd::MainThread::post([this, session] { report(5, 11, session); });
  });
  const int64_t before = clock_.nowMs();
  fnd::NotificationCenter::defaultCenter().post(calls::kConnectorDisconnectedNotification);
  // The wait ends after 500 ms, not after the 10000 ms of the test above where no report comes.
  EXPECT_EQ(clock_.nowMs() - before, 500);
  EXPECT_EQ(manager_->activeCall(), nullptr);
  EXPECT_EQ(sdk().count("kmsdk_hangup"), 1u);
  EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return controller_->nativeHandle() == nullptr; }, fnd::Ms(10000)));
}

TEST_F(CallManagerTest, ALoginWhileTheSdkIsTakenDownRunsAfterIt) {
  connect();
  // Holds kmsdk_stop back so that the messenger reconnects while the SDK is half down. The handler
  // captures the shared future by value and so keeps its own hold on the state it waits for.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  sdk().onCall("kmsdk_stop", [released](const kmsdk_recorder::Call&) { released.wait(); });
  fnd::NotificationCenter::defaultCenter().post(calls::kConnectorDisconnectedNotification);
  // The messenger is back before the SDK is down: no second service yet.
  fnd::NotificationCenter::defaultCenter().post(calls::kConnectorConnectedNotification);
  runMain();
  EXPECT_EQ(sdk().count("kmsdk_create"), 1u);
  // Until this is set kmsdk_stop blocks, and the second kmsdk_create waited for below could not
  // come.
  release.set_value();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return sdk().count("kmsdk_create") == 2; }, fnd::Ms(10000)));
  // Other SDK calls are filtered out. What counts is that the old service is destroyed before the
  // new one is created.
  Strings order;
  for (const auto& name : sdk().names()) {
    if (name == "kmsdk_create" || name == "kmsdk_destroy" || name == "kmsdk_start") order.push_back(name);
  }
  EXPECT_EQ(order, (Strings{"kmsdk_create", "kmsdk_start", "kmsdk_destroy", "kmsdk_create", "kmsdk_start"}));
  EXPECT_NE(controller_->nativeHandle(), nullptr);
  EXPECT_EQ(*controller_->loginCredentials().get("username").asString(), "ann");
}

}  // namespace
}  // namespace callmgrtest
