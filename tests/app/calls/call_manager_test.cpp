/*
 * Drives the call manager against a recording SDK: a test connects, places or receives calls,
 * feeds SDK events in through report, and then looks at the recorded SDK calls, screen steps,
 * errors and notifications. connect has to come first, since without a service nothing is placed.
 * Reports starting with 5 carry the progress of the session passed along, up to 11, which finishes
 * the call. An active call blocks further ones, so tests finish it before the next. Recorded SDK
 * calls add up during a test, which is why the loops compare differences.
 */
#include <gtest/gtest.h>

#include "call_manager_fixture.h"
#include "calls/call_preconditions.h"
#include "calls/call_settings.h"
#include "fnd/notification.h"
#include "fnd/reachability.h"
#include "fnd/user_defaults.h"
#include "ui/application.h"
#include "ui/device.h"

namespace callmgrtest {
namespace {

using calls::KMediaCall;
using Strings = std::vector<std::string>;

TEST_F(CallManagerTest, TheMessengersConnectionLogsInAndTheChallengeGetsCookiesAndTheCrumbHash) {
  connect();
  // No login is asked for here: the messenger's connection alone has to create and start the
  // service.
  ASSERT_EQ(sdk().count("kmsdk_create"), 1u);
  const auto create = sdk().callsNamed("kmsdk_create")[0];
  EXPECT_EQ(create.texts[0], "ann");
  EXPECT_EQ(create.texts[1], "ann/77");
  EXPECT_EQ(sdk().count("kmsdk_start"), 1u);
  EXPECT_EQ(controller_->delegate(), manager_);
  const fnd::Dict credentials = controller_->loginCredentials();
  EXPECT_EQ(*credentials.get("username").asString(), "ann");
  // The user name also fills the password. The cookies are not part of the credentials and go out
  // in the reply to a challenge.
  EXPECT_EQ(*credentials.get("password").asString(), "ann");

  report(2, 0, nullptr, "chal-1");
  ASSERT_EQ(sdk().count("kmsdk_challenge_reply"), 1u);
  // The reply carries the K cookie, the T cookie, the hash of the challenge and both cookies
  // joined into one string. Path and domain stay part of each value.
  const auto reply = sdk().callsNamed("kmsdk_challenge_reply")[0];
  EXPECT_EQ(reply.texts, (Strings{"kval; path=/; domain=.korvi.example", "tval; path=/; domain=.korvi.example",
                                  "hash(chal-1)",
                                  "K=kval; path=/; domain=.korvi.example; T=tval; path=/; domain=.korvi.example"}));
  EXPECT_EQ(reply.ints, (std::vector<int64_t>{2}));
}

TEST_F(CallManagerTest, AChallengeWithoutTheMessengersCookiesIsLeftUnanswered) {
  connect();
  // No cookies at all and a set without T are treated alike: the reply needs both, and an
  // incomplete one is not sent.
  cookies_.reset();
  report(2, 0, nullptr, "chal-1");
  EXPECT_EQ(sdk().count("kmsdk_challenge_reply"), 0u);
  cookies_ = fnd::Dict{{"K", "kval"}};  // T missing
  report(2, 0, nullptr, "chal-2");
  EXPECT_EQ(sdk().count("kmsdk_challenge_reply"), 0u);
  cookies_ = fnd::Dict{{"K", "kval"}, {"T", "tval"}};
  report(2, 0, nullptr, "chal-3");
  // One reply in total: the two earlier challenges are not answered late once the cookies are
  // there.
  ASSERT_EQ(sdk().count("kmsdk_challenge_reply"), 1u);
  EXPECT_EQ(sdk().callsNamed("kmsdk_challenge_reply")[0].texts[2], "hash(chal-3)");
}

TEST_F(CallManagerTest, VoiceAndVideoCallsAreOnlyPlacedWhenEveryPreconditionHolds) {
  connect();
  struct Case {
    const char* what;
    bool network, microphone, activeCall;
    const char* to;
    bool placed;
    // No error has to be -1 because 0 is a real code, the one for a missing microphone.
    long error;  // -1: none
  };
  // A missing microphone is the one refusal here that shows an error. The other refused rows are
  // dropped silently.
  const Case cases[] = {
      {"fine", true, true, false, "bob", true, -1},
      {"no network", false, true, false, "bob", false, -1},
      {"active call", true, true, true, "bob", false, -1},
      {"empty id", true, true, false, "", false, -1},
      {"no microphone", true, false, false, "bob", false, calls::kNoMicrophoneErrorCode},
  };
  for (bool video : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (video ? " (video)" : " (voice)"));
      if (c.activeCall) {
        // The row before left the network off, and the call that is to be active can be placed
        // only with network and microphone present.
        network_ = true;
        setMicrophone(true);
        ASSERT_TRUE(placeVoiceCall());
      }
      network_ = c.network;
      setMicrophone(c.microphone);
      // Cleared and counted after the active call was set up, so that its own session, screen and
      // notification are not taken for the result of the row.
      errors_.clear();
      screen_.clear();
      const size_t sessions = sdk().count("kmsdk_create_session");
      const int started = notifications(calls::kVLMediaControllerDelegateDidStartCallingNotification);
      if (video) {
        manager_->makeVideoCallFor(c.to);
      } else {
        manager_->makeVoiceCallFor(c.to);
      }
      EXPECT_EQ(sdk().count("kmsdk_create_session") - sessions, c.placed ? 1u : 0u);
      EXPECT_EQ(notifications(calls::kVLMediaControllerDelegateDidStartCallingNotification) - started,
                c.placed ? 1 : 0);
      if (c.error < 0) {
        EXPECT_TRUE(errors_.empty());
      } else {
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0]->domain(), "VLMediaControllerDelegateErrorDomain");
        EXPECT_EQ(errors_[0]->code(), c.error);
      }
      if (c.placed) {
        EXPECT_EQ(screen_.back(), "showOutgoingCall");
        const auto session = sdk().callsNamed("kmsdk_create_session").back();
        EXPECT_EQ(session.ints[0], 1);       // a computer call
        EXPECT_EQ(session.texts[0], "ann");  // from the signed-in identity
        EXPECT_EQ(session.texts[2], c.to);
        EXPECT_EQ(manager_->activeCall()->callType(), video ? KMediaCall::kTypeVideo : KMediaCall::kTypeVoice);
      } else {
        // Searches for the one step instead of expecting an empty list, so the check concerns just
        // the outgoing call screen.
        EXPECT_TRUE(std::find(screen_.begin(), screen_.end(), "showOutgoingCall") == screen_.end());
      }
      // Back to no call.
      if (auto call = manager_->activeCall()) manager_->mediaCallFinished(call);
    }
  }
}

