// An outgoing call over the real call-session service and scripted
// signalling: the regular road with its reports and statistics, the
// invitation's custom headers, ringback and early media, billing and
// forwarding, and a call without usable media.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "outgoing_rig.h"

namespace {

namespace ev = kmsdk::fsm::event;
using outrig::Rig;

TEST(OutgoingCall, RegularRoadReportsEveryState) {
  Rig rig;
  rig.place();
  EXPECT_EQ(rig.state(), "wait_for_allocation_info") << "a logged-in SDK goes on at once";
  EXPECT_EQ(rig.signalling.count("get_allocation_info"), 1);
  // Brings the relay allocation with its token, which the call hands on to the line it creates.
  rig.allocate();
  EXPECT_EQ(rig.state(), "initiate_session");
  ASSERT_EQ(rig.lines.size(), 1u);
  EXPECT_EQ(rig.lines[0]->allocation.token, "tok-1");
  EXPECT_EQ(rig.signalling.count("create_outgoing_session"), 0) << "the line's connection is not known yet";
  // Creating the session waits for this step, because the invitation describes the lines'
  // connections: the count goes from 0 to 1 here.
  rig.connect_lines();
  EXPECT_EQ(rig.signalling.count("create_outgoing_session"), 1);
  rig.report_plain(st_protocol_session_trying);
  rig.report_media(st_protocol_session_ringing);
  EXPECT_EQ(rig.state(), "local_ringback");
  rig.answer();
  EXPECT_EQ(rig.state(), "connect_ack");
  // After the answer the call stays in connect_ack until the application acknowledges; the peer's
  // answer alone does not make it connected.
  rig.post(ev::api::connect_ack());
  EXPECT_EQ(rig.state(), "connected");
  rig.post(ev::api::hangup());
  EXPECT_EQ(rig.signalling.count("terminate_session"), 1) << "a connected call is released locally first";
  EXPECT_EQ(rig.state(), "final");
  // The complete list in order, so a state reported twice or left out fails as well. The single 4
  // belongs to the ringing.
  EXPECT_EQ(rig.states(), (std::vector<int>{1, 2, 4, 5, 6, 10, 11}));
  // Asks for the report of state 10 by number, since the last state reported is 11. The pointer is
  // null if there was none, hence the check before it is read.
  const auto* end = rig.last(kmsdk::cb_session_state, 10);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->end_kind, 4);
  EXPECT_EQ(end->text, "bob");
  EXPECT_GE(end->duration, 0);
  const auto* stats = rig.last(kmsdk::cb_call_stats);
  ASSERT_NE(stats, nullptr);
  // Fields 55 and 56 are written even when empty. In a phone call they hold the carrier and the
  // call zone, as the next test shows.
  EXPECT_EQ(stats->stats, "51=PC2PC;53=CALLER;54=bob;55=;56=;");
  EXPECT_TRUE(rig.sys().completion()->completed());
}

TEST(OutgoingCall, PhoneCallHeadersAndStatistics) {
  struct row {
    const char* caller_id;
    const char* pstn_info;  // the invitation's K-PSTN-Info
  };
  // An empty caller id leaves the did part out altogether, instead of sending it without a value.
  const row rows[] = {{"5551234", "pstn-handling=yes; did=5551234; pstn=yes"}, {"", "pstn-handling=yes; pstn=yes"}};
  for (const auto& r : rows) {
    outrig::Options o;
    o.call_kind = 0;
    o.caller_id = r.caller_id;
    Rig rig(o);
    rig.invite();
    std::string value;
    ASSERT_TRUE(rig.invitation_headers().get_param(value, "K-PSTN-Info", "")) << r.caller_id;
    EXPECT_EQ(value, r.pstn_info);
    // Carrier and call zone arrive with the answer and reach the statistics as fields 55 and 56,
    // so they must be kept until the call ends.
    rig.answer({{"K-PSTN-Info", "carrier=acme; callzone=eu"}});
    rig.post(ev::api::stop());
    const auto* stats = rig.last(kmsdk::cb_call_stats);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->stats, "51=PSTN;53=CALLER;54=bob;55=acme;56=eu;");
  }
  // With default options the call is a computer call, the counterpart to call kind 0 above.
  Rig computer;
  computer.invite();
  EXPECT_EQ(computer.invitation_headers().size(), 0u) << "a computer call's second list is empty";
}

