/*
 * Feeds SDK event records to the media call controller and checks what comes out: call status,
 * delegate events, notes, errors and the SDK calls made in answer. A test typically places a call,
 * takes its native handle as the session, and pushes states, information kinds or raw event codes
 * at it. The SDK side copies a record into a KMediaReport and leaves the handling to the main
 * loop, so a test that calls rec().report() directly must call drain() before it looks at results
 * handled there. The release reasons of ended calls are followed to the sentence shown, and the
 * record conversion is also tested alone, without a call.
 */
#include "calls/kmedia_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/session_logger.h"

#include "calls/kp_media_call_view_controller.h"
#include "calls_fixture.h"

namespace {

using calls::KMediaCall;
using calls::KMediaController;
using calls_test::CallsFixture;

// Adds nothing to CallsFixture and just gives these tests a suite name of their own. The
// controller, its delegates, the notes and the recording SDK come from the base.
class KMediaReportsTest : public CallsFixture {};

// Walks one session through its states in order. The order matters, because a row starts from the
// status the row before it left: state 4 is expected to leave Ringing from state 3 alone, and
// state 8 to leave OnHold from state 7.
TEST_F(KMediaReportsTest, SessionStatesDriveTheCallAndItsDelegate) {
  auto call = placeCall();
  void* session = call->nativeHandle();
  struct Step {
    // The number the SDK reports, followed by the call's own status expected after it. The two
    // scales differ: states 3 and 4 both read as Ringing, 7 and 8 both as OnHold.
    int state;
    int status;
    std::vector<std::string> delegateEvents;
    std::vector<std::string> notes;
  };
  const Step steps[] = {
      {1, KMediaCall::kStatusConnecting, {"ringing"}, {}},
      {2, KMediaCall::kStatusCalling, {}, {"KMMediaKit Call Will Start Ringing"}},
      {3, KMediaCall::kStatusRinging, {}, {}},
      {4, KMediaCall::kStatusRinging, {}, {}},
      {6, KMediaCall::kStatusConnected, {"connected"}, {"KMMediaKit Call Will Start", "KMMediaKit Call Did Start"}},
      {7, KMediaCall::kStatusOnHold, {}, {}},
      {8, KMediaCall::kStatusOnHold, {}, {}},
  };
  for (const auto& step : steps) {
    // Emptied before each report, so that a row lists just what its own state causes. An empty
    // list in a row therefore means that the state is silent, not that nothing was checked.
    callDelegate->events.clear();
    notes.clear();
    reportState(session, step.state);
    EXPECT_EQ(call->status(), step.status) << step.state;
    EXPECT_EQ(callDelegate->events, step.delegateEvents) << step.state;
    EXPECT_EQ(notes, step.notes) << step.state;
  }
  // The last status is OnHold, yet the call still counts as connected: state 6 set this and a hold
  // does not take it back.
  EXPECT_TRUE(call->connected());
}

// Follows a session to its destruction. State 5 asks for an acknowledgement, state 10 ends the
// call but keeps its session, and state 11 releases everything the controller held for it.
TEST_F(KMediaReportsTest, AConnectAckRequestIsAnsweredAndEndAndStopFinishTheCall) {
  auto call = placeCall();
  // Kept in a local because nativeHandle() becomes null at state 11, while the checks on the
  // destroyed session and the late report still need the old value.
  void* session = call->nativeHandle();
  reportState(session, 5);
  const auto acks = rec().callsNamed("kmsdk_connect_ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].session, session);
  EXPECT_EQ(acks[0].ints, std::vector<int64_t>{1});
  EXPECT_EQ(notes, std::vector<std::string>{"KMMediaKit Call Will Start"});
  // No earlier state was reported on this call, so Unknown shows that state 5 sends its
  // acknowledgement and its note without touching the status.
  EXPECT_EQ(call->status(), KMediaCall::kStatusUnknown);

  // Reason 12 does not reach the delegate as it is: the error carries code 3000, as in the table
  // of ReleaseReasonsBecomeCodesAndTexts.
  kmsdk_call_end_info end{12, {4, "none"}, 0, 1, 5};
  reportState(session, 10, nullptr, &end);
  EXPECT_EQ(call->status(), KMediaCall::kStatusEnded);
  ASSERT_EQ(callDelegate->errors.size(), 1u);
  EXPECT_EQ(callDelegate->errors[0]->code(), 3000);
  // The error comes before the end, so a delegate hears why the call ended before it is told that
  // it has.
  EXPECT_EQ(callDelegate->events, (std::vector<std::string>{"error", "ended"}));

  reportState(session, 11);
  EXPECT_EQ(call->status(), KMediaCall::kStatusFinished);
  EXPECT_EQ(callDelegate->events.back(), "finished");
  // Finishing cuts the call off from both sides: it lets go of its delegate and its session, and
  // the controller drops it from its list. Code that runs after "finished" must not count on
  // either pointer.
  EXPECT_EQ(call->delegate(), nullptr);
  EXPECT_EQ(call->nativeHandle(), nullptr);
  const auto destroyed = rec().callsNamed("kmsdk_destroy_session");
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].session, session);
  EXPECT_TRUE(controller->calls().empty());
  reportState(session, 11);  // the call is gone: nothing more
  // Still one: a second state 11 with the old handle finds no call, so the session is not
  // destroyed twice.
  EXPECT_EQ(rec().count("kmsdk_destroy_session"), 1u);
}

