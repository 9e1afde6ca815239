// The incoming call's handle and service: registration ahead of api::start,
// the single stop, a handle never started, and the caller's name.
#include <gtest/gtest.h>

#include "incoming_rig.h"
#include "log_capture.h"

namespace {

using inrig::IncomingRig;
namespace ev = kmsdk::fsm::event;

// The order is read from the log: the offset where each line first occurs stands for the time it
// was written. Waiting for state 3 first makes sure the api::start line is there, since alerting
// is reached through startup.
TEST(IncomingHandle, RegistersBeforeApiStartSoTheFirstReportArrives) {
  kcltest::LogCapture log;
  IncomingRig rig;
  rig.build();
  EXPECT_EQ(rig.handle->get_kind(), 0);
  EXPECT_EQ(rig.handle->cookie(), nullptr) << "binding registers nothing";
  rig.start();
  ASSERT_NE(rig.handle->cookie(), nullptr);
  rig.post(ev::api::incoming_ack());
  ASSERT_TRUE(rig.wait_state(3)) << "the report of the first state reached the parent";
  const std::string text = log.text();
  const auto initial = text.find("[kmsdk -  - in] >> transition [state::start], system=");
  const auto registered = text.find("[kmsdk -  - in] on_event: register_callback");
  const auto started = text.find(">> transition [event::api::start] -> [state::startup], system=");
  // find gives npos for a missing line, and npos is the largest size_t: without these checks a log
  // that lacks the api::start line would pass the last comparison.
  ASSERT_NE(initial, std::string::npos);
  ASSERT_NE(registered, std::string::npos);
  ASSERT_NE(started, std::string::npos);
  EXPECT_LT(initial, registered);
  EXPECT_LT(registered, started) << "the registration overtakes api::start";
}

TEST(IncomingHandle, StopRunsOnceAndDestroyingAStartedHandleStopsIt) {
  IncomingRig rig;
  rig.start();
  rig.handle->stop();
  EXPECT_TRUE(rig.handle->stopped());
  EXPECT_EQ(rig.handle->cookie(), nullptr);
  ASSERT_TRUE(rig.wait_state(11));
  rig.handle->stop();  // returns at once
  // values() first drains the parent queue and the vector must match exactly, so neither a second
  // 11 from the repeated stop nor a report of state 10 goes unnoticed.
  EXPECT_EQ(rig.values(ev::notify_session_state::id), (std::vector<int>{11})) << "a stop reports no end";

  IncomingRig other;
  other.start();
  other.handle.reset();  // never stopped: the destructor stops it
  EXPECT_TRUE(other.wait_state(11));
}

TEST(IncomingHandle, AHandleNeverStartedIsReleasedWithoutWaiting) {
  IncomingRig rig;
  rig.build();
  rig.handle->stop();  // nobody runs the machine: no wait
  EXPECT_TRUE(rig.handle->stopped());
  rig.handle.reset();
  // Same order as the rig's own destructor, handle before service; that destructor then resets two
  // empty pointers, which does nothing. The test passes by getting here: a stop that waited for
  // the machine would hang.
  rig.service.reset();  // the queue closes, the system goes
  SUCCEED();

  IncomingRig dropped;
  dropped.build();
  dropped.handle.reset();  // bound, never started, never stopped
  dropped.service.reset();
}

TEST(IncomingHandle, TheCallersName) {
  struct Case {
    int kind;
    const char* display;
    const char* name;
    const char* shown;
  };
  // The display text is dropped where kind is 0 and it spells anonymous in one of three casings;
  // the same word under kind 1 stays. An empty display under kind 1 gives the user id alice as the
  // name, yet an empty display name.
  const Case cases[] = {
      {1, "Alice", "Alice", "Alice"},          {1, "", "alice", ""},
      {0, "anonymous", "", ""},                 {0, "Anonymous", "", ""},
      {0, "ANONYMOUS", "", ""},                 {1, "anonymous", "anonymous", "anonymous"},
      {0, "Bob", "Bob", "Bob"},
  };
  for (const auto& c : cases) {
    kmsdk::in::service_create_info info;
    info.caller = {c.kind, "alice", c.display};
    info.read_invitation();
    EXPECT_EQ(info.caller_name(), c.name) << c.kind << " " << c.display;
    EXPECT_EQ(info.caller_display_name(), c.shown) << c.kind << " " << c.display;
    EXPECT_EQ(info.local_display, c.shown) << "the caller's party text for signalling";
  }
}

TEST(IncomingHandle, TheInvitationsHeadersGiveThePhoneFlagAndTheConference) {
  struct Case {
    const char* pstn_info;
    const char* conf_info;
    bool pstn;
    const char* conf;
  };
  // A null entry leaves the header out altogether. Both pstn=yes and pstn-handling=yes raise the
  // flag, the latter even with a parameter behind it; a conference header without conf-id yields
  // no conference.
  const Case cases[] = {
      {nullptr, nullptr, false, ""},
      {"pstn=yes", nullptr, true, ""},
      {"pstn-handling=yes;carrier=x", nullptr, true, ""},
      {"pstn=no", "conf-id=42", false, "42"},
      {nullptr, "other=1", false, ""},
  };
  for (const auto& c : cases) {
    kmsdk::in::service_create_info info;
    if (c.pstn_info) info.headers.set_param(std::string(c.pstn_info), "K-PSTN-Info", "");
    if (c.conf_info) info.headers.set_param(std::string(c.conf_info), "K-Conf-Info", "");
    info.read_invitation();
    EXPECT_EQ(info.pstn, c.pstn) << (c.pstn_info ? c.pstn_info : "-");
    EXPECT_EQ(info.conf_id, c.conf);
    // Derived from the expected text's first character: 42 asks for true, the empty string, which
    // starts with its terminator, for false.
    EXPECT_EQ(info.has_conf_id, *c.conf != 0);
  }
}

}  // namespace
