// How an incoming call ends and what it still answers: the catch-alls of
// hangup, play_disconnect and final, events queued behind a transition, an
// entry action that throws, and the requests that must never leave their
// caller waiting on a finished call.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "incoming_rig.h"
#include "log_capture.h"

namespace {

using inrig::IncomingRig;
using inrig::kInfo;
using inrig::kState;
namespace ev = kmsdk::fsm::event;

// A call answered and waiting for the caller's acknowledgement (accepting).
void accepting(IncomingRig& rig) {
  rig.start();
  rig.offer_audio();
  rig.post(ev::api::incoming_ack());
  rig.post(ev::api::accept_incoming());
  ASSERT_TRUE(rig.wait_streams(1));
  rig.lines_ready();
  ASSERT_TRUE(rig.wait_call("accept_incoming_session"));
}

TEST(IncomingEnding, HangupTakesSignallingReportsSilentlyAndLogsTheRest) {
  kcltest::LogCapture log;
  IncomingRig rig;
  accepting(rig);
  rig.post(ev::api::hangup());  // a local release, sent once the caller acknowledges
  rig.post(ev::sts::update_ok());
  ev::api::ringer_cmd cmd;
  rig.post(cmd);
  ASSERT_TRUE(rig.sync());
  EXPECT_EQ(log.count("unexpected event id=[st_session::update_ok]"), 0);
  EXPECT_EQ(log.count("unexpected event id=[api::ringer_cmd]"), 1);
  EXPECT_TRUE(log.contains("[event::api::hangup] -> [state::hangup]"));
  rig.post(ev::sts::released());
  ASSERT_TRUE(rig.wait_state(11));
  EXPECT_EQ(rig.values(kState), (std::vector<int>{3, 10, 11})) << "hangup ends through play_disconnect";
}

TEST(IncomingEnding, PlayDisconnectIgnoresWhatIsQueuedBehindTheRelease) {
  kcltest::LogCapture log;
  IncomingRig rig;
  accepting(rig);
  {
    IncomingRig::Blocker hold(rig);
    rig.post(ev::sts::released());
    rig.post(ev::api::hangup());  // lands in play_disconnect, ahead of its done
  }
  ASSERT_TRUE(rig.wait_state(11));
  EXPECT_EQ(log.count("ignored event id=[api::hangup]"), 1);
  EXPECT_EQ(rig.signalling.count("terminate_session"), 0) << "no local release once released";
  EXPECT_EQ(rig.state_report(10).end_kind, 4);
}

TEST(IncomingEnding, AHangupQueuedBeforeTheAnswersGoNextDeclines) {
  kcltest::LogCapture log;
  IncomingRig rig;
  rig.start();
  rig.offer_audio();
  rig.post(ev::api::incoming_ack());
  ASSERT_TRUE(rig.wait_state(3));
  {
    IncomingRig::Blocker hold(rig);
    rig.post(ev::api::accept_incoming());
    rig.post(ev::api::hangup());
  }
  ASSERT_TRUE(rig.wait_call("reject_incoming_session"));
  EXPECT_EQ(rig.signalling.last("reject_incoming_session").status, 603);
  ASSERT_TRUE(rig.sync());
  EXPECT_TRUE(log.contains("unexpected event: 2")) << "the go_next behind the hang-up finds decline";
  rig.post(ev::api::hangup());
  ASSERT_TRUE(rig.sync());
  EXPECT_TRUE(log.contains("unexpected event: 1025")) << "a hang-up in decline";
  EXPECT_EQ(rig.signalling.count("reject_incoming_session"), 1);
}

// Answered, the call waits for its lines before it answers the invitation:
// a hang-up then declines the invitation (the signalling session, still
// presenting it, would take no release) and the call ends.
TEST(IncomingEnding, AHangupWhileTheAnswerWaitsForTheLinesDeclines) {
  IncomingRig rig;
  rig.start();
  rig.offer_audio();
  rig.post(ev::api::incoming_ack());
  rig.post(ev::api::accept_incoming());
  ASSERT_TRUE(rig.wait_streams(1));
  rig.post(ev::api::hangup());
  ASSERT_TRUE(rig.wait_call("reject_incoming_session"));
  EXPECT_EQ(rig.signalling.last("reject_incoming_session").status, 603);
  ASSERT_TRUE(rig.sync());
  EXPECT_EQ(rig.signalling.count("accept_incoming_session"), 0);
  EXPECT_EQ(rig.signalling.count("terminate_session"), 0);
  rig.post(ev::sts::released());
  ASSERT_TRUE(rig.wait_state(11));
}

TEST(IncomingEnding, FinalLogsASecondStopAndAnswersTheLateRequests) {
  kcltest::LogCapture log;
  IncomingRig rig;
  rig.start();
  rig.post(ev::api::stop());
  ASSERT_TRUE(rig.wait_state(11));
  rig.post(ev::api::stop());
  rig.post(ev::api::keep_snapshot());
  rig.post(ev::api::hold());
  // A registration and a statistics query reach final and still return.
  auto* late = kcl::sf::register_callback(rig.service->handle(), [](int, void*, void*) {}, nullptr);
  EXPECT_EQ(late, nullptr);
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  size_t length = 99;
  ev::api::get_call_stats q;
  q.stat_id = 53;
  q.buffer = buffer;
  q.size = sizeof buffer;
  q.length = &length;
  auto done = q.completion;
  rig.post(q);
  ASSERT_TRUE(rig.service->await(*done));
  EXPECT_TRUE(done->completed());
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_GE(log.count("on_event: api::stop"), 1);
  EXPECT_EQ(log.count("unexpected event id=[api::hold]"), 1);
  EXPECT_EQ(log.count("unexpected event id=[api::keep_snapshot]"), 0);
  EXPECT_EQ(rig.values(kState), (std::vector<int>{11})) << "a stop has no end report, and final is never left";
}

TEST(IncomingEnding, AStatisticsQueryWithoutRoomGetsOnlyTheLength) {
  IncomingRig rig;
  rig.start();
  ASSERT_TRUE(rig.sync());
  char canary = 'x';
  size_t length = 0;
  ev::api::get_call_stats q;
  q.stat_id = 53;
  q.buffer = &canary;
  q.size = 0;
  q.length = &length;
  auto done = q.completion;
  rig.post(q);
  ASSERT_TRUE(rig.service->await(*done));
  EXPECT_EQ(canary, 'x') << "nothing is written into a buffer of size 0";
}

// A report callback that fails the report of one state.
template <int State>
void fail_state_report(int code, void* data, void*) {
  if (code == kmsdk::cb_session_state && static_cast<ev::notify_session_state*>(data)->state == State)
    throw std::runtime_error("the report could not be delivered");
}

TEST(IncomingEnding, AnEntryActionThatThrowsEndsTheCallAsAFailedAction) {
  kcltest::LogCapture log;
  IncomingRig rig;
  rig.start();
  kcl::sf::register_callback(rig.service->handle(), &fail_state_report<3>, nullptr);
  rig.post(ev::api::set_ringing_info({kmsdk::ringing_info{{0, "", nullptr, "speaker"}, "c.wav", 0}}));
  rig.post(ev::api::incoming_ack());  // alerting's entry fails after the ringing started
  ASSERT_TRUE(rig.wait_state(11));
  EXPECT_TRUE(log.contains("transition failed"));
  const auto ended = rig.state_report(10);
  EXPECT_EQ(ended.end_kind, 5);
  EXPECT_EQ(ended.duration, 0);
  EXPECT_EQ(rig.devices.livePlayers(), 0) << "the failed call does not go on ringing";
  rig.handle->stop();  // returns: final completed the system
  EXPECT_TRUE(rig.handle->stopped());
}

TEST(IncomingEnding, AFailedActionAfterConnectingReportsNoNegativeDuration) {
  IncomingRig rig;
  accepting(rig);
  rig.post(ev::sts::accept_ack());
  ASSERT_TRUE(rig.wait_state(5));
  kcl::sf::register_callback(rig.service->handle(), &fail_state_report<6>, nullptr);
  rig.post(ev::api::connect_ack());  // connected's entry fails
  ASSERT_TRUE(rig.wait_state(11));
  EXPECT_EQ(rig.state_report(10).end_kind, 5);
  EXPECT_EQ(rig.state_report(10).duration, 0);
}

TEST(IncomingEnding, AFailedActionInConnectedIsUnexpected) {
  kcltest::LogCapture log;
  IncomingRig rig;
  accepting(rig);
  rig.post(ev::sts::accept_ack());
  rig.post(ev::api::connect_ack());
  ASSERT_TRUE(rig.wait_state(6));
  rig.post(ev::action_error());
  ASSERT_TRUE(rig.sync());
  EXPECT_TRUE(log.contains("unexpected event: 14"));
  EXPECT_FALSE(rig.has(kState, 10)) << "the call stays connected";
  EXPECT_FALSE(rig.has(kInfo, 0));
}

}  // namespace