TEST_F(KMediaReportsTest, AConnectedReportWithVideoMediaMakesItAVideoCall) {
  // The direction decides, not the mere presence of a video record: all three passes supply one,
  // but with direction 3 the call is a voice call.
  for (int direction : {4, 2, 3}) {
    auto call = placeCall();
    kmsdk_video_media_info video{};
    video.direction = direction;
    kmsdk_call_status_media media{};
    // Only pointers are linked here. Both records are locals of this pass and have to live until
    // reportState() returns.
    media.media.video = &video;
    reportState(call->nativeHandle(), 6, &media);
    EXPECT_EQ(call->callType(), direction == 3 ? KMediaCall::kTypeVoice : KMediaCall::kTypeVideo) << direction;
  }
}

// The conversion sees the bare reason and no call, so it can word just what needs no callee. Most
// codes repeat the reason; 12, 18 and 19 become 3000, 3002 and 3001. Reasons 1 and 26 give null
// here, though the next test expects sentences for them, made where the callee is known.
TEST_F(KMediaReportsTest, ReleaseReasonsBecomeCodesAndTexts) {
  struct Case {
    int reason;
    long code;
    const char* text;
    // Whether the error's user info also holds a recovery suggestion. The rows that expect one are
    // the two credit reasons, 12 and 18, and the general service failures, 2 and 24.
    bool suggestion;
  };
  const Case cases[] = {
      {17, 17, "The phone number you called is busy. Please try your call again later.", false},
      {2, 2, "We're very sorry. The Korvi! Voice service could not make this call right now.", true},
      {24, 24, "We're very sorry. The Korvi! Voice service could not make this call right now.", true},
      {8, 8, "The call has ended because it reached the maximum time allowed.", false},
      {12, 3000, "You do not have enough Korvi! Phone Call credit to make this call.", true},
      {14, 14, "You cannot call this number using Korvi! Voice.", false},
      {15, 15, "The phone number you called is no longer in service.", false},
      {18, 3002, "You do not have enough Korvi! Phone Call credit to make this call.", true},
      {19, 3001, "To make this call, you need to sign up for Korvi! Callvane.", false},
      {20, 20, "This call ended because you failed to verify your credit card.", false},
  };
  for (const auto& c : cases) {
    auto error = KMediaController::errorForCallReleaseReason(c.reason);
    ASSERT_TRUE(error) << c.reason;
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(error->domain(), calls::kKMediaErrorDomain);
    EXPECT_EQ(error->localizedDescription(), c.text);
    EXPECT_EQ(error->userInfo().contains("NSLocalizedRecoverySuggestion"), c.suggestion) << c.reason;
  }
  // An unanswered call (1) has words only for its callee, below.
  for (int none : {0, 1, 3, 10, 11, 21, 25, 26, -1}) EXPECT_EQ(KMediaController::errorForCallReleaseReason(none), nullptr);
}