// The number is stripped before it is judged, so "+" becomes empty and is dropped without an
// error, like "". The feature switch, in contrast, reports its refusal.
TEST_F(CallManagerTest, PhoneCallsDropTheLeadingPlusAndFollowTheRemoteFeatureSwitch) {
  connect();
  struct Case {
    const char* number;
    uint32_t features;
    const char* called;  // nullptr: nothing placed
    long error;
  };
  // The lowest bit of the features allows phone calls: 1 is enough to place one, while 0xFFFFFFFE
  // has every other bit set and is refused.
  const Case cases[] = {
      {"+14085551212", 0xFFFFFFFFu, "14085551212", -1},
      {"4085551212", 1u, "4085551212", -1},
      {"+", 0xFFFFFFFFu, nullptr, -1},
      {"", 0xFFFFFFFFu, nullptr, -1},
      {"+14085551212", 0xFFFFFFFEu, nullptr, calls::kPstnDisabledErrorCode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    remoteFeatures_ = c.features;
    errors_.clear();
    const size_t sessions = sdk().count("kmsdk_create_session");
    manager_->makePstnCallFor(c.number);
    // ASSERT, because the lines below use the last session and the active call, which exist only
    // if a call was placed.
    ASSERT_EQ(sdk().count("kmsdk_create_session") - sessions, c.called ? 1u : 0u);
    if (c.called) {
      const auto session = sdk().callsNamed("kmsdk_create_session").back();
      EXPECT_EQ(session.ints[0], 2);  // a phone call
      EXPECT_EQ(session.texts[2], c.called);
      EXPECT_EQ(manager_->activeCall()->callType(), KMediaCall::kTypePhone);
      // Left active, this call would make the manager ignore the next row.
      manager_->mediaCallFinished(manager_->activeCall());
    }
    ASSERT_EQ(errors_.size(), c.error < 0 ? 0u : 1u);
    if (c.error >= 0) {
      EXPECT_EQ(errors_[0]->code(), c.error);
    }
  }
}

TEST_F(CallManagerTest, WithoutAServiceNothingIsPlacedAndNothingIsShown) {
  // connect is left out on purpose, so the manager has no service. The request is dropped without
  // a session, a screen or a notification.
  manager_->makeVoiceCallFor("bob");
  EXPECT_EQ(manager_->activeCall(), nullptr);
  EXPECT_TRUE(screen_.empty());
  EXPECT_EQ(notifications(calls::kVLMediaControllerDelegateDidStartCallingNotification), 0);
}

TEST_F(CallManagerTest, IncomingCallsAreDeclinedWhileACallIsActiveOrTheDeviceCannotTakeThem) {
  connect();
  // Video is not supported: declined at once, no screen.
  deviceFeatures_ = 1;
  void* video = incoming("bob", true);
  EXPECT_EQ(sdk().callsNamed("kmsdk_decline_incoming").size(), 1u);
  EXPECT_EQ(sdk().callsNamed("kmsdk_decline_incoming")[0].session, video);
  // A call the device cannot take is declined without being acknowledged first.
  EXPECT_EQ(sdk().count("kmsdk_incoming_ack"), 0u);
  EXPECT_EQ(manager_->activeCall(), nullptr);
  EXPECT_TRUE(screensMade_.empty());

  // A voice call is taken up; a second one while it is active is declined.
  void* first = incoming("bob");
  // The device features are still the 1 set above, which is enough for a voice call.
  ASSERT_NE(manager_->activeCall(), nullptr);
  EXPECT_EQ(sdk().callsNamed("kmsdk_incoming_ack").back().session, first);
  void* second = incoming("carol");
  EXPECT_EQ(sdk().callsNamed("kmsdk_decline_incoming").back().session, second);
  // Still one acknowledgement, the first call's, so the second was declined without one. The first
  // stays the active call.
  EXPECT_EQ(sdk().count("kmsdk_incoming_ack"), 1u);
  EXPECT_EQ(manager_->activeCall()->nativeHandle(), first);
  // The exact list shows that neither declined call touched the screen. A modal screen is
  // dismissed before the incoming call is shown.
  EXPECT_EQ(screen_, (Strings{"dismissModal", "setCall", "showIncomingCallInMode:NO"}));
  EXPECT_EQ(notifications(calls::kVLMediaControllerDelegateDidStartCallingNotification), 1);
}

TEST_F(CallManagerTest, AnIncomingCallInTheBackgroundRingsSilentlyInBackgroundMode) {
  connect();
  background_ = true;
  void* session = incoming("bob");
  const auto ringing = sdk().callsNamed("kmsdk_set_ringing_info");
  ASSERT_EQ(ringing.size(), 1u);
  EXPECT_EQ(ringing[0].session, session);
  EXPECT_EQ(ringing[0].ints[0], 0);  // an empty ringing list
  EXPECT_EQ(screen_.back(), "showIncomingCallInMode:YES");
  // Silent does not mean ignored: the call is acknowledged as it is in the foreground.
  EXPECT_EQ(sdk().count("kmsdk_incoming_ack"), 1u);

  // In the foreground the ring tone stays.
  manager_->mediaCallFinished(manager_->activeCall());
  // The first call was finished just before, as otherwise carol's would be declined.
  background_ = false;
  incoming("carol");
  // The count includes the background call above, so staying at 1 means that this call set no
  // ringing info.
  EXPECT_EQ(sdk().count("kmsdk_set_ringing_info"), 1u);
  EXPECT_EQ(screen_.back(), "showIncomingCallInMode:NO");
}

TEST_F(CallManagerTest, TheTabletGetsAVideoOrVoiceScreenAndALaunchFromTheNotificationContinuesTheCall) {
  connect();
  ui::DeviceProfile tablet = ui::DeviceProfile::tablet();
  ui::Device::current().setProfile(tablet);
  manager_->continueIncomingCall();  // no call: nothing
  EXPECT_TRUE(screen_.empty());
  background_ = true;
  incoming("bob", true);
  // The kind of screen is chosen when the call comes in, from the device profile and from whether
  // the call has video.
  EXPECT_EQ(screensMade_, (Strings{"tablet video"}));
  EXPECT_EQ(screen_.back(), "showIncomingCallInMode:YES");
  background_ = false;
  // Takes up the screen made in the background. The list of screens made, checked below, gains no
  // second entry for bob's call.
  manager_->continueIncomingCall();
  EXPECT_EQ(screen_.back(), "continueIncomingCall");
  manager_->mediaCallFinished(manager_->activeCall());
  incoming("carol");
  EXPECT_EQ(screensMade_, (Strings{"tablet video", "tablet voice"}));
}

TEST_F(CallManagerTest, ACallsProgressDrivesItsScreenAndTheCallLogIsNotRefreshedInTheBackground) {
  connect();
  auto call = placeVoiceCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(screensMade_, (Strings{"phone voice"}));
  void* session = call->nativeHandle();
  // The reports 1 and 2 leave no screen step: the list below goes from showOutgoingCall to
  // startShowingActiveCall, which comes with 6, and ends with the dismiss of 10.
  report(5, 1, session);
  report(5, 2, session);
  report(5, 6, session);
  report(5, 10, session);
  EXPECT_EQ(screen_, (Strings{"setCall", "showOutgoingCall", "startShowingActiveCall", "dismiss"}));
  EXPECT_EQ(notifications(calls::kVLMediaControllerDelegateDidStopCallingNotification), 1);

  background_ = true;
  // Emptied so that only loads asked for from here on count.
  loader_->limits.clear();
  // With 11 the manager lets go of the call and its SDK session is destroyed. In the background
  // this happens without loading the log; the load waits for the return to the foreground.
  report(5, 11, session);
  EXPECT_EQ(manager_->activeCall(), nullptr);
  EXPECT_TRUE(loader_->limits.empty());
  EXPECT_EQ(sdk().callsNamed("kmsdk_destroy_session").back().session, session);
  // Back in the foreground the log is loaded: the call reaches Recents.
  background_ = false;
  fnd::NotificationCenter::defaultCenter().post(ui::kApplicationWillEnterForegroundNotification, nullptr);
  EXPECT_EQ(loader_->limits, (std::vector<int>{20}));
  loader_->limits.clear();

  // Finished in the foreground: the last 20 records are asked for.
  call = placeVoiceCall();
  report(5, 11, call->nativeHandle());
  EXPECT_EQ(loader_->limits, (std::vector<int>{20}));
  // A new call gets a new screen.
  EXPECT_EQ(screensMade_.size(), 2u);
}

TEST_F(CallManagerTest, AVideoCallPlaysOnTheSpeakerWhileConnectedAndAnErrorUndoesIt) {
  connect();
  manager_->makeVideoCallFor("bob");
  auto call = manager_->activeCall();
  ASSERT_TRUE(call);
  // Placing the video call is not enough: the speaker is switched on when the call connects.
  EXPECT_FALSE(call->isAudioPlayingOnSpeaker());
  report(5, 6, call->nativeHandle());
  EXPECT_TRUE(call->isAudioPlayingOnSpeaker());
  call->handleError(fnd::Error::make("x", 1, "lost"));
  EXPECT_FALSE(call->isAudioPlayingOnSpeaker());
  // Connected is reported again so that the end of the call is tested on a connected call, not on
  // one the error has already undone.
  report(5, 6, call->nativeHandle());
  report(5, 10, call->nativeHandle());
  EXPECT_FALSE(call->isAudioPlayingOnSpeaker());

  // A voice call stays on the receiver.
  report(5, 11, call->nativeHandle());
  call = placeVoiceCall();
  report(5, 6, call->nativeHandle());
  EXPECT_FALSE(call->isAudioPlayingOnSpeaker());
}

TEST_F(CallManagerTest, ACallsErrorIsShownAndTheLocalPreviewSizeReachesTheScreen) {
  connect();
  auto call = placeVoiceCall();
  // Goes through the controller's delegate, which is the manager, so this covers the way the size
  // takes from the controller to the screen.
  controller_->delegate()->mediaControllerStartingLocalVideoWithDimensions(*controller_, 176, 144);
  EXPECT_EQ(screen_.back(), "didStartLocalVideoWithSize:176x144");
  EXPECT_EQ(manager_->localVideoSize(), (std::pair<float, float>{176, 144}));
  report(5, 10, call->nativeHandle());  // no reason: no error
  EXPECT_TRUE(errors_.empty());
  const auto error = fnd::Error::make("x", 5, "broken");
  call->handleError(error);
  ASSERT_EQ(errors_.size(), 1u);
  // The error is handed on as it came and is not replaced by one from the manager's own domain.
  EXPECT_EQ(errors_[0], error);
}

TEST_F(CallManagerTest, AnAuthenticationFailureRefreshesTheCookiesOnTheMainLoop) {
  connect();
  report(3, 2);  // the SDK's error 3003
  // The refresh is not done inside the report. It is queued and runs with the main loop, hence 0
  // here and 1 after runMain.
  EXPECT_EQ(cookieRefreshes_, 0);
  runMain();
  EXPECT_EQ(cookieRefreshes_, 1);
  report(3, 1);  // a plain refusal: nothing to refresh
  runMain();
  EXPECT_EQ(cookieRefreshes_, 1);
}

TEST_F(CallManagerTest, ANetworkChangeToTheSameStatusChangesNoSetting) {
  auto& defaults = fnd::UserDefaults::standard();
  auto monitor = fnd::Reachability::withHostName("127.0.0.1");
  auto post = [&] {
    fnd::NotificationCenter::defaultCenter().post(fnd::kReachabilityChangedNotification, monitor.get(), {}, monitor);
  };
  // Forcing the status makes the result independent of the real network. The first change to
  // cellular writes "cell".
  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWWAN);
  post();
  EXPECT_EQ(defaults.string(calls::kRmcVideoBandwidthKey), "cell");
  EXPECT_EQ(manager_->networkReachability(), monitor);
  // A marker: "mine" survives the next post only if a repeated status writes nothing.
  defaults.set(calls::kRmcVideoBandwidthKey, "mine");
  post();
  EXPECT_EQ(defaults.string(calls::kRmcVideoBandwidthKey), "mine");
  // Going from cellular to WiFi is a change, so the settings are written again and the marker is
  // replaced by "low".
  fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
  post();
  EXPECT_EQ(defaults.string(calls::kRmcVideoResolutionKey), "QCIF");
  EXPECT_EQ(defaults.string(calls::kRmcVideoBandwidthKey), "low");
  // The status is forced through a static call and so outlasts the monitor. Clearing it keeps it
  // from reaching later tests.
  fnd::Reachability::forceStatus(std::nullopt);
}

}  // namespace
}  // namespace callmgrtest
