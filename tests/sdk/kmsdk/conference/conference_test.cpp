// The conference call over a recording sub-call double and a real mixer:
// the reports it makes, the requests it passes to its sub-call, and that it
// always finishes.
#include <gtest/gtest.h>

#include <set>

#include "conference_fakes.h"
#include "kmsdk/conference.h"
#include "log_capture.h"

namespace {

using conffake::call_service;
namespace ev = kmsdk::fsm::event;
using conffake::report_recorder;

// Each test gets one conference on its own thread, with a factory that records the sub-calls made
// and a recorder for the reports. Tests post events from outside that thread, so they wait on
// counts before reading results. Members are destroyed in reverse order: the service goes before
// the recorder and the sub-call factory it was given.
struct ConferenceRig {
  ConferenceRig() {
    info->local_user = "alice";
    info->remote_user = "bob";
    info->own_thread = true;
    service = std::make_unique<kmsdk::conf::service>(info, subs.factory());
    registration = kcl::sf::register_callback(service->handle(), &report_recorder::on_report, &reports);
  }
  // Also covers a test that left early through a failed ASSERT: the conference is still stopped
  // and awaited. A test that reset the service itself skips this.
  ~ConferenceRig() {
    if (!service) return;
    service->get_queue().post(ev::api::stop());
    service->await(*sys().completion(), 20000);
  }

  kmsdk::conf::system& sys() { return service->conference_system(); }
  // at() throws when no sub-call has been made, instead of reading past the end.
  call_service& sub() { return *subs.made.at(0); }
  template <class E>
  void post(const E& e) {
    service->get_queue().post(e);
  }
  // Waits until the conference has finished (its completion), false when it
  // does not within the guard.
  bool finished() { return service->await(*sys().completion(), 20000); }

  // Brings the conference to its connected state. Each step waits for the effect of the one
  // before, so that the acknowledgement is not posted until the sub-call's state 5 has come
  // through. A failed ASSERT leaves only this helper, not the test that called it.
  void connect() {
    post(ev::api::start());
    post(ev::api::initiate_outgoing_session());
    ASSERT_TRUE(sub().sys().wait_count(ev::api::initiate_outgoing_session::id, 1));
    sub().sys().report_state(5);
    // The two states are the 1 reported on start and the 5 passed on from the sub-call.
    ASSERT_TRUE(reports.wait_states(2));
    post(ev::api::connect_ack());
    ASSERT_TRUE(sub().sys().wait_count(ev::api::connect_ack::id, 1));
  }
  // The end reports the conference made of its own (its sub-call's carry
  // no end kind).
  std::vector<int32_t> own_end_kinds() {
    // For states 1, 5, 10 without an end kind and 10 with kind 6, the result is {6}.
    std::vector<int32_t> out;
    for (const auto& r : reports.reports())
      if (r.state == 10 && r.end_kind != 0) out.push_back(r.end_kind);
    return out;
  }

  kmsdk::conf::service_create_info_ptr info = std::make_shared<kmsdk::conf::service_create_info>();
  conffake::sub_calls subs;
  report_recorder reports;
  std::unique_ptr<kmsdk::conf::service> service;
  kcl::sf::light_system::cbitem* registration = nullptr;
};

TEST(ConferenceCall, IdsAreRandomPerConference) {
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    kmsdk::conf::service_create_info info;
    EXPECT_EQ(info.conference_id.size(), 12u);
    EXPECT_EQ(info.conference_id.find_first_not_of("0123456789"), std::string::npos);
    ids.insert(info.conference_id);
  }
  // Twenty ids make 190 pairs against 10^12 possible twelve-digit strings, so evenly drawn digits
  // practically never clash by chance.
  EXPECT_EQ(ids.size(), 20u);
}

TEST(ConferenceCall, TheSubCallEndingFirstEndsTheConferenceWithKindFour) {
  ConferenceRig rig;
  // Moving the start back gives a known minimum duration without sleeping. It is done before the
  // first event is posted. Time spent in the test adds to the thirty, hence the check for "at
  // least" below.
  rig.sys().start_time -= 30;  // made thirty seconds ago
  rig.connect();
  EXPECT_EQ(rig.reports.states(), (std::vector<int32_t>{1, 5}));

  rig.sub().sys().report_state(10);
  ASSERT_TRUE(rig.finished()) << "the sub-call's end finishes the conference without a stop";
  EXPECT_EQ(rig.own_end_kinds(), std::vector<int32_t>{4});
  auto all = rig.reports.reports();
  // An ASSERT, because all[2] is read next. The three reports are 1, 5 and the conference's own
  // 10.
  ASSERT_EQ(all.size(), 3u) << "the sub-call's own end is not passed on";
  EXPECT_EQ(all[2].peer, "alice");
  EXPECT_GE(all[2].duration, 30) << "the duration counts from the conference's creation";
  EXPECT_TRUE(rig.service->conference_system().mixer->finished());
  EXPECT_TRUE(rig.sub().sys().wait_count(ev::api::stop::id, 1)) << "the sub-call is stopped";
}

