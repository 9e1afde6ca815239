// A connected outgoing call's media updates over the real call-session
// service: hold and resume offered and answered, and a peer update that
// comes while the resume waits for its end taken once it is over.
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

}  // namespace
