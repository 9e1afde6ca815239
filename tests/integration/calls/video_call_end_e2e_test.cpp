// Video calls that end quickly, over the real SDK and through the phone's
// call screen the program shows: the screen holds real video views, hands
// them to the call as it does for a person (the remote view when it shows
// the call, the preview when it is placed or answered) and lets them go when
// the call is over. Whichever way a call ends, the camera closes and the
// video channels go (the engine's own counts come back to where they were),
// the views' frame buffers are let go once the SDK is done with them, and
// nothing reads a view after it was released (AddressSanitizer would stop
// the run).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/vl_call_footer_view_controllers.h"
#include "calls/vl_media_call_view_controller.h"
#include "calls_e2e_fixture.h"
#include "vox/video_engine.h"
#include "widgets/device_additions.h"

namespace {

using calls::KMediaCall;
using calls::KMediaCallPtr;
using calls::VLMediaCallViewController;
using calls_e2e::CallLayerEndToEnd;

// Calls of each kind per run: each is a whole SIP call through kamailio.
constexpr int kCallsPerEnd = 20;

// What bob's side renders: nothing is kept.
void ignorePicture(int32_t, void*, void*) {}

class VideoCallEnds : public CallLayerEndToEnd {
 protected:
  void SetUp() override {
    deviceFeatures_ = widgets::kFeatureVoice | widgets::kFeatureVideo;
    CallLayerEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    camerasBefore_ = vox::video_knobs::OpenCameras();
    channelsBefore_ = vox::video_knobs::LiveChannels();
  }

  // The screen the program shows on a phone.
  calls::KPMediaCallScreenPtr makeCallScreen(const KMediaCallPtr&) override { return phoneCallScreen(); }
  std::shared_ptr<VLMediaCallViewController> screen() { return phoneScreen(); }

  // bob's side of a video call: his camera (the engine's synthetic one) sent,
  // ann's pictures taken and dropped.
  void bobSendsAndReceivesVideo(void* session) {
    kmsdk_video_media_info video{};
    video.direction = 4;
    video.capture_devices.count = 1;
    video.capture_devices.devices[0].type = 3;
    video.capture_devices.devices[0].device_id = kmsdkc::text(bobCamera_);
    video.render_devices.count = 1;
    kmsdk_media_device_info& target = video.render_devices.devices[0];
    target.type = 4;
    target.render.kind = 0;
    target.render.info.external.format = 0;
    target.render.info.external.frame_callback = &ignorePicture;
    kmsdk_set_video_media(bob_, session, 1, &video);
    kmsdk_update_media(bob_, session);
  }
  // bob places a video call to ann: his session (null: none made).
  void* bobVideoCallsAnn() {
    kmsdk_session_create_info info{};
    info.kind = 1;
    const std::string remote = "ann";
    info.remote_identity = kmsdkc::text(remote);
    void* const session = kmsdk_create_session(bob_, &info);
    if (!session) return nullptr;
    bobSendsAndReceivesVideo(session);
    kmsdk_initiate_outgoing_session(bob_, session);
    return session;
  }
  // ann places a video call to bob from her screen; bob's phone rings.
  KMediaCallPtr annVideoCallsBob(void*& b) {
    const size_t before = bobIncomingCount();
    manager_->makeVideoCallFor("bob");
    KMediaCallPtr call = manager_->activeCall();
    if (!call || !until([&] { return bobIncomingCount() > before; })) return nullptr;
    b = bobsIncoming();
    kmsdk_incoming_ack(bob_, b);
    return call;
  }
  void bobAnswers(void* b) {
    bobSendsAndReceivesVideo(b);
    kmsdk_accept_incoming(bob_, b);
  }

  // A call as it ended: ann's call, bob's session, and what ann's screen
  // held (weakly, so the test keeps none of it).
  struct Ended {
    KMediaCallPtr call;
    void* b = nullptr;
    std::weak_ptr<VLMediaCallViewController> screen;
    std::weak_ptr<vox::FrameBufferView> remote;
    std::weak_ptr<vox::FrameBufferView> local;
  };
  // Notes the screen showing the call and its views.
  void see(Ended& e) {
    auto shown = screen();
    ASSERT_TRUE(shown);
    e.screen = shown;
    if (auto view = shown->remoteVideoCallView()) e.remote = view->frameBuffer().weak_from_this();
    if (auto view = shown->localVideoCallView()) e.local = view->frameBuffer().weak_from_this();
  }

  // ann calls bob with video, bob answers and the call connects on ann's
  // screen, whose views are noted.
  void connectVideoCall(Ended& e) {
    e.call = annVideoCallsBob(e.b);
    ASSERT_TRUE(e.call) << proxy.log();
    bobAnswers(e.b);
    ASSERT_TRUE(until([&] { return bob.app.has_state(e.b, 5); })) << proxy.log();
    kmsdk_connect_ack(bob_, e.b, 1);
    ASSERT_TRUE(until([&] { return e.call->status() == KMediaCall::kStatusConnected; })) << proxy.log();
    ASSERT_NO_FATAL_FAILURE(see(e));
  }

