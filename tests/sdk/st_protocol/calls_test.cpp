/*
 * Checks the bookkeeping behind calls: records found by Call-ID, statistics stores found by
 * session pointer, and the answers to requests that match no call. Records and statistics are read
 * and changed inside on_machine, while the public st_protocol functions are called from the test's
 * thread and followed by settle() before their effect is examined. The last test instead feeds
 * messages in from the peer's side and counts what is sent back.
 */
#include "utilities.h"

#include <gtest/gtest.h>

#include "kcl/callstat.h"
#include "support/signalling_fixture.h"

namespace {

using sttest::SignallingFixture;
using CallInfo = st_protocol_rsip_sess_utl::tag_call_info;

// Both tags are filled in, so each message looks like part of an established dialog; only the
// method and the Call-ID vary, and the Call-ID decides which record it belongs to.
sip::Message call_request(const std::string& method, const std::string& call_id) {
  sip::RequestSpec spec;
  spec.method = method;
  spec.request_uri = "sip:alice@127.0.0.1:5061;transport=tcp";
  spec.from = "<sip:bob@10.0.0.5:443>";
  spec.from_tag = "b1";
  spec.to = "<sip:alice@10.0.0.5:443>";
  spec.to_tag = "a1";
  spec.call_id = call_id;
  spec.via_host = "10.0.0.5";
  spec.via_port = 443;
  return sip::make_request(spec);
}

TEST(CallRecords, TextFormOfARecord) {
  CallInfo info;
  info.inv = reinterpret_cast<void*>(0x1234);
  info.connected = true;
  info.seq = 2;
  info.caller = true;
  // The pointer is written in hexadecimal and the flags as 1 or 0; terminated was never set, so
  // this also fixes its default.
  EXPECT_EQ(st_protocol_rsip_sess_utl::call_info_text(info), "inv=0x1234;connected=1;seq=2;terminated=0;caller=1");
}

// A record can be reached through a message or through its Call-ID text, and both forms must lead
// to the same entry.
TEST(CallRecords, MapKeepsTheFirstAddAndUpdatesOnlyWhatExists) {
  SignallingFixture f;
  auto* u = f.service()->sess_utl();
  sip::Message invite = call_request("INVITE", "call-1");
  f.on_machine([&] {
    CallInfo first, second, out;
    first.seq = 1;
    second.seq = 9;
    EXPECT_FALSE(u->update_call_info(invite, first));
    // The refused update must not have created an entry as a side effect.
    EXPECT_FALSE(u->get_call_info("call-1", out));
    u->add_call_info(invite, first);
    u->add_call_info(invite, second);
    ASSERT_TRUE(u->get_call_info(invite, out));
    // The second add under the same Call-ID is dropped, so seq stays 1 and does not become 9.
    EXPECT_EQ(out.seq, 1u);
    // out is a copy, so the change reaches the map only through update_call_info.
    out.terminated = true;
    EXPECT_TRUE(u->update_call_info(invite, out));
    ASSERT_TRUE(u->get_call_info("call-1", out));
    EXPECT_TRUE(out.terminated);
    u->remove_call_info(invite);
    u->remove_call_info("call-1");  // nothing left: no effect
    EXPECT_FALSE(u->get_call_info("call-1", out));
  });
}

TEST(CallRecords, CallStatisticsComeFromTheLastAttachedStore) {
  SignallingFixture f;
  auto* u = f.service()->sess_utl();
  tag_service_handle* old_store = callstat_create();
  tag_service_handle* store = callstat_create();
  // The two stores hold different texts, so the summary in the BYE shows which one was used.
  callstat_replacestats(old_store, 559, "old");
  callstat_replacestats(store, 559, "rtp=1");
  // The session is used only as an address to look up a store, so a plain int can stand for it.
  int session_object = 0;
  void* session = &session_object;
  st_protocol_set_callstat_handle(f.handle, session, old_store);
  st_protocol_set_callstat_handle(f.handle, session, store);
  st_protocol_set_callstat_handle(f.handle, nullptr, old_store);  // ignored
  f.settle();
  kcl::string expected;
  callstat_get_summary(store, expected);
  f.on_machine([&] {
    sip::Message bye = call_request("BYE", "call-2");
    EXPECT_TRUE(u->add_call_stats(bye, session));
    EXPECT_EQ(bye.extension_headers(), (std::vector<sip::ExtensionHeader>{{"K-Call-Stats", expected.c_str()}}));
    // Without a store the BYE goes out as it is.
    sip::Message other = call_request("BYE", "call-3");
    // The address of expected is just another pointer to which no store was attached.
    EXPECT_FALSE(u->add_call_stats(other, &expected));
    EXPECT_TRUE(other.extension_headers().empty());
    // A destroyed session's store is not inherited by a later one at the same address.
    u->destroy(f.handle, session);
    EXPECT_FALSE(u->add_call_stats(other, session));
  });
  // Makes sure the summary really holds the new store's text; two empty strings would also have
  // compared equal above.
  EXPECT_NE(std::string(expected.c_str()).find("AUDIO: [rtp=1]"), std::string::npos) << expected.c_str();
  callstat_destroy(old_store);
  callstat_destroy(store);
}

TEST(CallRecords, RequestsOfUnknownCallsAreRefused) {
  SignallingFixture f;
  ASSERT_TRUE(f.reg());
  f.answer(f.last_sent(), 200);
  f.reports.take();
  struct Case {
    const char* method;
    int answer;  // 0: nothing sent
  };
  for (const Case& c : {Case{"BYE", 481}, Case{"CANCEL", 481}, Case{"UPDATE", 481}, Case{"MESSAGE", 481},
                        Case{"ACK", 0}}) {
    // Taken again for each case, because the answers to earlier cases raise the count.
    const size_t before = f.sent_count();
    f.receive(call_request(c.method, std::string("unknown-") + c.method).to_string());
    // SIP never answers an ACK, so for that method the check is that nothing goes out.
    if (c.answer) {
      ASSERT_EQ(f.sent_count(), before + 1) << c.method;
      EXPECT_EQ(f.last_sent().status(), c.answer) << c.method;
      EXPECT_EQ(f.last_sent().cseq_method(), c.method);
    } else {
      EXPECT_EQ(f.sent_count(), before) << c.method;
    }
  }
  // A stray response is dropped quietly.
  const size_t before = f.sent_count();
  // Builds a 200 for an INVITE this client never sent.
  f.answer(call_request("INVITE", "unknown-answer"), 200);
  EXPECT_EQ(f.sent_count(), before);
  EXPECT_TRUE(f.reports.take().empty());
}

}  // namespace