TEST(ConferenceCall, AStopWhileConnectedFinishesWithoutAnEndReport) {
  ConferenceRig rig;
  rig.connect();
  rig.post(ev::api::stop());
  // The sub-call reports its stop (11) when stopped; that finishes the
  // conference, whose stop then returns.
  ASSERT_TRUE(rig.finished());
  EXPECT_TRUE(rig.sys().stop_requested);
  EXPECT_TRUE(rig.own_end_kinds().empty());
  EXPECT_TRUE(rig.sys().mixer->finished());
  // Leaves the pointer null, so the rig's destructor posts no second stop.
  rig.service.reset();
}

TEST(ConferenceCall, AHangUpWhileConnectedHangsUpTheSubCallThenEndsWithKindSix) {
  ConferenceRig rig;
  rig.connect();
  rig.post(ev::api::hangup());
  ASSERT_TRUE(rig.sub().sys().wait_count(ev::api::hangup::id, 1));
  EXPECT_TRUE(rig.sys().mixer->finished()) << "the mixer ends before the sub-call is hung up";
  ASSERT_TRUE(rig.finished());
  // The first 10 comes from the sub-call and carries no end kind; the second is the conference's
  // own, with kind 6. When the sub-call ends unasked, only the conference's own 10 is reported.
  EXPECT_EQ(rig.reports.states(), (std::vector<int32_t>{1, 5, 10, 10})) << "the sub-call's end is passed on";
  EXPECT_EQ(rig.own_end_kinds(), std::vector<int32_t>{6});
  EXPECT_TRUE(rig.sub().sys().wait_count(ev::api::stop::id, 1)) << "the sub-call is stopped";
}

// The flags say how far the conference is taken before it is ended; an empty end_kinds means that
// it reports no end of its own.
struct EarlyEndCase {
  const char* name;
  bool start, initiate;
  bool hangup;  // else api::stop
  std::vector<int32_t> end_kinds;
};

