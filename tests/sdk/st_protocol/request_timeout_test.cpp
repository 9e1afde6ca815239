// Requests that time out in the stack itself (no answer at all within the
// transaction's 16 s, on the manual clock) while a second call is connected.
// A request inside a call's dialog is answered by the peer, which may have
// gone while the connection is sound: its time-out ends that request alone
// (and the call reports it as a 408 of its own), the other call stays and
// its BYE goes out at once. The registration's own requests are answered by
// the server: their time-out is still a lost connection, after which the
// other call's BYE waits for the next registration.
#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "runloop.h"
#include "support/call_fixture.h"

namespace {

using sttest::CallFixture;
using sttest::Report;
using sttest::Reports;
using Codes = std::vector<int>;

constexpr int kStackTimeoutMs = 16000;  // the stack's Timer B and F

enum class Unanswered { bye, reinvite, session_refresh, message, register_refresh, reregister };

struct TimeoutRow {
  const char* name;
  Unanswered request;
  const char* method;  // what goes out unanswered
  Codes codes;         // reported at its time-out
  int32_t status;      // the call's failure status (the registration's reason for REGISTER)
  bool connection_lost;
};

// The BYEs on the wire from `index` on.
std::vector<sip::Message> byes_after(CallFixture& f, size_t index) {
  std::vector<sip::Message> out;
  for (auto& m : f.sent_since(index))
    if (m.is_request() && m.method() == "BYE") out.push_back(std::move(m));
  return out;
}

class RequestTimeout : public ::testing::TestWithParam<TimeoutRow> {};

TEST_P(RequestTimeout, OnlyTheServersSilenceLosesTheConnection) {
  const TimeoutRow& row = GetParam();
  fnd::ManualClock clock;
  CallFixture f;
  sttest::OutCall gone = sttest::connected_out(f);   // its peer stops answering
  sttest::OutCall other = sttest::connected_out(f);  // a call that stays
  ASSERT_NE(gone.invite.call_id(), other.invite.call_id());

  // The unanswered request.
  int context = 0;
  switch (row.request) {
    case Unanswered::bye:
      ASSERT_TRUE(st_protocol_terminate_session(f.handle, gone.session, true));
      f.settle();
      break;
    case Unanswered::reinvite:
      f.op([&](st_protocol_rsip_sess_utl& u) { u.update_session(f.handle, gone.session, sttest::call_params()); });
      break;
    case Unanswered::session_refresh:
      f.op([&](st_protocol_rsip_sess_utl& u) { u.refresh_session(f.handle, gone.session); });
      break;
    case Unanswered::message: {
      rmp::custom_params custom;
      custom.contents.set_param(std::string("hello"), "k-chat", "");
      f.op([&](st_protocol_rsip_sess_utl& u) { u.send_custom_message(f.handle, gone.session, custom, &context); });
      break;
    }
    case Unanswered::register_refresh:
      ASSERT_TRUE(st_protocol_register_refresh(f.handle));
      f.settle();
      break;
    case Unanswered::reregister:
      ASSERT_TRUE(f.reg());
      break;
  }
  const sip::Message sent = f.last_sent();
  ASSERT_EQ(sent.method(), row.method);
  f.reports.take();

  // Nothing comes back; the clock runs past the transaction's time-out.
  auto pump = [&f] {
    for (int i = 0; i < 20; ++i) {
      fnd::RunLoop::main().runFor(fnd::Ms(0));
      f.settle();
    }
  };
  clock.advance(fnd::Ms(kStackTimeoutMs - 1000));
  pump();
  EXPECT_TRUE(f.reports.take().empty()) << "nothing before the time-out";
  clock.advance(fnd::Ms(1000));
  std::vector<Report> reports;
  for (int i = 0; i < 50 && reports.size() < row.codes.size(); ++i) {
    pump();
    auto more = f.reports.take();
    reports.insert(reports.end(), more.begin(), more.end());
  }
  pump();
  auto late = f.reports.take();
  reports.insert(reports.end(), late.begin(), late.end());
  EXPECT_EQ(Reports::codes(reports), row.codes);
  if (!row.connection_lost && !reports.empty()) {
    EXPECT_EQ(reports.back().session, gone.session);
    EXPECT_EQ(reports.back().status, row.status);
  }
  if (row.request == Unanswered::reregister) {
    EXPECT_EQ(reports.back().reason, row.status);
  }
  if (row.request == Unanswered::message) {
    EXPECT_EQ(reports.back().context, &context);
  }

  bool alive = false;
  size_t waiting = 0;
  f.on_machine([&] {
    alive = f.service()->runloop()->connection_alive();
    st_protocol_rsip_sess_utl::tag_call_info info;
    ASSERT_TRUE(f.utl()->get_call_info(other.invite.call_id(), info));
    EXPECT_FALSE(info.terminated) << "the other call is not ended here";
    ASSERT_TRUE(f.utl()->get_call_info(gone.invite.call_id(), info));
    // A BYE's time-out leaves its dialog ended; any other request's leaves
    // the call as it was (a failed session refresh is the session layer's
    // to end).
    EXPECT_EQ(info.terminated, row.request == Unanswered::bye);
  });
  EXPECT_EQ(alive, !row.connection_lost);

  // The other call ends: its BYE goes out at once over the sound connection,
  // or waits for the next registration after a lost one.
  const size_t before = f.sent_count();
  ASSERT_TRUE(st_protocol_terminate_session(f.handle, other.session, true));
  f.settle();
  f.on_machine([&] { waiting = f.service()->runloop()->waiting_for_registration(); });
  const auto byes = byes_after(f, before);
  if (row.connection_lost) {
    EXPECT_TRUE(byes.empty());
    EXPECT_EQ(waiting, 1u);
  } else {
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(byes[0].call_id(), other.invite.call_id());
    EXPECT_EQ(waiting, 0u);
    // Answered, it leaves nothing open behind: neither does the request
    // that timed out.
    f.respond(byes[0], 200);
  }
  size_t open = 1;
  f.on_machine([&] { open = f.service()->runloop()->open_dialog_requests(); });
  EXPECT_EQ(open, 0u);
}

// What the run loop keeps of the requests inside a call lasts only until
// their answers: after a long call of holds and refreshes nothing is left.
TEST(RequestsInsideACall, AnsweredOnesLeaveNothingOpen) {
  CallFixture f;
  sttest::OutCall c = sttest::connected_out(f);
  auto open = [&f] {
    size_t n = 0;
    f.on_machine([&] { n = f.service()->runloop()->open_dialog_requests(); });
    return n;
  };
  int context = 0;
  rmp::custom_params custom;
  custom.contents.set_param(std::string("hello"), "k-chat", "");
  for (int round = 0; round < 3; ++round) {
    f.op([&](st_protocol_rsip_sess_utl& u) { u.update_session(f.handle, c.session, sttest::call_params()); });
    const sip::Message reinvite = f.last_of("INVITE");
    EXPECT_EQ(open(), 1u);
    f.respond(reinvite, 100);
    EXPECT_EQ(open(), 1u) << "a provisional answer leaves it open";
    f.respond(reinvite, 200, {}, sttest::sdp_body());
    f.op([&](st_protocol_rsip_sess_utl& u) { u.ack_session_update(f.handle, c.session); });
    EXPECT_EQ(open(), 0u);
    f.op([&](st_protocol_rsip_sess_utl& u) { u.refresh_session(f.handle, c.session); });
    f.respond(f.last_of("UPDATE"), 200);
    f.op([&](st_protocol_rsip_sess_utl& u) { u.send_custom_message(f.handle, c.session, custom, &context); });
    f.respond(f.last_of("MESSAGE"), 486);
    EXPECT_EQ(open(), 0u);
  }
  ASSERT_TRUE(st_protocol_terminate_session(f.handle, c.session, true));
  f.settle();
  EXPECT_EQ(open(), 1u);
  f.respond(f.last_of("BYE"), 200);
  EXPECT_EQ(open(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RequestTimeout,
    ::testing::Values(
        TimeoutRow{"Bye", Unanswered::bye, "BYE", {}, 0, false},
        TimeoutRow{"ReInvite", Unanswered::reinvite, "INVITE", {st_protocol_session_update_fail}, 408, false},
        TimeoutRow{"SessionRefresh", Unanswered::session_refresh, "UPDATE", {st_protocol_session_timer_fail}, 408,
                   false},
        TimeoutRow{"Message", Unanswered::message, "MESSAGE", {st_protocol_session_custom_msg_fail}, 408, false},
        TimeoutRow{"RegisterRefresh", Unanswered::register_refresh, "INFO",
                   {st_protocol_register_connection_fail, st_protocol_register_connection_fail}, 0, true},
        TimeoutRow{"Reregister", Unanswered::reregister, "REGISTER",
                   {st_protocol_register_connection_fail, st_protocol_register_fail}, st_register_fail_timeout, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
