// A connected outgoing call's media updates over the real call-session
// service: hold and resume offered and answered, and a peer update that
// comes while the resume waits for its end taken once it is over, and one
// that meets an update of this side answered as pending.
#include <gtest/gtest.h>

#include "outgoing_rig.h"

namespace {

namespace ev = kmsdk::fsm::event;
using outrig::Rig;

std::string invite_type(const fakes::FakeSessionSignalling::Call& offer) {
  std::string value;
  offer.params.custom.headers.get_param(value, "K-Invite-Type", "");
  return value;
}

TEST(OutgoingInCall, HoldAndResumeOverSignalling) {
  Rig rig;
  rig.connect();
  ASSERT_EQ(rig.state(), "connected");
  rig.reports.clear();
  rig.post(ev::api::hold());
  ASSERT_EQ(rig.signalling.count("update_session_media"), 1);
  EXPECT_EQ(invite_type(rig.signalling.last("update_session_media")), "hold");
  rig.report_media(st_protocol_session_update_ok);
  EXPECT_EQ(rig.state(), "connected");
  EXPECT_EQ(rig.states(), std::vector<int>{7});
  rig.post(ev::api::resume());
  ASSERT_EQ(rig.signalling.count("update_session_media"), 2);
  EXPECT_EQ(invite_type(rig.signalling.last("update_session_media")), "resume");
  rig.report_media(st_protocol_session_update_ok);
  EXPECT_EQ(rig.state(), "connect_ack");
  rig.post(ev::api::connect_ack());
  EXPECT_EQ(rig.states(), (std::vector<int>{7, 5, 6}));
}

TEST(OutgoingInCall, PeerUpdateWhileAnUpdateEndsIsTakenAfterIt) {
  Rig rig;
  rig.connect();
  rig.post(ev::api::hold());
  rig.report_media(st_protocol_session_update_ok);
  rig.post(ev::api::resume());
  rig.report_media(st_protocol_session_update_ok);
  ASSERT_EQ(rig.state(), "connect_ack") << "the resume waits for the application";
  rig.report_media(st_protocol_session_update);
  EXPECT_EQ(rig.state(), "connect_ack") << "the peer's update waits for the resume's end";
  rig.post(ev::api::connect_ack());
  EXPECT_FALSE(rig.sys().held_locally) << "the resume completed";
  EXPECT_EQ(rig.signalling.count("reject_session_update"), 0);
  EXPECT_EQ(rig.state(), "accepting_remote_update") << "the peer's update is taken next";
}

// A peer update that meets an update of this side is answered 491 (the
// peer tries again after a while), never 488 (which tells it its offer is
// refused): when the two offers cross on the wire, and when this side's
// update still waits for its new line before it is sent. This side's update
// goes on.
TEST(OutgoingInCall, PeerUpdateMeetingALocalOneIsAnsweredPending) {
  struct row {
    const char* name;
    void (*start)(Rig&);
    int sent;  // this side's updates sent once the peer's comes
  };
  const row rows[] = {
      {"crossing a hold", [](Rig& r) { r.post(ev::api::hold()); }, 1},
      {"before a new line is ready",
       [](Rig& r) {
         ev::api::set_media video;
         video.enable = 1;
         video.media = sysrig::SystemRig::video();
         r.post(video);
         r.post(ev::api::update_media(2));
         r.allocate();
       },
       0},
  };
  for (const row& c : rows) {
    Rig rig;
    rig.connect();
    c.start(rig);
    ASSERT_EQ(rig.state(), "updating") << c.name;
    ASSERT_EQ(rig.signalling.count("update_session_media"), c.sent) << c.name;
    rig.report_media(st_protocol_session_update);
    ASSERT_EQ(rig.signalling.count("reject_session_update"), 1) << c.name;
    EXPECT_EQ(rig.signalling.last("reject_session_update").status, 491) << c.name;
    EXPECT_EQ(rig.state(), "updating") << c.name << ": this side's update goes on";
  }
}

}  // namespace
