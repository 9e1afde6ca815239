// A connected call whose signalling connection goes: the call's BYE cannot
// reach the peer over the lost connection, so it goes out over the next one,
// once, as soon as the server has registered this side there.
#include <gtest/gtest.h>

#include "runloop.h"
#include "support/call_fixture.h"

namespace {

using sttest::CallFixture;

// The BYEs on the wire from `index` on.
std::vector<sip::Message> byes_since(CallFixture& f, size_t index) {
  std::vector<sip::Message> out;
  for (auto& m : f.sent_since(index))
    if (m.is_request() && m.method() == "BYE") out.push_back(std::move(m));
  return out;
}

// A connected call of either direction; returns its handle and its Call-ID.
std::pair<void*, std::string> connected_call(CallFixture& f, bool outgoing) {
  if (outgoing) {
    void* s = f.call();
    sip::Message invite = f.last_of("INVITE");
    f.respond(invite, 200);
    st_protocol_acknowledge_outgoing_session(f.handle, s);
    f.settle();
    f.reports.take();
    return {s, invite.call_id()};
  }
  const std::string call_id = "lost-in-1";
  f.receive(CallFixture::peer_request("INVITE", call_id, 1, {}, sttest::sdp_body()).to_string());
  auto reports = f.reports.take();
  if (reports.empty()) return {nullptr, call_id};
  void* s = reports[0].session;
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, sttest::call_params()); });
  f.receive(CallFixture::peer_request("ACK", call_id, 1, f.last_sent().to_tag()).to_string());
  f.reports.take();
  return {s, call_id};
}

enum class Loss { failed, replaced };

struct LostConnectionRow {
  const char* name;
  bool outgoing;
  Loss loss;
};

class CallOfALostConnection : public ::testing::TestWithParam<LostConnectionRow> {};

TEST_P(CallOfALostConnection, ItsByeGoesOnceOverTheNextRegisteredConnection) {
  const LostConnectionRow& row = GetParam();
  CallFixture f;
  auto [session, call_id] = connected_call(f, row.outgoing);
  ASSERT_NE(session, nullptr);

  if (row.loss == Loss::failed) {
    f.on_machine([&] { f.service()->runloop()->report_connection_fail(); });
  } else {
    // A login elsewhere replaces the connection (reported closed).
    f.start_stack(sttest::Login{"alice", "secret", "10.0.0.6", 443});
  }
  f.settle();
  f.reports.take();

  // The call ends on the lost connection: its BYE waits.
  size_t before = f.sent_count();
  st_protocol_terminate_session(f.handle, session, true);
  f.settle();
  EXPECT_TRUE(byes_since(f, before).empty());
  bool ended = false;
  for (const auto& r : f.reports.take()) ended |= r.code == st_protocol_session_terminate_ok;
  EXPECT_TRUE(ended) << "the call's end is not held up by its BYE";

  // A new connection, not registered yet: still nothing.
  ASSERT_TRUE(f.reg());
  sip::Message reg = f.last_sent();
  ASSERT_EQ(reg.method(), "REGISTER");
  EXPECT_TRUE(byes_since(f, before).empty());
  // A failed REGISTER leaves it waiting too.
  f.answer(reg, 503);
  EXPECT_TRUE(byes_since(f, before).empty());

  // Registered: the BYE of the call goes out, in its dialog.
  ASSERT_TRUE(f.reg());
  f.answer(f.last_sent(), 200);
  auto byes = byes_since(f, before);
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_EQ(byes[0].call_id(), call_id);
  EXPECT_FALSE(byes[0].to_tag().empty());
  EXPECT_FALSE(byes[0].from_tag().empty());

  // Its answer ends it; a later registration sends nothing again.
  f.answer(byes[0], 200);
  ASSERT_TRUE(f.reg());
  f.answer(f.last_sent(), 200);
  EXPECT_EQ(byes_since(f, before).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, CallOfALostConnection,
                         ::testing::Values(LostConnectionRow{"OutgoingFailed", true, Loss::failed},
                                           LostConnectionRow{"IncomingFailed", false, Loss::failed},
                                           LostConnectionRow{"OutgoingReplaced", true, Loss::replaced},
                                           LostConnectionRow{"IncomingReplaced", false, Loss::replaced}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CallOfALiveConnection, ItsByeGoesAtOnceAndNothingWaits) {
  CallFixture f;
  auto [session, call_id] = connected_call(f, true);
  const size_t before = f.sent_count();
  st_protocol_terminate_session(f.handle, session, true);
  f.settle();
  ASSERT_EQ(byes_since(f, before).size(), 1u);
  size_t waiting = 1;
  f.on_machine([&] { waiting = f.service()->runloop()->waiting_for_registration(); });
  EXPECT_EQ(waiting, 0u);
}

// The registration stops the stack of a failed connection before it logs in
// again: the BYE outlasts the stop. Another user's login, or the owner going
// away, drops it.
TEST(CallOfALostConnection, TheWaitingByeOutlastsAStopNotAnotherUser) {
  for (const char* next_user : {"alice", "carol", ""}) {
    SCOPED_TRACE(*next_user ? next_user : "shut down");
    CallFixture f;
    auto [session, call_id] = connected_call(f, true);
    f.on_machine([&] { f.service()->runloop()->report_connection_fail(); });
    st_protocol_terminate_session(f.handle, session, true);
    f.settle();
    size_t waiting = 0;
    f.on_machine([&] { waiting = f.service()->runloop()->waiting_for_registration(); });
    EXPECT_EQ(waiting, 1u);
    f.on_machine([&] { f.service()->runloop()->stop(); });
    f.on_machine([&] { waiting = f.service()->runloop()->waiting_for_registration(); });
    EXPECT_EQ(waiting, 1u);
    if (*next_user) {
      f.start_stack(sttest::Login{next_user, "secret", "10.0.0.5", 443});
    } else {
      f.on_machine([&] { f.service()->runloop()->shut_down(); });
    }
    f.on_machine([&] { waiting = f.service()->runloop()->waiting_for_registration(); });
    EXPECT_EQ(waiting, std::string(next_user) == "alice" ? 1u : 0u);
  }
}

}  // namespace
