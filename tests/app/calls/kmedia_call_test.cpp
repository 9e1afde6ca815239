/*
 * Checks a call object against a recorded SDK: a test works the call or feeds events to it, then
 * compares what reached the SDK, the call's status and what the delegate heard. reportState() and
 * report() play the SDK's part, rec() lists the calls made to it with their arguments, and
 * callDelegate gathers the delegate's messages. placeCall() leaves the record empty, so a test
 * sees its own calls alone and clears the record again between steps where needed. Calls also
 * react to application and audio notices, for which a test installs a CallEnvironment that it
 * controls.
 */
#include "calls/kmedia_call.h"
#include "calls/vl_video_call_view.h"

#include <gtest/gtest.h>

#include "calls/audio_session_manager.h"
#include "calls_fixture.h"

#include "fnd/clock.h"
#include "ui/system_services.h"

namespace {

using calls::KMediaCall;
using calls_test::CallsFixture;

class KMediaCallTest : public CallsFixture {
 protected:
  std::vector<int64_t> sentDigits() {
    std::vector<int64_t> digits;
    for (const auto& c : rec().callsNamed("kmsdk_send_dtmf")) digits.push_back(c.ints.at(0));
    return digits;
  }
  static void post(const char* name) { fnd::NotificationCenter::defaultCenter().post(name); }
  // The application in the foreground; each spin of the loop is counted and
  // then runs `onSpin`.
  void installForegroundSpins(std::function<void()> onSpin = {}) {
    calls::CallEnvironment env;
    env.isApplicationInBackground = [] { return false; };
    // Takes the place of really spinning the loop, so waiting for the SDK costs no time. The count
    // goes up before onSpin runs, so onSpin sees 3 during the third spin.
    env.spinRunLoop = [this, onSpin](fnd::Ms slice) {
      EXPECT_EQ(slice, fnd::Ms(400));
      ++spins;
      if (onSpin) onSpin();
    };
    calls::CallEnvironment::install(env);
  }
  int spins = 0;
};

TEST_F(KMediaCallTest, DialSendsKeysInOrderAndSkipsOtherCharacters) {
  auto call = placeCall();
  struct Case {
    const char* keys;
    std::vector<int64_t> digits;
  };
  // The star is sent as 10 and the hash as 11; a letter or a space is passed over without ending
  // the string, so "1a2" sends 1 and 2.
  const Case cases[] = {
      {"12#", {1, 2, 11}}, {"1a2", {1, 2}}, {"abc", {}}, {"*0 9", {10, 0, 9}}, {"", {}},
  };
  for (const auto& c : cases) {
    rec().clearCalls();
    call->dial(c.keys);
    EXPECT_EQ(sentDigits(), c.digits) << c.keys;
  }
  // Digits run from 0 to 11, so 12 and -1 lie just outside at either end.
  call->sendDigit(12);
  call->sendDigit(-1);
  EXPECT_TRUE(sentDigits().empty());
  // State 11 finishes the call; from then on dialling reaches no SDK.
  reportState(call->nativeHandle(), 11);
  rec().clearCalls();
  call->dial("123");
  EXPECT_TRUE(rec().calls().empty());
}

TEST_F(KMediaCallTest, HoldAndResumeRedescribeTheMediaWithoutDelegateMessages) {
  // One microphone and one speaker, so that resume() has devices to put back and their absence
  // during hold means something.
  rec().setAudioDevices({kmsdk_recorder::audioDeviceInfo(kmdm_device_input, "in\t0")},
                        {kmsdk_recorder::audioDeviceInfo(kmdm_device_output, "out\t0")});
  auto call = placeCall();
  reportState(call->nativeHandle(), 6);
  callDelegate->events.clear();
  rec().clearCalls();
  call->hold();
  // The new description has to come before the update that puts it into effect. Held audio names
  // no capture or render device.
  EXPECT_EQ(rec().names(), (std::vector<std::string>{"kmsdk_set_audio_media", "kmsdk_update_media"}));
  const auto held = rec().callsNamed("kmsdk_set_audio_media").at(0).media;
  EXPECT_EQ(held->direction, 4);
  EXPECT_TRUE(held->flag);
  EXPECT_TRUE(held->capture.empty());
  EXPECT_TRUE(held->render.empty());
  EXPECT_EQ(call->status(), KMediaCall::kStatusHeld);
  EXPECT_TRUE(call->onHold());
  EXPECT_TRUE(call->isActive());
  rec().clearCalls();
  call->resume();
  const auto resumed = rec().callsNamed("kmsdk_set_audio_media").at(0).media;
  EXPECT_EQ(resumed->capture.at(0).id, "in\t0");
  EXPECT_EQ(resumed->render.at(0).id, "out\t0");
  EXPECT_EQ(call->status(), KMediaCall::kStatusConnected);
  EXPECT_TRUE(callDelegate->events.empty());
}

TEST_F(KMediaCallTest, AVideoCallAlsoHoldsItsVideo) {
  auto call = placeCall(KMediaCall::kTypeVideo);
  call->hold();
  // Sound and picture are both described before a single update covers them.
  EXPECT_EQ(rec().names(), (std::vector<std::string>{"kmsdk_set_audio_media", "kmsdk_set_video_media",
                                                     "kmsdk_update_media"}));
  const auto video = rec().callsNamed("kmsdk_set_video_media").at(0).media;
  EXPECT_TRUE(video->capture.empty());
  EXPECT_TRUE(video->render.empty());
}

TEST_F(KMediaCallTest, StatusTextsAndActivity) {
  auto call = placeCall();
  struct Case {
    int status;
    const char* text;
    bool active;
  };
  // 5 and 10 are two kinds of hold with one text, 6 has no text of its own yet counts as active,
  // and 9 alone of these ends the activity.
  const Case cases[] = {
      {1, "Connecting to Server", true}, {2, "Calling bob", true}, {3, "Ringing", true},
      {4, "Connected", true},            {5, "On Hold", true},     {10, "On Hold", true},
      {8, "On Remote Hold", true},       {9, "Hung Up", false},    {6, "Unknown Status", true},
  };
  for (const auto& c : cases) {
    call->setStatus(c.status);
    EXPECT_EQ(call->statusString(), c.text) << c.status;
    EXPECT_EQ(call->isActive(), c.active) << c.status;
  }
  EXPECT_FALSE(KMediaCall::init()->isActive());
  EXPECT_EQ(KMediaCall::init()->maximumDuration(), 10800.0);
  EXPECT_EQ(call->identity()->displayID(), "An Id");
}

TEST_F(KMediaCallTest, RingingIsToldOnceAndFinishingDestroysTheSession) {
  auto call = placeCall();
  // The way through 1, 2 and 3 gives one "ringing", not one for each status.
  call->setStatus(1);
  call->setStatus(2);
  call->setStatus(3);
  EXPECT_EQ(callDelegate->events, std::vector<std::string>{"ringing"});
  call->setStatus(4);
  call->setStatus(9);
  EXPECT_EQ(callDelegate->events, (std::vector<std::string>{"ringing", "connected", "ended"}));
  call->setStatus(11);
  // Destroyed once and the handle cleared, so nothing can reach the dead session through this
  // call.
  EXPECT_EQ(rec().count("kmsdk_destroy_session"), 1u);
  EXPECT_EQ(call->nativeHandle(), nullptr);
  // Hanging up a finished call reaches no SDK but still tells a delegate.
  call->setDelegate(callDelegate);
  rec().clearCalls();
  call->hangup();
  EXPECT_TRUE(rec().calls().empty());
  EXPECT_EQ(callDelegate->events.back(), "ended");
}

TEST_F(KMediaCallTest, CostFollowsRateAndConnectedTime) {
  // Made before the call connects, as connected time is measured on this clock.
  fnd::ManualClock clock;
  auto call = placeCall(KMediaCall::kTypePhone);
  call->setStatus(KMediaCall::kStatusConnected);
  clock.advance(fnd::Ms(90000));
  call->setChargedRate(0.02);
  call->updateDuration();
  EXPECT_DOUBLE_EQ(call->duration(), 90.0);
  // The rate is per minute: 90 s are 1.5 minutes, times 0.02 gives 0.03.
  EXPECT_NEAR(call->cost(), 0.03, 1e-12);
  EXPECT_EQ(call->durationString(), "01:30");
  call->setMaximumDuration(100);
  EXPECT_DOUBLE_EQ(call->remainingDuration(), 10.0);
}

TEST_F(KMediaCallTest, CameraRotationMirrorAndPauseReachTheCaptureDevice) {
  auto voice = placeCall();
  // 4 and -1 are outside the accepted rotations and never reach the device; 3, further down, does.
  voice->deviceRotation(4);
  voice->deviceRotation(-1);
  voice->setMirrorPreview(false);  // unchanged
  voice->pauseVideo();  // not a video call
  EXPECT_TRUE(rec().calls().empty());
  voice->deviceRotation(3);
  voice->setMirrorPreview(true);
  voice->setMirrorPreview(true);
  EXPECT_EQ(rec().names(), (std::vector<std::string>{"kmdm_video_capt_device_set_rotation",
                                                     "kmdm_video_capt_device_set_mirror_preview"}));
  EXPECT_EQ(rec().calls()[0].ints, std::vector<int64_t>{3});
  EXPECT_EQ(rec().calls()[1].ints, std::vector<int64_t>{1});
  auto video = placeCall(KMediaCall::kTypeVideo);
  video->pauseVideo();
  video->resumeVideo();
  EXPECT_EQ(rec().names(), (std::vector<std::string>{"kmdm_video_capt_device_pause", "kmdm_video_capt_device_resume"}));
}

TEST_F(KMediaCallTest, OperationsNeedingASessionDoNothingWithout) {
  auto call = KMediaCall::init();
  call->setMediaController(controller);
  // Logged in with a controller, so the absent session is the one thing that keeps these
  // operations from the SDK.
  login();
  rec().clearCalls();
  call->processIncomingCall();
  call->acceptCall();
  call->declineCall();
  call->disableRingTone();
  call->mute();
  call->unmute();
  call->hold();
  call->resume();
  call->dial("1");
  EXPECT_TRUE(rec().calls().empty());
  auto placed = placeCall();
  placed->disableRingTone();
  placed->mute();
  placed->acceptCall();
  EXPECT_EQ(rec().names(), (std::vector<std::string>{"kmsdk_set_ringing_info", "kmsdk_mute", "kmsdk_accept_incoming"}));
  EXPECT_EQ(rec().calls()[0].ints, std::vector<int64_t>{0});  // an empty ringing list
}

TEST_F(KMediaCallTest, ResigningAfterAnInterruptionHoldsAndWaitsForTheHold) {
  auto call = placeCall();
  void* session = call->nativeHandle();
  reportState(session, 6);
  // Confirms the hold in the third spin, which is what ends the wait.
  installForegroundSpins([&] {
    if (spins == 3) reportState(session, 7);
  });
  // In the foreground an interruption only raises the flag; the hold follows when the application
  // resigns.
  post(calls::kAudioSessionInterruptionBegin);
  EXPECT_TRUE(KMediaCall::interruptionFlag());
  EXPECT_EQ(rec().count("kmsdk_hangup"), 0u);  // in the foreground
  rec().clearCalls();
  post("ApplicationWillResignActiveNotification");
  EXPECT_EQ(spins, 3);
  EXPECT_EQ(rec().count("kmsdk_hold"), 1u);
  EXPECT_EQ(rec().count("kmsdk_hangup"), 0u);
  EXPECT_EQ(call->status(), KMediaCall::kStatusOnHold);
  rec().clearCalls();
  // Coming back clears the flag and takes the call off hold.
  post("ApplicationDidBecomeActiveNotification");
  EXPECT_FALSE(KMediaCall::interruptionFlag());
  EXPECT_EQ(rec().names(), std::vector<std::string>{"kmsdk_resume"});
}

TEST_F(KMediaCallTest, AnUnconfirmedHoldWhileRingingHangsUp) {
  auto call = placeCall();
  reportState(call->nativeHandle(), 3);
  installForegroundSpins();
  post(calls::kAudioSessionInterruptionBegin);
  post("ApplicationWillResignActiveNotification");
  // Without an answer the wait gives up after 9 spins of 400 ms, 3.6 s in all, and the call is
  // ended.
  EXPECT_EQ(spins, 9);
  EXPECT_EQ(rec().count("kmsdk_hangup"), 1u);
  EXPECT_EQ(callDelegate->events.back(), "ended");
}

TEST_F(KMediaCallTest, ResigningLeavesHeldAndFinishedCallsAlone) {
  auto held = placeCall();
  reportState(held->nativeHandle(), 7);  // held by the SDK
  auto finished = placeCall();
  reportState(finished->nativeHandle(), 11);
  installForegroundSpins();
  post(calls::kAudioSessionInterruptionBegin);
  rec().clearCalls();
  post("ApplicationWillResignActiveNotification");
  // The held call neither pauses video nor hangs up; the finished one has
  // no session to hold.
  EXPECT_TRUE(rec().calls().empty());
  EXPECT_EQ(spins, 0);
}

// Every live call hears the notice, each once; the notices keep no call
// alive.
TEST_F(KMediaCallTest, AnInterruptionInTheBackgroundHangsUpEveryLiveCall) {
  auto first = placeCall();
  auto second = placeCall();
  // The returned pointer dies with this statement, so an expired weak pointer shows that the
  // call's own registration for notices does not hold it.
  std::weak_ptr<KMediaCall> released = KMediaCall::initWithNativeHandle(nullptr);
  EXPECT_TRUE(released.expired());
  calls::CallEnvironment env;
  env.isApplicationInBackground = [] { return true; };
  calls::CallEnvironment::install(env);
  rec().clearCalls();
  post(calls::kAudioSessionInterruptionBegin);
  EXPECT_EQ(rec().count("kmsdk_hangup"), 2u);
}

TEST_F(KMediaCallTest, LocalViewsStartAndStopThePreview) {
  auto call = placeCall(KMediaCall::kTypeVideo);
  auto a = calls::VLVideoCallView::create({0, 0, 32, 24});
  auto b = calls::VLVideoCallView::create({0, 0, 32, 24});
  call->setLocalView(a.get());
  // Replacing a view stops the first preview before the second starts, hence start, stop, start.
  call->setLocalView(b.get());
  EXPECT_EQ(rec().names(), (std::vector<std::string>{"kmsdk_start_local_video", "kmsdk_stop_local_video",
                                                     "kmsdk_start_local_video"}));
  // The counter goes up with each start and down only when the SDK reports a stop: two starts make
  // 2, letting go of the view changes nothing, and the report below brings it to 1.
  EXPECT_EQ(call->localVideoCounter(), 2u);
  call->setLocalView(nullptr);
  EXPECT_EQ(call->localVideoCounter(), 2u);
  kmsdk_event_local_video_data stopped{3, 0, 0, 0};
  report(nullptr, 22, &stopped);
  EXPECT_EQ(call->localVideoCounter(), 1u);
  rec().clearCalls();
  call->setRemoteView(a.get());
  const auto video = rec().callsNamed("kmsdk_set_video_media").at(0).media;
  EXPECT_FALSE(video->flag);
  ASSERT_EQ(video->render.size(), 1u);
  EXPECT_EQ(video->render[0].type, 4);
  EXPECT_EQ(video->render[0].view, &a->frameBuffer()) << "the SDK draws into the view's frame buffer";
  EXPECT_EQ(rec().names().back(), "kmsdk_update_media");
}

// A video call that ends quickly, by each path: its preview is released
// once, the camera's last request is a stop, and the view's frame buffer
// outlives the screen until the SDK has reported that stop (a start the SDK
// takes up after the screen let the view go still finds the buffer). The
// earlier call's stop is reported only after this call's preview started,
// and a second preview replaced the first while a stop was outstanding:
// neither may count this call's preview as stopped.
TEST_F(KMediaCallTest, AQuickVideoCallEndReleasesItsPreviewOnceAndItsViewOnlyAfterTheSDK) {
  // Each way of ending runs between the same start and the same checks; the failed set-up needs no
  // step of its own, as state 11 follows for all three.
  struct Case {
    const char* end;
    std::function<void(const calls::KMediaCallPtr&)> ends;
  };
  const Case cases[] = {
      {"hang-up during ringing",
       [this](const calls::KMediaCallPtr& call) {
         reportState(call->nativeHandle(), 4);
         call->hangup();
         reportState(call->nativeHandle(), 10);
       }},
      {"answered, then the other side's BYE",
       [this](const calls::KMediaCallPtr& call) {
         reportState(call->nativeHandle(), 6);
         reportState(call->nativeHandle(), 10);
       }},
      {"a set-up that failed",
       [](const calls::KMediaCallPtr&) {}},  // finished at once, below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    // The earlier call: its preview stopped, the stop not yet reported.
    auto earlier = placeCall(KMediaCall::kTypeVideo);
    auto earlierView = calls::VLVideoCallView::create({0, 0, 32, 24});
    earlier->setLocalView(earlierView.get());
    earlier->hangup();
    reportState(earlier->nativeHandle(), 11);

    auto call = placeCall(KMediaCall::kTypeVideo);
    // A weak pointer, so the test itself does not keep the buffer it watches alive.
    std::weak_ptr<vox::FrameBufferView> buffer;
    {
      auto first = calls::VLVideoCallView::create({0, 0, 32, 24});
      auto second = calls::VLVideoCallView::create({0, 0, 32, 24});
      // Start, stop, start: two starts for this call, of which the first has its stop still to be
      // reported.
      call->setLocalView(first.get());
      call->setLocalView(nullptr);
      call->setLocalView(second.get());
      buffer = second->frameBuffer().weak_from_this();
      kmsdk_event_local_video_data stopped{3, 0, 0, 0};
      report(nullptr, 22, &stopped);  // the earlier call's stop
      report(nullptr, 22, &stopped);  // this call's first preview's stop
      // Two starts made 2; the earlier call's report was not charged to this call, and its own
      // first stop took off one.
      EXPECT_EQ(call->localVideoCounter(), 1u) << "the second preview runs";
      c.ends(call);
      reportState(call->nativeHandle(), 11);
    }  // the screen lets its views go
    // The view is gone, so something other than the view has to hold the buffer until the last
    // stop is reported.
    EXPECT_FALSE(buffer.expired()) << "the SDK may not have taken up the start yet";
    std::vector<std::string> preview;
    // Other SDK calls are left out, as they differ with the way the call ends.
    for (const std::string& name : rec().names()) {
      if (name == "kmsdk_start_local_video" || name == "kmsdk_stop_local_video") preview.push_back(name);
    }
    EXPECT_EQ(preview, (std::vector<std::string>{"kmsdk_start_local_video", "kmsdk_stop_local_video",
                                                 "kmsdk_start_local_video", "kmsdk_stop_local_video"}));
    // A screen's delayed attach after the end starts nothing.
    auto late = calls::VLVideoCallView::create({0, 0, 32, 24});
    call->setLocalView(late.get());
    // Still the two starts from before the end; a finished call takes no new view.
    EXPECT_EQ(rec().count("kmsdk_start_local_video"), 2u);
    kmsdk_event_local_video_data stopped{3, 0, 0, 0};
    // The report for the last stop: it takes the counter from 1 to 0 and lets the buffer go.
    report(nullptr, 22, &stopped);
    EXPECT_EQ(call->localVideoCounter(), 0u);
    EXPECT_TRUE(buffer.expired()) << "held no longer than the SDK needs it";
    EXPECT_EQ(controller->localVideoTargetsKept(), 0u);
  }
}

// A turn to another camera changes the camera of later calls at once, and
// the one a connected video call sends from.
TEST_F(KMediaCallTest, AConnectedVideoCallSendsFromTheCameraItIsTurnedTo) {
  auto call = placeCall(KMediaCall::kTypeVideo);
  auto view = calls::VLVideoCallView::create({0, 0, 32, 24});
  // Gives the call a picture to render, so that the checks below can tell whether a camera change
  // drops it.
  call->setRemoteView(view.get());
  const kmdm_video_capt_device_info front = kmsdk_recorder::videoDeviceInfo(0, "cam-a", "Front");
  const kmdm_video_capt_device_info back = kmsdk_recorder::videoDeviceInfo(1, "cam-b", "Back");
  // Still calling: the SDK is told of later calls' camera alone.
  rec().clearCalls();
  call->setCameraDeviceMirrorPreview(calls::KMediaDeviceVideo::initWithNativeHandle(&back), false);
  EXPECT_EQ(rec().count("kmsdk_update_media"), 0u);
  reportState(call->nativeHandle(), 6);
  ASSERT_EQ(call->status(), KMediaCall::kStatusConnected);
  // The back camera is already chosen, so front first and back second makes each round a real
  // change.
  for (const auto* camera : {&front, &back}) {
    rec().clearCalls();
    call->setCameraDeviceMirrorPreview(calls::KMediaDeviceVideo::initWithNativeHandle(camera), camera == &front);
    const auto video = rec().callsNamed("kmsdk_set_video_media");
    ASSERT_EQ(video.size(), 1u) << camera->device_name;
    ASSERT_EQ(video[0].media->capture.size(), 1u);
    EXPECT_EQ(video[0].media->capture[0].id, camera->device_name);
    EXPECT_EQ(video[0].media->render.size(), 1u) << "the far end's picture stays in its view";
    EXPECT_EQ(rec().count("kmsdk_update_media"), 1u);
    EXPECT_EQ(call->mirrorPreview(), camera == &front);
  }
}

}  // namespace

namespace {

TEST_F(KMediaCallTest, TheSpeakerRouteFollowsTheCall) {
  // The audio session is shared by the process; it is reset here and at the end so that no route
  // leaks between tests.
  ui::AudioSession::shared().resetForTesting();
  auto call = placeCall();
  EXPECT_FALSE(call->isAudioPlayingOnSpeaker());
  call->playAudioOnSpeaker();
  EXPECT_TRUE(call->isAudioPlayingOnSpeaker());
  // With the route unreadable the answer is no, although the speaker is still switched on.
  ui::AudioSession::shared().setRouteReadableForTesting(false);
  EXPECT_FALSE(call->isAudioPlayingOnSpeaker());
  ui::AudioSession::shared().setRouteReadableForTesting(true);
  call->stopPlayingAudioOnSpeaker();
  EXPECT_FALSE(call->isAudioPlayingOnSpeaker());
  ui::AudioSession::shared().resetForTesting();
}

}  // namespace