// The end of a call this side placed, by the answer it met (and the reason
// the SDK makes of it), in the words its alert shows: a person is named by
// her contact's name, a number is spoken of as a number, and only a busy
// answer says busy.
TEST_F(KMediaReportsTest, ACallThatEndsWithoutAHangUpSaysWhy) {
  // The seams are shared by the process, not owned by this test, which is why the last line puts
  // empty ones back. Without that, later tests would look callers up through this lambda.
  calls::KPCallScreenSeams seams;
  seams.callerLook = [](const std::string& id) {
    calls::KPCallerLook look;
    // Matches the bare ID alone. The callee below is "bob/2", so finding "Bob Lee" in the alert
    // also proves that the resource was cut off before the look-up.
    if (id == "bob") look.name = "Bob Lee";
    return look;
  };
  calls::installTabletCallScreenSeams(seams);
  // One reason with two wordings, since the same answer reads differently for a person and for a
  // number. Reason 6 has a sentence for a buddy and none for a number; reason 26 has one for both.
  struct Case {
    const char* end;
    int reason;
    const char* buddy;   // null: no alert
    const char* number;  // null: no alert
  };
  const Case cases[] = {
      {"rang unanswered, cancelled at the time-out", 1, "Bob Lee did not answer.",
       "The phone number you called did not answer."},
      {"timed out (408)", 1, "Bob Lee did not answer.", "The phone number you called did not answer."},
      {"declined (603)", 5, "Bob Lee declined the call.", "The phone number you called declined the call."},
      {"busy (486, 600)", 17, "Bob Lee is busy. Please try your call again later.",
       "The phone number you called is busy. Please try your call again later."},
      {"not signed in (404, 410, 480)", 6, "Bob Lee is not signed in and cannot take calls right now.", nullptr},
      {"a number unreachable for now (480)", 26, "Bob Lee is not signed in and cannot take calls right now.",
       "The phone number you called cannot be reached right now."},
      {"a number not callable (404)", 16, "You cannot call this number using Korvi! Voice.",
       "You cannot call this number using Korvi! Voice."},
      {"a number out of service (410)", 15, "The phone number you called is no longer in service.",
       "The phone number you called is no longer in service."},
      {"no network", 7, "The call could not be made.", "The call could not be made."},
      {"cancelled by this side (487)", 4, nullptr, nullptr},
      {"hung up here", 3, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    for (const bool toNumber : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.end << (toNumber ? ", to a number" : ", to bob"));
      // The call type chooses the wording: kTypePhone selects the sentence about a number,
      // kTypeVideo the one that names the person.
      auto call = placeCall(toNumber ? KMediaCall::kTypePhone : KMediaCall::kTypeVideo);
      ASSERT_TRUE(call);
      const char* callee = toNumber ? "+15550100" : "bob/2";  // the SDK's text may carry a sign-in's resource
      call->setRemoteCallerID(calls::KMediaIdentity::identityWithIdentifier(std::string(callee)));
      void* session = call->nativeHandle();
      // The end record's own text is left empty, so the sentence can come from nowhere but the
      // reason, the call type and the callee.
      kmsdk_call_end_info end{c.reason, {0, ""}, 0, 0, 0};
      reportState(session, 10, nullptr, &end);
      EXPECT_EQ(call->status(), KMediaCall::kStatusEnded);
      const char* text = toNumber ? c.number : c.buddy;
      if (!text) {
        EXPECT_TRUE(callDelegate->errors.empty());
      } else {
        // Exactly one error per pass, although the loop places many calls: this relies on
        // placeCall() starting out with a delegate that has recorded none.
        ASSERT_EQ(callDelegate->errors.size(), 1u);
        EXPECT_EQ(callDelegate->errors[0]->localizedDescription(), text);
        EXPECT_EQ(callDelegate->errors[0]->domain(), calls::kKMediaErrorDomain);
      }
      // Finishes the call so that it leaves the controller before the next pass places another
      // one.
      reportState(session, 11);
    }
  }
  calls::installTabletCallScreenSeams({});
}

