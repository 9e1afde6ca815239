// The in-call states run by a machine: their routing against the design's
// matrix, hold and resume through their states, a peer update that meets a
// local one, an update in flight that survives a further request, and the
// voice-activity timer left behind with `connected`.
#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "incall_matrix.h"
#include "incall_rig.h"

namespace {

namespace ev = kmsdk::fsm::event;
using incallrig::Rig;

ev::sts::remote_update peer_update(const char* invite_type, int mode) {
  ev::sts::remote_update e;
  e.update.connections.entries = {sysrig::SystemRig::entry(0, mode)};
  if (invite_type) e.update.headers.set_param(invite_type, "K-Invite-Type", "");
  return e;
}

TEST(InCallFamily, RoutingFollowsTheDesignMatrix) {
  incallmatrix::check_family<incallrig::machine_desc>(false, "rig");
}

TEST(InCallFamily, LocalHoldThenResume) {
  Rig rig;
  ASSERT_EQ(rig.state(), "connected");
  rig.post(ev::api::hold());
  EXPECT_EQ(rig.state(), "updating") << "a hold needs no allocation and its lines are ready";
  EXPECT_EQ(rig.sys.get_update_kind(), 1);
  rig.post(ev::sts::update_ok());
  EXPECT_EQ(rig.state(), "connected") << "a completed hold needs no connect acknowledgement";
  EXPECT_EQ(rig.sys.states, std::vector<int>{7});
  EXPECT_TRUE(rig.sys.held_locally);
  EXPECT_TRUE(rig.sys.streams[0]->held);
  EXPECT_FALSE(rig.sys.pending_update);

  rig.clear();
  rig.post(ev::api::hold());
  EXPECT_EQ(rig.sys.infos, std::vector<int>{36}) << "a held call refuses a second hold";
  rig.post(ev::api::resume());
  EXPECT_EQ(rig.state(), "updating");
  rig.post(ev::sts::update_ok());
  EXPECT_EQ(rig.state(), "connect_ack");
  EXPECT_EQ(rig.sys.states, std::vector<int>{5});
  rig.post(ev::api::connect_ack());
  EXPECT_EQ(rig.state(), "connected");
  EXPECT_EQ(rig.sys.states, (std::vector<int>{5, 6}));
  EXPECT_FALSE(rig.sys.held_locally);
  EXPECT_FALSE(rig.sys.streams[0]->held);

  rig.clear();
  rig.post(ev::api::resume());
  EXPECT_EQ(rig.sys.infos, std::vector<int>{47}) << "a call that is not held refuses a resume";
  EXPECT_EQ(rig.state(), "connected");
}

TEST(InCallFamily, PeerUpdateDuringLocalAllocationWins) {
  struct row {
    int kind;  // of the local request: 0 hold, 2 media change
    int info;  // abandoning it
  };
  for (const row r : {row{0, 36}, row{2, 45}}) {
    Rig rig;
    if (r.kind == 2) {
      // A new video line needs a relay allocation: the update waits for it.
      ev::api::set_media add;
      add.enable = 1;
      add.media = sysrig::SystemRig::video();
      rig.post(add);
    }
    // Both queued before the machine runs: the peer's update meets the local
    // one in wait_update_allocation (a hold's go_next queues behind it).
    rig.queue.post(ev::api::update_media(r.kind));
    rig.queue.post(peer_update("hold", 0));
    rig.m.process_events();
    EXPECT_EQ(rig.sys.infos, std::vector<int>{r.info}) << r.kind;
    ASSERT_FALSE(rig.sys.states.empty());
    EXPECT_EQ(rig.sys.states.front(), 6) << r.kind;
    // The peer's update was presented anew from connected and, being a hold,
    // accepted at once.
    EXPECT_EQ(rig.state(), "accepting_remote_update") << r.kind;
    EXPECT_EQ(rig.sys.get_update_kind(), 3) << r.kind;
    rig.post(ev::sts::remote_update_ok());
    EXPECT_EQ(rig.state(), "connected") << r.kind;
    EXPECT_TRUE(rig.sys.held_by_peer) << r.kind;
    EXPECT_EQ(rig.sys.infos.back(), 1) << r.kind;
  }
}

TEST(InCallFamily, PeerUpdateDuringUpdatingLeavesTheLocalUpdateGoingOn) {
  Rig rig;
  rig.post(ev::api::hold());
  ASSERT_EQ(rig.state(), "updating");
  rig.post(peer_update(nullptr, 2));
  EXPECT_EQ(rig.state(), "updating");
  EXPECT_EQ(rig.sys.get_update_kind(), 1);
  rig.post(ev::sts::update_ok());
  EXPECT_EQ(rig.sys.states, std::vector<int>{7});
}

TEST(InCallFamily, UpdateInFlightSurvivesAFurtherUpdateRequest) {
  for (const char* where : {"updating", "connect_ack"}) {
    Rig rig;
    rig.post(ev::api::hold());
    if (std::string(where) == "connect_ack") {
      // A resume waits in connect_ack for the application's acknowledgement.
      rig.post(ev::sts::update_ok());
      rig.post(ev::api::resume());
      rig.post(ev::sts::update_ok());
    }
    ASSERT_EQ(rig.state(), where);
    const int kind = rig.sys.get_update_kind();
    rig.clear();
    ev::api::set_media add;
    add.enable = 1;
    add.media = sysrig::SystemRig::audio(2);
    rig.post(add);
    rig.post(ev::api::update_media(2));
    EXPECT_EQ(rig.sys.infos, std::vector<int>{45}) << where;
    EXPECT_EQ(rig.sys.get_update_kind(), kind) << where << ": the update under way is kept";
    if (kind == 1) {
      rig.post(ev::sts::update_ok());
      EXPECT_EQ(rig.sys.states, std::vector<int>{7}) << "the hold completes as a hold";
      EXPECT_TRUE(rig.sys.held_locally);
    } else {
      rig.post(ev::api::connect_ack());
      EXPECT_EQ(rig.sys.states, std::vector<int>{6});
      EXPECT_FALSE(rig.sys.held_locally) << "the resume completes as a resume";
    }
  }
}

// A standard agent sends its next re-INVITE as soon as it has ACKed the
// last: the peer's next update reaches the machine while the last one's end
// (its go_next, or the application's connect acknowledgement) is still to
// come. It is taken once the last update is over, never refused.
TEST(InCallFamily, PeerUpdateRightBehindTheLastOneIsTakenAfterIt) {
  struct step {
    const char* type;  // K-Invite-Type of the peer's update, or none (a refresh)
    int mode;
    int kind;          // the update kind the machine sees
    bool held;         // held by the peer once it is over
  };
  const step refresh{nullptr, 2, 6, false}, hold{"hold", 0, 3, true}, resume{"resume", 2, 4, false};
  struct row {
    step first, second;
  };
  for (const row r : {row{refresh, hold}, row{hold, resume}, row{resume, refresh}}) {
    const std::string name = std::to_string(r.first.kind) + "->" + std::to_string(r.second.kind);
    Rig rig;
    rig.post(peer_update(r.first.type, r.first.mode));
    ASSERT_EQ(rig.state(), "accepting_remote_update") << name;
    ASSERT_EQ(rig.sys.get_update_kind(), r.first.kind) << name;
    // The first update's ACK and the peer's next update, queued together.
    rig.queue.post(ev::sts::remote_update_ok());
    rig.queue.post(peer_update(r.second.type, r.second.mode));
    rig.m.process_events();
    // A refresh waits in connect_ack for the application's acknowledgement.
    if (r.first.kind == 6) rig.post(ev::api::connect_ack());
    EXPECT_EQ(rig.state(), "accepting_remote_update") << name << ": the next update is taken";
    EXPECT_EQ(rig.sys.get_update_kind(), r.second.kind) << name;
    rig.post(ev::sts::remote_update_ok());
    if (r.second.kind == 6) rig.post(ev::api::connect_ack());
    EXPECT_EQ(rig.state(), "connected") << name;
    EXPECT_EQ(rig.sys.held_by_peer, r.second.held) << name;
    EXPECT_FALSE(rig.sys.pending_update) << name;
  }
}

TEST(InCallFamily, PeerMediaChangeWhileHeldIsRefused) {
  Rig rig;
  rig.post(ev::api::hold());
  rig.post(ev::sts::update_ok());
  ASSERT_TRUE(rig.sys.held_locally);
  rig.clear();
  rig.post(peer_update(nullptr, 1));
  EXPECT_EQ(rig.state(), "connected");
  EXPECT_EQ(rig.sys.states, std::vector<int>{6});
  EXPECT_FALSE(rig.sys.pending_update);
}

TEST(InCallFamily, MediaChangeWithoutRenegotiation) {
  Rig rig;
  rig.post(ev::api::update_media(2));
  EXPECT_EQ(rig.sys.infos, std::vector<int>{45}) << "nothing staged";
  EXPECT_EQ(rig.sys.states, std::vector<int>{6});
  EXPECT_EQ(rig.state(), "connected");
  rig.clear();
  ev::api::set_media same;
  same.enable = 1;
  same.media = sysrig::SystemRig::audio();
  rig.post(same);
  rig.post(ev::api::update_media(2));
  EXPECT_EQ(rig.sys.infos, std::vector<int>{44});
  EXPECT_TRUE(rig.sys.states.empty());
  EXPECT_EQ(rig.state(), "connected");
}

TEST(InCallFamily, LeavingConnectedCancelsTheVoiceActivityTimer) {
  for (bool leave : {false, true}) {
    fnd::ManualClock clock;
    Rig rig;
    if (leave) rig.post(ev::api::hangup());
    clock.advance(fnd::Ms(9000));
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    rig.m.process_events();
    EXPECT_EQ(rig.sys.infos, leave ? std::vector<int>{} : std::vector<int>{6}) << leave;
  }
}

}  // namespace