  // After a call: ann's call and screen are gone, bob's session is let go,
  // the camera is closed, no video channel is left, and neither view's
  // frame buffer is held any longer.
  void expectAllLetGo(const Ended& e) {
    ASSERT_TRUE(until([&] { return manager_->activeCall() == nullptr; }))
        << "ann's call in status " << e.call->status() << ", bob's session "
        << testing::PrintToString(e.b ? bob.app.of(e.b) : std::vector<std::string>{});
    EXPECT_EQ(e.call->status(), KMediaCall::kStatusFinished);
    EXPECT_TRUE(e.screen.expired()) << "the screen went with the call";
    if (e.b) {
      ASSERT_TRUE(until([&] { return bob.app.has_state(e.b, 11); })) << testing::PrintToString(bob.app.of(e.b));
      kmsdk_destroy_session(bob_, e.b);
    }
    EXPECT_TRUE(until([&] { return vox::video_knobs::OpenCameras() == camerasBefore_; }))
        << vox::video_knobs::OpenCameras() << " cameras open, " << camerasBefore_ << " before the call";
    EXPECT_TRUE(until([&] { return vox::video_knobs::LiveChannels() == channelsBefore_; }))
        << vox::video_knobs::LiveChannels() << " video channels, " << channelsBefore_ << " before the call";
    EXPECT_TRUE(until([&] { return e.remote.expired() && e.local.expired(); }))
        << "remote view held " << !e.remote.expired() << ", preview held " << !e.local.expired();
  }

  const std::string bobCamera_ = "synthetic:0";
  int camerasBefore_ = 0;
  int channelsBefore_ = 0;
};

// Each way a video call ends soon after it began, many times over: while
// the other side's phone rings (the preview, started after a moment, may
// come after the end), at the moment ann answers (the preview starts with
// the answer), and by the other side soon after it answered.
TEST_F(VideoCallEnds, EveryQuickEndClosesTheCameraAndLetsTheViewsGo) {
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  ASSERT_NO_FATAL_FAILURE(bobLogsIn());
  struct End {
    const char* name;
    std::function<void(Ended&)> run;  // makes a call and ends it
  };
  const End ends[] = {
      {"ann hangs up while bob's phone rings",
       [&](Ended& e) {
         e.call = annVideoCallsBob(e.b);
         ASSERT_TRUE(e.call) << proxy.log();
         ASSERT_TRUE(until([&] { return e.call->status() == KMediaCall::kStatusRinging; })) << proxy.log();
         ASSERT_NO_FATAL_FAILURE(see(e));
         screen()->performAction(calls::kCallFooterActionEndCall);
       }},
      {"ann answers and hangs up at once",
       [&](Ended& e) {
         e.b = bobVideoCallsAnn();
         ASSERT_NE(e.b, nullptr);
         ASSERT_TRUE(until([&] { return manager_->activeCall() != nullptr; })) << proxy.log();
         e.call = manager_->activeCall();
         ASSERT_EQ(e.call->callType(), KMediaCall::kTypeVideo);
         ASSERT_NO_FATAL_FAILURE(see(e));
         screen()->pressedAcceptButton();
         screen()->performAction(calls::kCallFooterActionEndCall);
       }},
      {"bob answers and hangs up as soon as the call is up",
       [&](Ended& e) {
         ASSERT_NO_FATAL_FAILURE(connectVideoCall(e));
         kmsdk_hangup(bob_, e.b);
       }},
  };
  for (const End& end : ends) {
    for (int i = 0; i < kCallsPerEnd; ++i) {
      SCOPED_TRACE(std::string(end.name) + ", call " + std::to_string(i + 1));
      Ended e;
      ASSERT_NO_FATAL_FAILURE(end.run(e));
      ASSERT_NO_FATAL_FAILURE(expectAllLetGo(e));
      if (HasFailure()) return;
    }
  }
}

// Signing out during a video call: the call layer hangs up, the camera
// closes and the views' buffers are let go; the next session's video call
// opens the camera again and closes it at its end.
TEST_F(VideoCallEnds, SigningOutDuringAVideoCallClosesTheCamera) {
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  ASSERT_NO_FATAL_FAILURE(bobLogsIn());
  Ended e;
  ASSERT_NO_FATAL_FAILURE(connectVideoCall(e));
  ASSERT_TRUE(until([&] { return vox::video_knobs::OpenCameras() > camerasBefore_; })) << "a camera is open";
  ASSERT_NO_FATAL_FAILURE(signOut());
  ASSERT_NO_FATAL_FAILURE(expectAllLetGo(e));

  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  Ended next;
  next.call = annVideoCallsBob(next.b);
  ASSERT_TRUE(next.call) << proxy.log();
  ASSERT_TRUE(until([&] { return next.call->status() == KMediaCall::kStatusRinging; })) << proxy.log();
  ASSERT_TRUE(until([&] { return vox::video_knobs::OpenCameras() > camerasBefore_; })) << "a camera is open";
  ASSERT_NO_FATAL_FAILURE(see(next));
  screen()->performAction(calls::kCallFooterActionEndCall);
  expectAllLetGo(next);
}

}  // namespace