// The reason alone does not settle the sentence; whether the call had connected and who placed it
// count too. Reason 23 shows this: after a connection it reads as a lost connection, in either
// direction, and without one it falls back to the service's general sentence. Reason 5 is worded
// for an unconnected outgoing call and silent once connected.
TEST_F(KMediaReportsTest, OnlyAnUnansweredAttemptOfThisSideIsTold) {
  struct Case {
    int reason;
    bool connected;
    bool incoming;
    const char* text;  // null: no error
  };
  const Case cases[] = {
      {5, false, false, "bob declined the call."},  // no contact: her messenger ID
      {5, true, false, nullptr},   // a connected call ends as it does
      {6, false, true, nullptr},   // an incoming one is not this side's attempt
      {1, false, true, nullptr},
      // A connected call cut off: its connection lost, or its peer silent.
      {23, true, false, "The call ended because the connection was lost."},
      {25, true, false, "The call ended because the other side stopped answering."},
      {23, true, true, "The call ended because the connection was lost."},
      // A call that never connected keeps the service's own sentence.
      {23, false, false, "We're very sorry. The Korvi! Voice service could not make this call right now."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "reason " << c.reason << (c.connected ? " connected" : "")
                                    << (c.incoming ? " incoming" : ""));
    auto call = placeCall();
    // Turns the placed call into an incoming one before any state arrives, since the direction is
    // looked at when the call ends.
    call->setIncoming(c.incoming);
    void* session = call->nativeHandle();
    // State 6 has to come before state 10. It is what marks the call as connected, and so
    // separates a call cut off from an attempt that failed.
    if (c.connected) reportState(session, 6);
    kmsdk_call_end_info end{c.reason, {0, ""}, 0, 0, 0};
    reportState(session, 10, nullptr, &end);
    if (!c.text) {
      EXPECT_TRUE(callDelegate->errors.empty());
    } else {
      ASSERT_EQ(callDelegate->errors.size(), 1u);
      EXPECT_EQ(callDelegate->errors[0]->localizedDescription(), c.text);
    }
    reportState(session, 11);
  }
  // The SDK's caller text names the sign-in's resource; the sentence does
  // not. A call with no callee at all speaks of the person called.
  auto call = KMediaCall::init();
  call->setRemoteCallerID(calls::KMediaIdentity::identityWithIdentifier(std::string("bob/2")));
  EXPECT_EQ(KMediaController::calleeNameOfCall(*call), "bob");
  EXPECT_EQ(KMediaController::calleeNameOfCall(*KMediaCall::init()), "The person you called");
}

