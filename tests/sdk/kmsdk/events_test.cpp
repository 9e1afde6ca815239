// The event numbering: one table of ids, names and prefixes; the silent
// events; the wrapped per-call requests.
#include <gtest/gtest.h>

#include <set>

#include "kmsdk/events.h"
#include "log_capture.h"

namespace {

namespace ev = kmsdk::fsm::event;

// Checks the whole table row by row. Ids 2 to 33 are the plain events and must carry no prefix;
// any other id must lie in one of the inclusive ranges and its name must begin with that range's
// prefix. An event in a new range therefore needs a row in groups.
TEST(SessionEvents, IdsAreUniqueAndNamesCarryTheirGroupPrefix) {
  struct group {
    int low, high;
    const char* prefix;
  };
  const group groups[] = {{1002, 1050, "api::"},        {2003, 2008, "st_reg::"},    {3003, 3026, "st_session::"},
                          {4002, 4002, "st_acctinfo::"}, {5003, 5005, "rm_network::"}, {6002, 6013, "rmc::"},
                          {7002, 7006, "conf::"}};
  std::set<int> ids;
  for (const auto& e : kmsdk::fsm::event_table) {
    // insert() reports false in second for an id already seen, which catches duplicates.
    EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    const std::string name = e.name;
    if (e.id >= 2 && e.id <= 33) {
      EXPECT_EQ(name.find("::"), std::string::npos) << name;
      continue;
    }
    bool matched = false;
    for (const auto& g : groups) {
      if (e.id >= g.low && e.id <= g.high) {
        matched = true;
        EXPECT_EQ(name.rfind(g.prefix, 0), 0u) << name;
      }
    }
    EXPECT_TRUE(matched) << e.id;
  }
  // This gap lies inside the rmc range of 6002 to 6013, so the range check alone would not notice
  // an event added there.
  EXPECT_EQ(kmsdk::fsm::find_event(6005), nullptr) << "6005 belongs to no event";
  EXPECT_STREQ(ev::api::hold().name(), "api::hold");
  EXPECT_STREQ(ev::sts::hold_ok().name(), "st_session::hold_ok");
  EXPECT_STREQ(ev::go_next().name(), "go_next");
}

TEST(SessionEvents, FrequentEventsNeverLogTheirFiring) {
  // Comes before the events because constructing one is enough to log its firing; none of them is
  // posted.
  kcltest::LogCapture log;
  ev::rmch::audio_signal_level level(0, 5, 0);
  ev::rmch::audio_rtcp_local local;
  ev::rmch::audio_rtcp_remote remote;
  ev::notify_session_audio_event audio;
  ev::rmch::dtmf digit;
  ev::media_watch look;
  const std::string text = log.text();
  for (const char* quiet : {"rmc::audio_signal_level", "rmc::audio_rtcp_local", "rmc::audio_rtcp_remote",
                            "notify_session_audio_event", "media_watch"}) {
    EXPECT_EQ(text.find(std::string("firing event: ") + quiet), std::string::npos) << quiet;
  }
  // The counterpart: an ordinary event does appear, so the silence above is not due to an empty
  // log.
  EXPECT_NE(text.find("firing event: rmc::dtmf"), std::string::npos);
  int silent = 0;
  for (const auto& e : kmsdk::fsm::event_table) silent += e.silent;
  // Matches the five names checked above, so making another event silent fails here.
  EXPECT_EQ(silent, 5);
}

TEST(SessionEvents, AWrappedHoldArrivesAsItself) {
  kcl::smx::event_queue call;
  ev::session_api_call_t<ev::api::hold> wrapped(nullptr, ev::api::hold());
  EXPECT_STREQ(wrapped.name(), "session_api_call");
  EXPECT_EQ(wrapped.id, 17);

  kcl::smx::event_queue sdk;
  sdk.post(wrapped);
  bool closed = false;
  auto held = sdk.pop(closed);
  ASSERT_TRUE(held);
  // Has to hold before the unchecked cast below.
  ASSERT_EQ(held->id(), ev::session_api_call::id);
  // What the SDK system does with it: forward into the call's queue.
  ASSERT_TRUE(static_cast<const ev::session_api_call&>(held->held()).forward(call));
  auto inner = call.pop(closed);
  ASSERT_TRUE(inner);
  // The wrapper's id was 17; the call's queue receives the inner hold under its own id.
  EXPECT_EQ(inner->id(), 1023);
  EXPECT_STREQ(inner->held().name(), "api::hold");
}

}  // namespace