// The application's custom data reaches a peer whose client reads it: the
// peer's version comes with the relay allocation.
TEST(OutgoingCall, CustomDataByThePeersVersion) {
  struct row {
    const char* user_agent;  // null: no header
    const char* data;
    bool sent;
  };
  // The border lies between 1.7 and 1.8. The product name may stand after other text, as in the
  // second row, and empty data is not sent even to a version that could read it.
  const row rows[] = {{"Korvi Voice,1.8", "hello", true},  {"x Korvi Voice,2.0", "hello", true},
                      {"Korvi Voice,1.7", "hello", false}, {nullptr, "hello", false},
                      {"Korvi Voice,1.9", "", false}};
  for (const auto& r : rows) {
    outrig::Options o;
    o.custom_data = r.data;
    Rig rig(o);
    rig.place();
    outrig::Headers headers = {{"K-Token", "tok-1"}};
    // The header is left out for a null row, which is a different case from sending it with an
    // empty value.
    if (r.user_agent) headers.push_back({"K-Peer-User-Agent", r.user_agent});
    rig.allocate(headers);
    rig.connect_lines();
    std::string value;
    const bool found = rig.invitation_contents().get_param(value, "k-custom-data", "");
    EXPECT_EQ(found, r.sent) << (r.user_agent ? r.user_agent : "none");
    if (r.sent) {
      EXPECT_EQ(value, r.data);
    }
  }
}

TEST(OutgoingCall, RingbackAndEarlyMediaReportStateFourOncePerSwitch) {
  struct row {
    std::vector<int> reports;  // the alerting reports in order
    int fours;
  };
  // A repeated report of the same kind adds nothing, a change of kind counts again: ringing,
  // progress, ringing switches three times and gives 3.
  const row rows[] = {{{st_protocol_session_progress, st_protocol_session_progress}, 1},
                      {{st_protocol_session_ringing, st_protocol_session_ringing}, 1},
                      {{st_protocol_session_progress, st_protocol_session_ringing}, 2},
                      {{st_protocol_session_ringing, st_protocol_session_progress, st_protocol_session_ringing}, 3}};
  for (const auto& r : rows) {
    Rig rig;
    rig.invite();
    for (int code : r.reports) rig.report_media(code);
    int fours = 0;
    // Adds the comparison's result, 1 for each state 4 in the list and 0 for the others.
    for (int s : rig.states()) fours += s == 4;
    EXPECT_EQ(fours, r.fours) << r.reports.size();
    rig.answer();
    EXPECT_FALSE(rig.sys().ringback_playing()) << "leaving the alerting states stops ringback";
  }
}

// The peer's early media run on into the answer; a call that ends before
// it (the user hangs up, the peer refuses) stops them at once.
TEST(OutgoingCall, AnEndBeforeTheAnswerStopsTheEarlyMedia) {
  for (const bool user_hangs_up : {true, false}) {
    Rig rig;
    rig.invite();
    rig.report_media(st_protocol_session_progress);
    ASSERT_EQ(rig.lines.size(), 1u);
    // Set by hand to stand for running early media, so that a false afterwards comes from the end
    // of the call.
    rig.lines[0]->started = true;
    if (user_hangs_up)
      rig.post(ev::api::hangup());
    else
      rig.signalling.report_failure(st_protocol_session_connect_fail, rig.session, 4, 486);
    // The refusal goes in through the signalling and not through rig.post, so the machine is given
    // time to handle it before the flag is read.
    rig.settle();
    EXPECT_FALSE(rig.lines[0]->started.load()) << user_hangs_up;
  }
  // The counterpart: the same early media must still be running after an answer, so the stop may
  // not hang on merely leaving the alerting state.
  Rig answered;
  answered.invite();
  answered.report_media(st_protocol_session_progress);
  answered.lines[0]->started = true;
  answered.answer();
  EXPECT_TRUE(answered.lines[0]->started.load());
}

TEST(OutgoingCall, BillingAndForwardFromTheReportsHeaders) {
  struct row {
    outrig::Headers headers;
    const char* billing;  // null: none
    const char* forward;  // null: none
  };
  // Billing needs a numeric rate: without one, or with a word in its place, nothing is reported,
  // while a rate of 0 is valid and gives zeros. A rate of 0.021 shows up as 21, in thousandths.
  // Forwarding needs dest, and one report can carry both.
  const row rows[] = {
      {{{"K-PSTN-Info", "rate=0.021; duration=150; session-expires=3600"}}, "2/21/3600/1", nullptr},
      {{{"K-PSTN-Info", "duration=150"}}, nullptr, nullptr},
      {{{"K-PSTN-Info", "rate=cheap; duration=150"}}, nullptr, nullptr},
      {{{"K-Call-Forward", "dest=carol"}}, nullptr, "carol"},
      {{{"K-Call-Forward", "reason=busy"}}, nullptr, nullptr},
      {{{"K-PSTN-Info", "rate=0"}, {"K-Call-Forward", "dest=dave"}}, "0/0/0/0", "dave"},
  };
  for (const auto& r : rows) {
    Rig rig;
    rig.invite();
    rig.report_media(st_protocol_session_progress, r.headers);
    const auto* billing = rig.last(kmsdk::cb_pstn_billing);
    const auto* forward = rig.last(kmsdk::cb_call_forward);
    EXPECT_EQ(billing != nullptr, r.billing != nullptr) << r.headers[0].second;
    // EXPECT_EQ does not stop the test, so both pointers are checked again before the text is
    // read; a mismatch has been recorded by then.
    if (billing && r.billing) {
      EXPECT_EQ(billing->text, r.billing);
    }
    EXPECT_EQ(forward != nullptr, r.forward != nullptr) << r.headers[0].second;
    if (forward && r.forward) {
      EXPECT_EQ(forward->text, r.forward);
    }
  }
}