// One call takes all the kinds in turn, so later checks build on earlier ones. Kinds 1 and 2
// switch the remote hold, 37 and 38 the mute; the rest of the kinds have no opposite here.
TEST_F(KMediaReportsTest, InformationKindsUpdateTheCall) {
  auto call = placeCall();
  void* session = call->nativeHandle();
  reportInfo(session, 1);
  EXPECT_TRUE(call->remoteHold());
  reportInfo(session, 2);
  EXPECT_FALSE(call->remoteHold());
  reportInfo(session, 37);
  EXPECT_TRUE(call->isMuted());
  reportInfo(session, 38);
  EXPECT_FALSE(call->isMuted());
  reportInfo(session, 49);
  EXPECT_TRUE(call->videoConnected());
  reportInfo(session, 55, 240, 320);  // height, then width
  // The pair is width first, the reverse of the report: arguments 240 and 320 become {320, 240}.
  EXPECT_EQ(call->remoteVideoSize(), (std::pair<float, float>{320.0f, 240.0f}));
  // Kind 48 carries two numbers as well. They must not be taken for a picture size, so the size
  // from kind 55 has to survive.
  reportInfo(session, 48, 15, 256000);
  EXPECT_EQ(call->remoteVideoSize(), (std::pair<float, float>{320.0f, 240.0f}));
  // Kind 3 moves the status itself to OnHold, unlike kind 1, which is checked through the
  // remoteHold() flag.
  reportInfo(session, 3);
  EXPECT_EQ(call->status(), KMediaCall::kStatusOnHold);
  // Each of these kinds adds one error whose code is the kind itself. They arrive in the order
  // sent, which the indexes below depend on.
  for (int kind : {24, 25, 36}) reportInfo(session, kind);
  ASSERT_EQ(callDelegate->errors.size(), 3u);
  EXPECT_EQ(callDelegate->errors[0]->code(), 24);
  EXPECT_EQ(callDelegate->errors[0]->localizedDescription(), "Audio Connection Error");
  EXPECT_EQ(callDelegate->errors[0]->userInfo().get("NSLocalizedFailureReason").toString(),
            "Your network connection seems unstable.");
  EXPECT_EQ(callDelegate->errors[1]->code(), 25);
  EXPECT_EQ(callDelegate->errors[2]->code(), 36);
  EXPECT_EQ(callDelegate->errors[2]->localizedDescription(), "Hold Failed");
  for (int kind : {4, 44, 50, 99, -3}) reportInfo(session, kind);  // log only
  // Still the three from before: neither the kinds that are just logged nor the numbers out of
  // range, such as -3, reach the delegate.
  EXPECT_EQ(callDelegate->errors.size(), 3u);
}

// A call whose sound did not start (the SDK's "audio error", sent each time
// it fails to start the call's sound) goes on silent: its screen is told
// once per call, and the next call is told again.
TEST_F(KMediaReportsTest, ACallWhoseSoundDidNotStartSaysSoOnce) {
  // The second pass is the point of the loop. If the "already told" mark were kept for the
  // controller instead of the call, the second call would report no error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto call = placeCall();
    void* session = call->nativeHandle();
    reportState(session, 6);
    reportInfo(session, 7);
    reportInfo(session, 7);
    ASSERT_EQ(callDelegate->errors.size(), 1u);
    // A reference into the delegate's list, good until that list changes. The reports that end the
    // call come after its last use.
    const fnd::ErrorPtr& error = callDelegate->errors[0];
    EXPECT_EQ(error->domain(), calls::kKMediaErrorDomain);
    EXPECT_EQ(error->code(), 7);
    EXPECT_EQ(error->localizedDescription(), "The sound of this call could not be started.");
    EXPECT_EQ(error->userInfo().get("NSLocalizedFailureReason").toString(),
              "Your microphone or speaker could not be opened.");
    EXPECT_EQ(call->status(), KMediaCall::kStatusConnected) << "the call goes on";
    // State 10 comes without an end record this time, which the controller has to accept; state 11
    // then clears the way for the next call.
    reportState(session, 10);
    reportState(session, 11);
  }
}

// In an audio record the first number says what the second one measures: 1 the microphone, 2 the
// speaker. The third record, {3, 50}, must leave both levels as they are, which is why it is sent
// before they are checked.
TEST_F(KMediaReportsTest, LevelsAndBillingReachTheirCall) {
  auto call = placeCall(KMediaCall::kTypePhone);
  void* session = call->nativeHandle();
  kmsdk_event_audio_data mic{1, 7};
  report(session, 4, &mic);
  kmsdk_event_audio_data speaker{2, 9};
  report(session, 4, &speaker);
  kmsdk_event_audio_data volume{3, 50};
  report(session, 4, &volume);
  EXPECT_EQ(call->microphoneLevel(), 7.0f);
  EXPECT_EQ(call->speakerLevel(), 9.0f);
  // The values change unit on the way in: 150 becomes a maximum duration of 9000, sixty times as
  // much, and 21 becomes a rate of 0.021, a thousandth.
  kmsdk_event_pstn_billing_data billing{150, 1, 0, 21};
  report(session, 12, &billing);
  EXPECT_FLOAT_EQ(call->chargedRate(), 0.021f);
  EXPECT_EQ(call->maximumDuration(), 9000.0);
  report(nullptr, 4, &mic);  // no session: no call
  EXPECT_EQ(call->microphoneLevel(), 7.0f);
}

