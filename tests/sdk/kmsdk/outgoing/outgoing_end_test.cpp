// How an outgoing call ends: the end kinds by the state and the ending
// event, login verification on the manual clock, a challenged invitation,
// an action error's duration, and what a finished call still answers.
#include <gtest/gtest.h>

#include <functional>

#include "outgoing_rig.h"

namespace {

namespace ev = kmsdk::fsm::event;
using outrig::Rig;

struct EndCase {
  const char* name;
  bool logged_in;
  std::function<void(Rig&)> reach;  // brings the call to the state
  std::function<void(Rig&)> end;    // the ending event
  int end_kind;
  int local_release;  // the signalling session was released by this side (-1: not asked)
};

void start_only(Rig& r) { r.post(ev::api::start()); }
void verifying(Rig& r) { r.place(); }
void allocating(Rig& r) { r.place(); }
void ringing(Rig& r) {
  r.invite();
  r.report_media(st_protocol_session_ringing);
}

TEST(OutgoingEnd, EndKindsByEvent) {
  const EndCase cases[] = {
      {"network error in startup", true, start_only,
       [](Rig& r) {
         ev::streg::network_error e;
         e.code = 1;
         r.post(e);
       },
       1, 0},
      {"login failed in verify_login", false, verifying, [](Rig& r) { r.post(ev::streg::login_failed()); }, 2, 0},
      {"allocation refused", true, allocating,
       [](Rig& r) {
         r.signalling.report_failure(st_protocol_allocation_fail, r.session, 1, 403);
         r.settle();
       },
       3, -1},
      {"peer release while ringing", true, ringing,
       [](Rig& r) {
         r.signalling.report_failure(st_protocol_session_connect_fail, r.session, 4, 486);
         r.settle();
       },
       4, -1},
      {"hang-up while ringing", true, ringing, [](Rig& r) { r.post(ev::api::hangup()); }, 4, 1},
      {"hang-up in verify_login", false, verifying, [](Rig& r) { r.post(ev::api::hangup()); }, 6, 0},
      {"hang-up in wait_for_allocation_info", true, allocating, [](Rig& r) { r.post(ev::api::hangup()); }, 6, 0},
      {"hang-up before start", true, [](Rig&) {}, [](Rig& r) { r.post(ev::api::hangup()); }, 6, 0},
  };
  for (const auto& c : cases) {
    outrig::Options o;
    o.logged_in = c.logged_in;
    Rig rig(o);
    c.reach(rig);
    c.end(rig);
    EXPECT_EQ(rig.state(), "final") << c.name;
    const auto* end = rig.last(kmsdk::cb_session_state, 10);
    ASSERT_NE(end, nullptr) << c.name;
    EXPECT_EQ(end->end_kind, c.end_kind) << c.name;
    if (c.local_release >= 0) {
      EXPECT_EQ(rig.signalling.count("terminate_session") > 0, c.local_release == 1) << c.name;
    }
    EXPECT_EQ(rig.states().back(), 11) << c.name;
  }
}

TEST(OutgoingEnd, ReleaseDetailsReachTheEndReport) {
  Rig rig;
  rig.invite();
  rig.signalling.report_failure(st_protocol_session_connect_fail, rig.session, 4, 486);
  rig.settle();
  const auto* end = rig.last(kmsdk::cb_session_state, 10);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->sip_status, 486);
  Rig failing;
  failing.post(ev::api::start());
  ev::streg::network_error e;
  e.code = 7;
  failing.post(e);
  EXPECT_EQ(failing.last(kmsdk::cb_session_state, 10)->network_error, 7);
}

// A challenge to the invitation ends the call at once with the challenge's
// status rather than after the connect timer.
TEST(OutgoingEnd, ChallengedInvitationEndsAtOnce) {
  Rig rig;
  rig.invite();
  rig.signalling.report_custom(st_protocol_session_authenticating, rig.session,
                               {{"WWW-Authenticate", "Digest realm=\"x\""}});
  rig.settle();
  EXPECT_EQ(rig.state(), "final");
  const auto* end = rig.last(kmsdk::cb_session_state, 10);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->end_kind, 4);
  EXPECT_EQ(end->sip_status, 401);
}

TEST(OutgoingEnd, LoginVerificationWaitsSixtySeconds) {
  for (bool login_arrives : {false, true}) {
    outrig::Options o;
    o.logged_in = false;
    Rig rig(o);
    rig.place();
    ASSERT_EQ(rig.state(), "verify_login");
    EXPECT_EQ(rig.states(), std::vector<int>{1});
    rig.clock->advance(fnd::Ms(59999));
    rig.settle();
    EXPECT_EQ(rig.state(), "verify_login");
    if (login_arrives) {
      rig.post(ev::streg::login_ok());
      EXPECT_EQ(rig.state(), "wait_for_allocation_info");
    }
    rig.clock->advance(fnd::Ms(1));
    rig.settle();
    if (login_arrives) {
      EXPECT_EQ(rig.state(), "wait_for_allocation_info") << "leaving verify_login stops its timer";
      EXPECT_EQ(rig.last(kmsdk::cb_session_state, 10), nullptr);
    } else {
      const auto* end = rig.last(kmsdk::cb_session_state, 10);
      ASSERT_NE(end, nullptr);
      EXPECT_EQ(end->end_kind, 2);
    }
  }
}

TEST(OutgoingEnd, LoginBeforePlacingMarksTheSdkLoggedIn) {
  outrig::Options o;
  o.logged_in = false;
  Rig rig(o);
  rig.post(ev::api::start());
  rig.post(ev::streg::login_ok());
  EXPECT_TRUE(rig.info->logged_in);
  rig.post(ev::api::initiate_outgoing_session());
  EXPECT_EQ(rig.state(), "wait_for_allocation_info");
}

// An action error reports end kind 5 with a duration that is never
// negative, even when no end time was taken before.
TEST(OutgoingEnd, ActionErrorDurationIsNeverNegative) {
  Rig rig;
  rig.connect();
  // Made long before it was answered: no end time was taken since.
  rig.sys().end_time = rig.sys().start_time - 100;
  // The action fails in hangup, before the signalling's release comes back.
  rig.service->get_queue().post(ev::api::hangup());
  rig.service->get_queue().post(ev::action_error(3));
  rig.service->pump_messages();
  rig.settle();
  const auto* end = rig.last(kmsdk::cb_session_state, 10);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->end_kind, 5);
  EXPECT_EQ(end->action_error, 3);
  EXPECT_GE(end->duration, 0);
  EXPECT_LE(end->duration, 5);
  EXPECT_EQ(rig.state(), "final");
  EXPECT_EQ(rig.states().back(), 11);
}

TEST(OutgoingEnd, FinishedCallStillAnswersWaitingCallers) {
  Rig rig;
  rig.post(ev::api::stop());
  ASSERT_EQ(rig.state(), "final");
  ev::api::get_call_stats stats;
  char buffer[8] = "xxxxxxx";
  size_t length = 99;
  stats.buffer = buffer;
  stats.size = sizeof buffer;
  stats.length = &length;
  rig.post(stats);
  EXPECT_TRUE(stats.completion->completed());
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer[0], '\0');
  kcl::sf::event::register_callback late("kmsdk", "out", nullptr, nullptr);
  rig.post(late);
  EXPECT_TRUE(late.completion->completed());
  EXPECT_EQ(late.result->item.load(), nullptr);
  rig.post(ev::api::hangup());
  EXPECT_TRUE(rig.log.contains("unexpected event id=[api::hangup]"));
}

}  // namespace
