// Incoming calls through their real machine and signalling service over a
// scripted signalling layer: the answered call, refusals with their causes,
// the invitation's relay tokens, releases and their durations.
#include <gtest/gtest.h>

#include "incoming_rig.h"

namespace {

using inrig::IncomingRig;
namespace ev = kmsdk::fsm::event;
using inrig::kState;
using inrig::kInfo;

// Rings the call: started, audio offered, acknowledged.
void ring(IncomingRig& rig) {
  rig.start();
  rig.offer_audio();
  rig.post(ev::api::incoming_ack());
  ASSERT_TRUE(rig.wait_state(3));
}

// Answers a ringing call whose invitation brought its token.
void answer(IncomingRig& rig) {
  rig.post(ev::api::accept_incoming());
  ASSERT_TRUE(rig.wait_streams(1));
  rig.lines_ready();
  ASSERT_TRUE(rig.wait_call("accept_incoming_session"));
}

TEST(IncomingCall, AnsweredCallReportsEachStateAndItsStatistics) {
  IncomingRig rig;
  ring(rig);
  EXPECT_TRUE(rig.wait_call("alert_incoming_session")) << "the caller hears it ring";
  answer(rig);
  rig.post(ev::sts::accept_ack());
  ASSERT_TRUE(rig.wait_state(5));
  rig.post(ev::api::connect_ack());
  ASSERT_TRUE(rig.wait_state(6));
  ev::sts::released gone;
  gone.reason = 1;
  rig.post(gone);
  ASSERT_TRUE(rig.wait_state(11));
  EXPECT_EQ(rig.values(kState), (std::vector<int>{3, 5, 6, 10, 11}));
  const auto ended = rig.state_report(10);
  EXPECT_EQ(ended.end_kind, 4);
  EXPECT_EQ(ended.release_reason, 1);
  EXPECT_EQ(ended.peer, "Alice");
  EXPECT_TRUE(rig.has(kInfo, 44)) << "the offered media was committed in startup";

  char buffer[32] = {};
  size_t length = 0;
  auto* stats = rig.service->call_system()->stats;
  for (auto [id, text] : {std::pair{51, "PC2PC"}, {53, "CALLEE"}, {54, "Alice"}}) {
    rig.service->call_system()->read_call_stat(id, buffer, sizeof buffer, &length);
    EXPECT_STREQ(buffer, text) << "statistic " << id;
  }
  EXPECT_NE(stats, nullptr);
}

TEST(IncomingCall, RefusalsRejectWithTheirCauses) {
  struct Case {
    const char* what;
    std::function<void(IncomingRig&)> refuse;
    short status;  // the signalling layer's answer to the invitation
  };
  const Case cases[] = {
      {"decline while ringing", [](IncomingRig& r) { r.post(ev::api::decline_incoming(5)); }, 603},
      {"hang-up while ringing", [](IncomingRig& r) { r.post(ev::api::hangup()); }, 603},
      {"relay allocation failed",
       [](IncomingRig& r) {
         r.post(ev::api::accept_incoming());
         ASSERT_TRUE(r.wait_call("get_allocation_info"));
         r.post(ev::sts::allocation_failed());
       },
       480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IncomingRig rig;
    rig.info->token.clear();  // short of tokens: answering allocates
    ring(rig);
    c.refuse(rig);
    ASSERT_TRUE(rig.wait_call("reject_incoming_session"));
    EXPECT_EQ(rig.signalling.last("reject_incoming_session").status, c.status);
    EXPECT_EQ(rig.devices.livePlayers(), 0);
    rig.confirm_release();
    ASSERT_TRUE(rig.wait_state(11));
    EXPECT_EQ(rig.values(kState), (std::vector<int>{3, 10, 11})) << "declined calls end straight from decline";
    EXPECT_EQ(rig.state_report(10).duration, 0);
  }
}

TEST(IncomingCall, TheInvitationsTokensServeUnlessShort) {
  {
    IncomingRig rig;
    ring(rig);
    answer(rig);
    EXPECT_EQ(rig.signalling.count("get_allocation_info"), 0) << "one token for one line: no allocation";
    EXPECT_EQ(rig.stream_tokens(), (std::vector<std::string>{"tok-1"}));
  }
  {
    IncomingRig rig;
    rig.info->token.clear();
    ring(rig);
    rig.post(ev::api::accept_incoming());
    ASSERT_TRUE(rig.wait_call("get_allocation_info"));
    ev::sts::allocation_info got;
    got.tokens = {"fresh"};
    rig.post(got);
    ASSERT_TRUE(rig.wait_streams(1));
    EXPECT_EQ(rig.stream_tokens(), (std::vector<std::string>{"fresh"}));
    rig.lines_ready();
    EXPECT_TRUE(rig.wait_call("accept_incoming_session"));
  }
}

TEST(IncomingCall, AudioLinesDiscoverWhileRingingWhenTheInvitationBroughtTheirTokens) {
  // With its token the audio line is built as the call rings, so that an
  // accept after its candidates are known answers at once. Short of tokens
  // nothing is built before the accept's allocation, and a video line waits
  // for the accept so that no camera is taken while it rings.
  struct Case {
    const char* what;
    bool token;
    int media_type;
    size_t lines_while_ringing;
  };
  const Case cases[] = {{"audio, token in the invitation", true, 1, 1},
                        {"audio, short of tokens", false, 1, 0},
                        {"video, token in the invitation", true, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IncomingRig rig;
    if (!c.token) rig.info->token.clear();
    rig.start();
    ev::api::set_media m;
    m.enable = 1;
    m.media = c.media_type == 1 ? sysrig::SystemRig::audio() : sysrig::SystemRig::video();
    rig.post(m);
    rig.post(ev::api::update_media(2));
    rig.post(ev::api::incoming_ack());
    ASSERT_TRUE(rig.wait_state(3));
    ASSERT_TRUE(rig.sync());
    EXPECT_EQ(rig.stream_tokens().size(), c.lines_while_ringing);
    if (c.lines_while_ringing == 0) continue;
    rig.lines_ready();
    ASSERT_TRUE(rig.sync());
    EXPECT_EQ(rig.signalling.count("accept_incoming_session"), 0) << "nobody accepted yet";
    rig.post(ev::api::accept_incoming());
    ASSERT_TRUE(rig.wait_call("accept_incoming_session"));
    EXPECT_EQ(rig.stream_tokens(), (std::vector<std::string>{"tok-1"})) << "the ringing line serves the answer";
  }
}

TEST(IncomingCall, AnsweringWithoutUsableMediaRejectsAsUnsupported) {
  IncomingRig rig;
  ring(rig);
  rig.post(ev::api::accept_incoming());
  ASSERT_TRUE(rig.wait_streams(1));
  rig.lines_ready(false);
  ASSERT_TRUE(rig.wait_call("reject_incoming_session"));
  EXPECT_EQ(rig.signalling.last("reject_incoming_session").status, 415);
  EXPECT_EQ(rig.signalling.count("accept_incoming_session"), 0);
  ASSERT_TRUE(rig.sync());
  EXPECT_TRUE(rig.wait_for([&] { return rig.has(kInfo, 23); })) << "the media error of the whole call";
  EXPECT_EQ(rig.service->call_system()->end_code, 21);
  rig.confirm_release();
  ASSERT_TRUE(rig.wait_state(11));
  EXPECT_EQ(rig.state_report(10).end_kind, 4);
}

TEST(IncomingCall, DurationsByWhereTheCallEnded) {
  // Released while ringing: 0. Released while being answered: the seconds
  // since it was made. Connected: the talk time since connect_ack.
  {
    IncomingRig rig;
    ring(rig);
    rig.post(ev::sts::released());
    ASSERT_TRUE(rig.wait_state(11));
    EXPECT_EQ(rig.state_report(10).duration, 0);
  }
  {
    IncomingRig rig;
    ring(rig);
    answer(rig);
    ASSERT_TRUE(rig.sync());
    rig.service->call_system()->start_time -= 7;  // made seven seconds ago
    rig.post(ev::sts::released());
    ASSERT_TRUE(rig.wait_state(11));
    EXPECT_GE(rig.state_report(10).duration, 7);
  }
  {
    IncomingRig rig;
    ring(rig);
    answer(rig);
    rig.post(ev::sts::accept_ack());
    ASSERT_TRUE(rig.wait_state(5));
    rig.service->call_system()->start_time -= 30;  // connected thirty seconds ago
    rig.post(ev::sts::released());
    ASSERT_TRUE(rig.wait_state(11));
    EXPECT_GE(rig.state_report(10).duration, 30);
    EXPECT_LT(rig.state_report(10).duration, 40);
  }
}

}  // namespace

namespace {

std::string stat_text(IncomingRig& rig, int id) {
  char buffer[64] = {};
  size_t length = 0;
  rig.service->call_system()->read_call_stat(id, buffer, sizeof buffer, &length);
  return buffer;
}

TEST(IncomingCall, PhoneCallersCarryTheirCarrierAndZone) {
  struct Case {
    const char* pstn_info;
    const char* kind;
    const char* carrier;
    const char* zone;
  };
  const Case cases[] = {
      {"pstn=yes;carrier=acme;callzone=eu", "PSTN", "acme", "eu"},
      {"pstn-handling=yes;callzone=us", "PSTN", "", "us"},
      {"pstn=no;carrier=acme;callzone=eu", "PC2PC", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pstn_info);
    IncomingRig rig;
    rig.info->headers.set_param(std::string(c.pstn_info), "K-PSTN-Info", "");
    rig.start();
    rig.post(ev::api::set_session_ringtone("ring.rtl"));
    rig.post(ev::api::stop());
    ASSERT_TRUE(rig.wait_state(11));
    EXPECT_EQ(stat_text(rig, 51), c.kind);
    EXPECT_EQ(stat_text(rig, 55), c.carrier);
    EXPECT_EQ(stat_text(rig, 56), c.zone);
    EXPECT_EQ(rig.handle->is_pstn(), std::string(c.kind) == "PSTN");
    EXPECT_EQ(rig.info->ringtone_path, "ring.rtl");
  }
}

}  // namespace

namespace {

// The caller's message while the call rings (taken by the signalling in the
// early dialog) reaches the application at once, before and after the
// answer is asked for; the caller's BYE then ends the ringing call, which
// the user sees end.
TEST(IncomingCall, TheCallersMessageWhileItRingsIsReportedAndItsByeEndsTheCall) {
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted);
    IncomingRig rig;
    ring(rig);
    if (accepted) {
      // The answer waits for the lines: the call still rings at the caller.
      rig.post(ev::api::accept_incoming());
      ASSERT_TRUE(rig.wait_streams(1));
    }
    ev::sts::remote_custom_msg message;
    message.params.set_param(std::string("hello"), "k-custom-data", "");
    rig.post(message);
    ASSERT_TRUE(rig.wait_for([&] {
      for (const auto& r : rig.reports)
        if (r.id == ev::notify_remote_message::id) return r.text == "hello";
      return false;
    }));
    rig.signalling.report_custom(st_protocol_session_terminate, rig.info->invitation);
    ASSERT_TRUE(rig.wait_state(11));
    EXPECT_EQ(rig.state_report(10).end_kind, 4);
    EXPECT_EQ(rig.state_report(10).release_reason, 1) << "released by the peer";
    EXPECT_EQ(rig.signalling.count("accept_incoming_session"), 0);
  }
}

TEST(IncomingCall, EndKindsOfACallLostWhileRinging) {
  struct Case {
    const char* what;
    std::function<void(IncomingRig&)> lose;
    int end_kind;  // 0: no end report
  };
  const Case cases[] = {
      {"released", [](IncomingRig& r) { r.post(ev::sts::released()); }, 4},
      {"login failed", [](IncomingRig& r) { r.post(ev::streg::login_failed()); }, 2},
      {"failed action", [](IncomingRig& r) { r.post(ev::action_error()); }, 5},
      {"stopped", [](IncomingRig& r) { r.post(ev::api::stop()); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IncomingRig rig;
    ring(rig);
    c.lose(rig);
    ASSERT_TRUE(rig.wait_state(11));
    if (c.end_kind == 0) {
      EXPECT_FALSE(rig.has(kState, 10));
      continue;
    }
    EXPECT_EQ(rig.state_report(10).end_kind, c.end_kind);
    EXPECT_EQ(rig.state_report(10).duration, 0);
  }
}

}  // namespace