// First number 4 marks a received digit. It comes through the same event as the levels, so a digit
// taken for a level would show up as a microphone or speaker value other than 0.
TEST_F(KMediaReportsTest, DigitsThePeerSendsAreLoggedAndChangeNoLevel) {
  auto call = placeCall(KMediaCall::kTypePhone);
  for (int32_t digit : {1, 2, 11}) {
    kmsdk_event_audio_data received{4, digit};
    report(call->nativeHandle(), 4, &received);
  }
  EXPECT_EQ(call->microphoneLevel(), 0.0f);
  EXPECT_EQ(call->speakerLevel(), 0.0f);
  // The log is read back from its file, so the lines have to be written out by the time the
  // reports have been handled. The digit is logged as a number: 11 stays "11" and is not turned
  // into a key.
  std::ifstream in(base::KMSessionLogger::sharedLogger()->sessionLogFileName());
  std::stringstream text;
  text << in.rdbuf();
  for (const char* line : {"DTMF digit received 1", "DTMF digit received 2", "DTMF digit received 11"})
    EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

TEST_F(KMediaReportsTest, CodesTheLayerIgnoresReachNothing) {
  auto call = placeCall();
  // Work an earlier test left on the process's main loop is not this test's.
  const size_t before = fnd::RunLoop::main().pendingWork();
  // A real record filled with ones, so that a code is dropped for being ignored and not for lack
  // of data.
  int32_t record[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (int code : {10, 13, 14, 15, 16, 17, 19, 20, 21, 23, 24, 99, -1, 0}) {
    // Goes to the recorder directly, because the test needs to see whether a report was queued
    // before anything empties the main loop.
    rec().report(call->nativeHandle(), code, record);
    EXPECT_EQ(fnd::RunLoop::main().pendingWork(), before) << code;
  }
  // The lock was given back each time: a later report still arrives.
  reportState(call->nativeHandle(), 1);
  EXPECT_EQ(call->status(), KMediaCall::kStatusConnecting);
  // Counted afresh, as handling the state report may have changed the amount of waiting work since
  // the first count.
  const size_t afterState = fnd::RunLoop::main().pendingWork();
  // Event 5 is one the layer does handle, so here it is the null record alone that keeps anything
  // from being queued.
  rec().report(call->nativeHandle(), 5, nullptr);  // no record
  EXPECT_EQ(fnd::RunLoop::main().pendingWork(), afterState);
}

// State 9 is answered inside the callback, while the SDK's media records are still there to be
// passed back. It never becomes work for the main loop, which the unchanged count of pending work
// shows.
TEST_F(KMediaReportsTest, APeerMediaUpdateIsAcceptedOnTheSdkThread) {
  auto call = placeCall();
  std::thread::id acceptedOn;
  // The hook notes which thread makes the call. The test reads the value right after report()
  // returns and so depends on the callback being over by then.
  rec().onCall("kmsdk_accept_update", [&](const kmsdk_recorder::Call&) { acceptedOn = std::this_thread::get_id(); });
  kmsdk_audio_media_info audio{};
  kmsdk_call_status_media media{};
  media.media.audio = &audio;
  media.media.custom_count = 1;
  kmsdk_event_call_status_data data{9, &media, nullptr};
  const size_t before = fnd::RunLoop::main().pendingWork();
  rec().report(call->nativeHandle(), 5, &data);
  EXPECT_EQ(fnd::RunLoop::main().pendingWork(), before);  // nothing for the main thread
  const auto accepted = rec().callsNamed("kmsdk_accept_update");
  // Needed for the thread check below as well: an acceptedOn that was never set would also differ
  // from this thread's ID, so the recorded call is what proves the hook had something to note.
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].handle, service());
  EXPECT_EQ(accepted[0].session, call->nativeHandle());
  EXPECT_TRUE(accepted[0].hasAudio);
  EXPECT_EQ(accepted[0].customCount, 1);
  EXPECT_NE(acceptedOn, std::this_thread::get_id());
  // Accepting the update is all that happens; a fresh call keeps its Unknown status.
  EXPECT_EQ(call->status(), KMediaCall::kStatusUnknown);
}

