// Responses received while a registration is in progress, while a call is
// being set up and while a call is connected, fed as the server's bytes: one
// that answers no request this side has open (a late 408 to a BYE of an
// earlier call, a 481 under the live Call-ID on another branch) is dropped;
// a 408 to a request of ours ends that request alone. Neither speaks of the
// connection: only the stack's own time-out does.
#include <gtest/gtest.h>

#include "support/call_fixture.h"

namespace {

using sttest::CallFixture;
using sttest::Report;
using sttest::Reports;
using Codes = std::vector<int>;

enum class Answer { stray_408, stray_481, own_408 };

// A BYE of a call that ended before, as this side sent it; its transaction
// is long gone.
sip::Message earlier_bye() {
  sip::RequestSpec spec;
  spec.method = "BYE";
  spec.request_uri = "sip:carol@10.0.0.5:443;transport=tcp";
  spec.from = "<sip:alice@10.0.0.5:443;transport=tcp>";
  spec.to = "<sip:carol@10.0.0.5:443;transport=tcp>";
  spec.to_tag = "carol-tag";
  spec.call_id = "ended-30-s-ago";
  spec.cseq = 2;
  return sip::make_request(spec);
}

// The response of a row: `own` is the request of ours that is open.
std::string response_for(Answer a, const sip::Message& own) {
  switch (a) {
    case Answer::stray_408:
      return sip::make_response(earlier_bye(), 408).to_string();
    case Answer::stray_481: {
      sip::Message other = own.clone();  // same Call-ID and CSeq, a branch no transaction has
      other.new_branch();
      return sip::make_response(other, 481, {}, CallFixture::kPeerTag).to_string();
    }
    case Answer::own_408:
      return sip::make_response(own, 408, {}, CallFixture::kPeerTag).to_string();
  }
  return {};
}

const char* name_of(Answer a) {
  return a == Answer::stray_408 ? "stray 408" : a == Answer::stray_481 ? "stray 481" : "408 to ours";
}

struct Row {
  Answer answer;
  Codes codes;         // what the service reports for it
  int32_t status = 0;  // the last report's status (calls) or reason (registration)
};

// Feeds the row's response to `own` and checks the codes reported and
// `value` of the last report; returns the reports.
template <class Fixture>
std::vector<Report> feed(Fixture& f, const Row& row, const sip::Message& own, int32_t Report::*value) {
  f.receive(response_for(row.answer, own));
  auto reports = f.reports.take();
  EXPECT_EQ(Reports::codes(reports), row.codes);
  if (!reports.empty()) {
    EXPECT_EQ(reports.back().*value, row.status);
  }
  return reports;
}

TEST(StrayResponses, AgainstARegistrationInProgress) {
  const Row rows[] = {
      {Answer::stray_408, {}},
      {Answer::stray_481, {}},
      {Answer::own_408, {st_protocol_register_fail}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(name_of(row.answer));
    sttest::SignallingFixture f;
    ASSERT_TRUE(f.reg());
    const sip::Message reg = f.last_sent();
    ASSERT_EQ(reg.method(), "REGISTER");
    feed(f, row, reg, &Report::reason);
    if (row.answer == Answer::own_408) continue;
    // The registration goes on: the server's answer still registers.
    f.answer(reg, 200);
    EXPECT_EQ(Reports::codes(f.reports.take()), Codes{st_protocol_register_ok});
  }
}

TEST(StrayResponses, AgainstACallBeingSetUp) {
  const Row rows[] = {
      {Answer::stray_408, {}},
      {Answer::stray_481, {}},
      {Answer::own_408, {st_protocol_session_connect_fail}, 408},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(name_of(row.answer));
    CallFixture f;
    void* s = f.call();
    const sip::Message invite = f.last_of("INVITE");
    f.respond(invite, 180);
    f.reports.take();
    const size_t sent = f.sent_count();
    feed(f, row, invite, &Report::status);
    if (row.answer == Answer::own_408) continue;
    // Nothing was cancelled, and the callee's answer still connects the call.
    for (const auto& m : f.sent_since(sent)) EXPECT_NE(m.method(), "CANCEL");
    f.respond(invite, 200, {}, sttest::sdp_body());
    const auto reports = f.reports.take();
    ASSERT_EQ(Reports::codes(reports), Codes{st_protocol_session_connected});
    EXPECT_EQ(reports[0].session, s);
  }
}

TEST(StrayResponses, AgainstAConnectedCall) {
  const Row rows[] = {
      {Answer::stray_408, {}},
      {Answer::stray_481, {}},
      {Answer::own_408, {st_protocol_session_custom_msg_fail}, 408},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(name_of(row.answer));
    CallFixture f;
    sttest::OutCall c = sttest::connected_out(f);
    // The open request of ours: a message inside the call.
    int context = 0;
    rmp::custom_params custom;
    custom.contents.set_param(std::string("hello"), "k-chat", "");
    f.op([&](st_protocol_rsip_sess_utl& u) { u.send_custom_message(f.handle, c.session, custom, &context); });
    const sip::Message message = f.last_of("MESSAGE");
    const size_t sent = f.sent_count();
    auto reports = feed(f, row, message, &Report::status);
    if (!reports.empty()) {
      EXPECT_EQ(reports.back().context, &context);
    }
    // The call stays: no BYE, not ended.
    for (const auto& m : f.sent_since(sent)) EXPECT_NE(m.method(), "BYE");
    f.on_machine([&] {
      st_protocol_rsip_sess_utl::tag_call_info info;
      ASSERT_TRUE(f.utl()->get_call_info(c.invite.call_id(), info));
      EXPECT_FALSE(info.terminated);
    });
    if (row.answer == Answer::own_408) continue;
    // The message's own answer still reports it delivered.
    f.respond(message, 200);
    reports = f.reports.take();
    ASSERT_EQ(Reports::codes(reports), Codes{st_protocol_session_custom_msg_ok});
    EXPECT_EQ(reports[0].context, &context);
  }
}

}  // namespace