TEST(OutgoingCall, NoUsableMediaGivesMediaErrorAndALocalRelease) {
  Rig rig;
  rig.place();
  rig.allocate();
  // The lines finish without a usable connection. No session may be created then, since the
  // invitation would have no media to offer.
  rig.connect_lines(false);
  EXPECT_EQ(rig.signalling.count("create_outgoing_session"), 0);
  auto infos = rig.infos();
  // The search accepts the two infos in any order and among others; what counts is that both were
  // reported.
  EXPECT_NE(std::find(infos.begin(), infos.end(), 24), infos.end()) << "the line without connection: kind 4";
  EXPECT_NE(std::find(infos.begin(), infos.end(), 23), infos.end()) << "the empty media list: kind 3";
  EXPECT_TRUE(rig.sys().media_failed);
  EXPECT_EQ(rig.sys().end_code, 21);
  // Released through the signalling once, although no outgoing session was ever created.
  EXPECT_EQ(rig.signalling.count("terminate_session"), 1);
}

TEST(OutgoingCall, MediaRequestsBeforeTheAnswer) {
  Rig rig;
  rig.invite();
  ASSERT_EQ(rig.state(), "initiate_session");
  // A commit with no set_media before it is answered by info 45. The next one follows a staged
  // audio and gets 44, so the two cases can be told apart.
  rig.post(ev::api::update_media(2));
  EXPECT_EQ(rig.infos().back(), 45) << "nothing staged since the last commit";
  ev::api::set_media same;
  same.enable = 1;
  same.media = sysrig::SystemRig::audio();
  rig.post(same);
  rig.post(ev::api::update_media(2));
  EXPECT_EQ(rig.infos().back(), 44);
  rig.report_media(st_protocol_session_progress);
  rig.post(ev::api::send_dtmf(5));
  // The log line shows that the digit reached the machine during early media; whether it was sent
  // on is not checked here.
  EXPECT_TRUE(rig.log.contains("on_event: api::send_dtmf"));
}

// The callee's message while the call rings or plays its early media (taken
// by the signalling in the early dialog) reaches the application at once.
TEST(OutgoingCall, ThePeersMessageBeforeTheAnswerIsReported) {
  for (int alerting : {st_protocol_session_ringing, st_protocol_session_progress}) {
    Rig rig;
    rig.invite();
    rig.report_media(alerting);
    // The early media's start may take a few turns of the machine's queue
    // on a busy machine: the message is sent once the call is alerting.
    const auto settledUntil = [&](const std::function<bool()>& done) {
      // Up to 1000 turns of 5 ms, so about five seconds at most, and none if the condition already
      // holds. The condition is asked once more after the loop, which makes a timeout come back as
      // false.
      for (int turn = 0; turn < 1000 && !done(); ++turn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        rig.settle();
      }
      return done();
    };
    // Either state will do, because ringing leads to local_ringback and progress to progress.
    // Posting the message earlier could test it in a state before alerting.
    ASSERT_TRUE(settledUntil([&] { return rig.state() == "local_ringback" || rig.state() == "progress"; }))
        << alerting << ": " << rig.state();
    ev::sts::remote_custom_msg message;
    message.params.set_param(std::string("hello"), "k-custom-data", "");
    rig.post(message);
    ASSERT_TRUE(settledUntil([&] { return rig.last(kmsdk::cb_remote_message) != nullptr; })) << alerting;
    const auto* reported = rig.last(kmsdk::cb_remote_message);
    EXPECT_EQ(reported->text, "hello");
    rig.answer();
    // Also shows that the message did not move the call out of its alerting state in a way that
    // would block the answer.
    EXPECT_EQ(rig.state(), "connect_ack") << "the call goes on to its answer";
  }
}

}  // namespace