TEST_F(KMediaReportsTest, AnIncomingCallKeepsItsCallerAfterTheRecordIsGone) {
  // The login itself makes SDK calls. They are cleared next, so that the exact list of names at
  // the end holds just the answer to the incoming call.
  login();
  rec().clearCalls();
  // Stands in for a session: nothing but its address is used, as a handle to compare.
  int sessionObject = 0;
  std::string caller = "bob@example";
  kmsdk_event_incoming_call_data data{};
  data.session = &sessionObject;
  data.texts[0] = {static_cast<uint32_t>(caller.size()), caller.data()};
  data.call_kind = 1;
  // The report's own session is null, since no call exists yet. The new session travels inside the
  // record.
  rec().report(nullptr, 7, &data);
  // The SDK reuses its storage once the callback returned.
  std::memset(caller.data(), 'X', caller.size());
  // Spoils the pointers, counts and session too, before drain() lets the main loop run. Anything
  // not copied during the callback would now come out as garbage.
  std::memset(static_cast<void*>(&data), 0xFF, sizeof data);
  drain();
  ASSERT_EQ(delegate->received.size(), 1u);
  auto call = delegate->received[0];
  EXPECT_EQ(call->remoteCallerID()->stringIdentifier(), "bob@example");
  EXPECT_EQ(call->status(), KMediaCall::kStatusCalling);
  EXPECT_TRUE(call->isIncoming());
  EXPECT_EQ(call->callType(), KMediaCall::kTypeVoice);
  EXPECT_EQ(call->nativeHandle(), &sessionObject);
  EXPECT_EQ(controller->calls(), std::vector<calls::KMediaCallPtr>{call});
  EXPECT_EQ(notes, std::vector<std::string>{"KMMediaKit Call Will Start Ringing"});
  // The order is part of the check: the media are set and updated before the call is acknowledged.
  EXPECT_EQ(rec().names(), (std::vector<std::string>{"kmsdk_set_audio_media", "kmsdk_update_media",
                                                     "kmsdk_incoming_ack"}));
  EXPECT_EQ(rec().calls().back().session, &sessionObject);
}

// Kind 2 makes a phone call even when video is offered, while kind 1 is video or voice depending
// on the offer. The audio media are set for all but the video call. They are set for the refused
// call as well, so a refusal shows in the missing acknowledgement alone.
TEST_F(KMediaReportsTest, IncomingCallTypesMediaAndAcknowledgement) {
  struct Case {
    int kind;
    bool video;
    bool accept;
    int type;
    bool audioMedia;
  };
  const Case cases[] = {
      {2, true, true, KMediaCall::kTypePhone, true},
      {1, true, true, KMediaCall::kTypeVideo, false},
      {1, false, false, KMediaCall::kTypeVoice, true},
  };
  login();
  // Three separate addresses, so that each pass is a new session and not a repeat of the last one.
  int sessions[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    const auto& c = cases[i];
    rec().clearCalls();
    // Set before the report, because the delegate is asked while the report is being handled.
    delegate->acceptCalls = c.accept;
    kmsdk_video_media_info video{};
    kmsdk_event_incoming_call_data data{};
    data.session = &sessions[i];
    data.texts[0] = {3, "bob"};
    data.call_kind = c.kind;
    if (c.video) data.offered.video = &video;
    report(nullptr, 7, &data);
    ASSERT_EQ(delegate->received.size(), i + 1);
    EXPECT_EQ(delegate->received.back()->callType(), c.type);
    EXPECT_EQ(rec().count("kmsdk_set_audio_media"), c.audioMedia ? 1u : 0u) << i;
    EXPECT_EQ(rec().count("kmsdk_incoming_ack"), c.accept ? 1u : 0u) << i;
  }
}