TEST(ConferenceCall, EndsBeforeConnection) {
  const EarlyEndCase cases[] = {
      {"stop before start: no end report", false, false, false, {}},
      {"stop in startup: no end report", true, false, false, {}},
      {"hang-up in startup", true, false, true, {6}},
      {"hang-up while connecting", true, true, true, {6}},
      {"stop while connecting", true, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each row, since a conference that has ended cannot serve the next case.
    ConferenceRig rig;
    // Nothing waits between these posts, so the end request may be queued while the earlier events
    // are still being handled.
    if (c.start) rig.post(ev::api::start());
    if (c.initiate) rig.post(ev::api::initiate_outgoing_session());
    if (c.hangup) {
      rig.post(ev::api::hangup());
    } else {
      rig.post(ev::api::stop());
    }
    ASSERT_TRUE(rig.finished());
    EXPECT_EQ(rig.own_end_kinds(), c.end_kinds);
    EXPECT_TRUE(rig.sys().mixer->finished());
    ASSERT_TRUE(rig.sub().sys().wait_count(ev::api::stop::id, 1));
    EXPECT_EQ(rig.reports.states().empty(), !c.start) << "state 1 is reported on startup";
  }
}

TEST(ConferenceCall, ReportsOfOtherSessionsAreDroppedOnlyWhileConnected) {
  kcltest::LogCapture log;
  ConferenceRig rig;
  auto other_svc = std::make_shared<call_service>();
  kmsdk::outgoing_session_t<call_service> other;
  // Gives a call that is not the conference's sub-call a way to report into the conference's
  // queue.
  other.set_service(other_svc, &rig.service->get_queue());

  rig.post(ev::api::start());
  ASSERT_TRUE(rig.reports.wait_states(1));
  other_svc->sys().report_state(3);
  ASSERT_TRUE(rig.reports.wait_states(2)) << "before connection every report is passed on";

  rig.post(ev::api::initiate_outgoing_session());
  rig.sub().sys().report_state(5);
  // The 5 has to be through before connect_ack is posted, as the filter on sessions applies from
  // the connected state on.
  ASSERT_TRUE(rig.reports.wait_states(3));
  rig.post(ev::api::connect_ack());
  other_svc->sys().report_state(4);
  rig.post(ev::sts::remote_update());
  rig.post(ev::conf::mixer_status());
  // Queued behind the foreign 4 and the two events that give no report. Once this 6 arrives as the
  // fourth state, the 4 has already been dropped.
  rig.sub().sys().report_state(6);
  ASSERT_TRUE(rig.reports.wait_states(4));
  // Lets everything queued so far be handled, so that a surplus report would show in the list.
  conffake::barrier(*rig.service);
  EXPECT_EQ(rig.reports.states(), (std::vector<int32_t>{1, 3, 5, 6}));
  EXPECT_TRUE(log.contains("conf::kmsdk::conf::system::process_out_session_state() - Invalid Session"));
  // This handle belongs to the test, so the test stops it.
  other.stop();
}

TEST(ConferenceCall, IncomingCallsJoinOnlyWhileConnected) {
  ConferenceRig rig;
  // Offers a new call to the conference and returns its double, through which the test can later
  // read what the call received.
  auto add = [&] {
    auto svc = std::make_shared<call_service>();
    ev::conf::add_incoming e;
    e.call = std::make_shared<ev::conf::incoming_call_t<call_service>>(svc, "");
    rig.post(e);
    return svc;
  };
  rig.post(ev::api::start());
  auto early = add();
  rig.connect();
  auto joined = add();
  ASSERT_TRUE(joined->sys().wait_count(ev::api::accept_incoming::id, 1));
  // A count of zero is conclusive here: the early call was queued before the joined one, which has
  // already been accepted.
  EXPECT_EQ(early->sys().count(ev::api::start::id), 0) << "a call offered before connection is not taken";

  rig.post(ev::api::hangup());
  ASSERT_TRUE(joined->sys().wait_count(ev::api::stop::id, 1)) << "the conference's end stops the joined calls";
}

TEST(ConferenceCall, MediaRequestsReachTheSubCall) {
  ConferenceRig rig;
  ev::api::set_media set;
  set.enable = 1;
  set.media = std::make_shared<kmsdk::audio_media_info>();
  // Posted without a start: media requests are handled before the conference has started.
  rig.post(set);
  rig.post(ev::api::update_media(0));
  ASSERT_TRUE(rig.sub().sys().wait_count(ev::api::update_media::id, 1));
  // Waiting for update_media is enough to read this count, because set_media was posted first.
  EXPECT_EQ(rig.sub().sys().count(ev::api::set_media::id), 1) << "without media the sub-call would offer nothing";
  for (const auto& s : rig.sub().sys().seen()) {
    if (s.id == ev::api::update_media::id) {
      // The request was made with 0, yet the sub-call sees kind 2.
      EXPECT_EQ(s.kind, 2);
    }
  }
  EXPECT_EQ(rig.sys().new_media.size(), 1u);
}

TEST(ConferenceCall, AStopAfterTheEndIsAnsweredAgain) {
  ConferenceRig rig;
  rig.post(ev::api::start());
  rig.post(ev::api::hangup());
  ASSERT_TRUE(rig.finished());
  // A handle's stop comes after the end: it must not wait for ever.
  rig.post(ev::api::stop());
  EXPECT_TRUE(rig.finished());
  // The second stop adds no further end report.
  EXPECT_EQ(rig.own_end_kinds(), std::vector<int32_t>{6});
}

TEST(ConferenceCall, TheHandleForwardsTheConferenceAndItsStopReturns) {
  kcl::smx::event_queue parent;
  auto info = std::make_shared<kmsdk::conf::service_create_info>();
  info->own_thread = true;
  conffake::sub_calls subs;
  auto svc = std::make_shared<kmsdk::conf::service>(info, subs.factory());
  EXPECT_EQ(svc->conference_id(), info->conference_id);
  {
    // The inner scope ends the handle before the parent queue is read. If its stop did not return,
    // the test would hang here.
    kmsdk::conference_session handle;
    handle.set_service(svc, &parent);
    EXPECT_EQ(handle.get_kind(), 2);
    handle.start();
    ASSERT_TRUE(subs.made.at(0)->sys().wait_count(ev::api::start::id, 1));
    handle.stop();
  }
  bool closed = false;
  auto first = parent.pop(closed);
  ASSERT_TRUE(first);
  // The cast is unchecked and relies on the first queued event being the state report of the
  // start.
  const auto& state = static_cast<const ev::notify_session_state&>(first->held());
  EXPECT_EQ(state.state, 1);
  // The handle is gone by now, so its pointer is only compared with null and must not be followed.
  EXPECT_NE(state.session, nullptr) << "the handle stamps itself into the conference's reports";
}

}  // namespace