TEST_F(KMediaReportsTest, AnIncomingCallWithoutDelegateIsIgnored) {
  login();
  // Taken away after the login, so the service is running and the missing delegate is the one
  // reason to ignore the call. No call is listed and the SDK is told nothing, not even an
  // acknowledgement.
  controller->setDelegate(nullptr);
  rec().clearCalls();
  int sessionObject = 0;
  kmsdk_event_incoming_call_data data{};
  data.session = &sessionObject;
  report(nullptr, 7, &data);
  EXPECT_TRUE(controller->calls().empty());
  EXPECT_TRUE(rec().calls().empty());
}

// Two controllers, each with a service of its own, and one report tried against both. A session
// known to this controller is not enough; the service in the report must match too.
TEST_F(KMediaReportsTest, ReportsOfAnotherServiceAreNotHandled) {
  auto call = placeCall();
  auto other = KMediaController::create();
  // The credentials are what give the controller its service: the handle is checked right after,
  // since a null or shared one would make the rest of the test meaningless.
  other->setLoginCredentials(fnd::Dict{{"username", "bob"}, {"password", "pw"}});
  ASSERT_NE(other->nativeHandle(), nullptr);
  ASSERT_NE(other->nativeHandle(), service());
  kmsdk_event_call_status_data data{1, nullptr, nullptr};
  calls::KMediaReport r;
  // The conversion is given the session, the code and the record but no service, so the test fills
  // that field in by hand before handing the report over.
  ASSERT_TRUE(calls::kmediaReportFromRecord(call->nativeHandle(), 5, &data, r));
  // Reaching this controller, a report of the other service is dropped.
  r.service = other->nativeHandle();
  controller->handleReport(r);
  EXPECT_EQ(call->status(), KMediaCall::kStatusUnknown);
  // The callback routes it to the other service's controller, not here.
  calls::KMediaControllerEventCallback(call->nativeHandle(), 5, &data, other->nativeHandle());
  drain();
  EXPECT_EQ(call->status(), KMediaCall::kStatusUnknown);
  // The same report of its own service is handled.
  r.service = controller->nativeHandle();
  controller->handleReport(r);
  // The counterpart of the checks above: nothing but the service changed in the report, so that
  // was what held it back.
  EXPECT_NE(call->status(), KMediaCall::kStatusUnknown);
  // Released before the last drain(), so that work still queued for it runs here and is not left
  // on the main loop for a later test.
  other.reset();
  drain();
}

TEST(KMediaReportRecord, CopiesTextsBoundedByTheirCounts) {
  // Has no terminating zero, so the count of 4 is the only bound on the text. The last byte is not
  // valid UTF-8 by itself; read as Latin-1 it is U+00E9, which UTF-8 writes as C3 A9.
  const char bytes[] = {'a', 'b', 'c', '\xE9'};
  kmsdk_event_text_data challenge{{4, bytes}};
  calls::KMediaReport report;
  ASSERT_TRUE(calls::kmediaReportFromRecord(nullptr, 2, &challenge, report));
  EXPECT_EQ(report.text, "abc\xC3\xA9");  // Latin-1
  kmsdk_event_text_data stats{{4, bytes}};
  ASSERT_TRUE(calls::kmediaReportFromRecord(nullptr, 8, &stats, report));
  EXPECT_EQ(report.text, "abc\xC3\xA9");  // not UTF-8: kept readable
  // A count without storage: the null pointer wins over the 100 and the text is empty.
  kmsdk_event_text_data empty{{100, nullptr}};
  ASSERT_TRUE(calls::kmediaReportFromRecord(nullptr, 11, &empty, report));
  EXPECT_EQ(report.text, "");
  kmsdk_call_end_info end{19, {3, "abc"}, 1, 2, 5};
  kmsdk_event_call_status_data status{10, nullptr, &end};
  ASSERT_TRUE(calls::kmediaReportFromRecord(nullptr, 5, &status, report));
  // The reason is copied as it came, 19. Turning it into code 3001 is left to
  // errorForCallReleaseReason().
  EXPECT_EQ(report.reason, 19);
  EXPECT_EQ(report.text, "");  // the reason text is not read
  EXPECT_FALSE(calls::kmediaReportFromRecord(nullptr, 4, nullptr, report));
}

}  // namespace
