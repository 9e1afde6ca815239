/*
 * Drives the signalling service through its C functions and checks handle checks, version and
 * buffer rules, timers, request order, callback routing, stopping and manual pumping. Requests are
 * queued to a state machine that normally runs on its own thread; the recording utilities note
 * each request that reaches them in a journal, and Callbacks collects the reported codes. Most
 * tests use Started, which installs the recording before it starts the service, while tests about
 * requests before start or after stop make those steps by hand. A call that returns a pointer
 * waits for the machine, so it also shows that the requests queued before it are done.
 */
#include "service.h"

#include <gtest/gtest.h>

#include <future>

#include "sip_samples.h"
#include "st_protocol/st_protocol.h"
#include "support/recording_utilities.h"

namespace {

using sttest::Callbacks;
using sttest::Recording;

// A started service with recording utilities and one registered callback.
struct Started {
  tag_service_handle* handle = nullptr;
  Recording rec;
  Callbacks cbs;
  // Takes the info by value because st_protocol_create needs the address of a modifiable one. The
  // utilities and the callback are in place before the start, so the first request already meets
  // them.
  explicit Started(tag_st_protocol_create_info info = sttest::create_info()) {
    handle = st_protocol_create(&info);
    rec.install(handle);
    st_protocol_register_callback(handle, &Callbacks::callback, &cbs);
    st_protocol_start(handle);
  }
  // The body runs before the members are destroyed, so rec and cbs still exist while the service
  // that points to them stops.
  ~Started() {
    st_protocol_stop(handle);
    st_protocol_destroy(handle);
  }
  st_protocol::service* service() const { return st_protocol::from_handle(handle); }
};

TEST(SignallingService, NullHandleIsRefusedWithTheFunctionsLine) {
  siptest::LogCapture log;
  st_session_params params;
  struct Case {
    const char* signature;
    std::function<bool()> call;  // true when the result was "refused"
  };
  // st_protocol_destroy_register returns nothing, so its entry yields true and the log check below
  // is its real test.
  const std::vector<Case> cases = {
      {"bool st_protocol_register(", [] { return !st_protocol_register(nullptr, nullptr, nullptr); }},
      {"bool st_protocol_register_refresh(", [] { return !st_protocol_register_refresh(nullptr); }},
      {"bool st_protocol_unregister(", [] { return !st_protocol_unregister(nullptr); }},
      {"void st_protocol_destroy_register(", [] { st_protocol_destroy_register(nullptr); return true; }},
      {"void* st_protocol_create_subscription(", [] { return st_protocol_create_subscription(nullptr, nullptr) == nullptr; }},
      {"bool st_protocol_subscribe(", [] { return !st_protocol_subscribe(nullptr, nullptr); }},
      {"void* st_protocol_create_session_handle(", [] { return st_protocol_create_session_handle(nullptr) == nullptr; }},
      {"bool st_protocol_create_outgoing_session(",
       [&] { return !st_protocol_create_outgoing_session(nullptr, nullptr, &params); }},
      {"bool st_protocol_reject_incoming_session(", [] { return !st_protocol_reject_incoming_session(nullptr, nullptr, 486); }},
      {"bool st_protocol_send_session_custom_msg(",
       [] { return !st_protocol_send_session_custom_msg(nullptr, nullptr, nullptr, nullptr); }},
      {"bool st_protocol_terminate_session(", [] { return !st_protocol_terminate_session(nullptr, nullptr, true); }},
  };
  // All calls are made first, so one reading of the log covers every row.
  for (const auto& c : cases) EXPECT_TRUE(c.call()) << c.signature;
  std::string text = log.text();
  for (const auto& c : cases) {
    // The context column shows the qualified name of the signature.
    std::string name(c.signature);
    // Cuts the signature down to the bare name: "void* st_protocol_create_subscription(" loses
    // everything up to the first space, then everything from the parenthesis on. This works
    // because the return types listed contain no space.
    name = name.substr(name.find(' ') + 1);
    name = name.substr(0, name.find('('));
    EXPECT_NE(text.find("- " + name + "] ***error**** service handle cast failed"), std::string::npos) << name;
  }
}

TEST(SignallingService, VersionCheckAndDomainBuffer) {
  tag_service_version v;
  ASSERT_TRUE(st_protocol_get_version(&v));
  EXPECT_EQ(v.major, 1);
  auto info = sttest::create_info();
  // The service reports major 1, so asking for major 2 gives no handle. The minor is not held to
  // that rule: 7 is accepted below.
  info.major = 2;
  EXPECT_EQ(st_protocol_create(&info), nullptr);

  info = sttest::create_info();
  info.minor = 7;
  static const char* kTen = "abcdef.com";
  // The length is passed apart from the text and does not count the terminator: "abcdef.com" is 10
  // characters.
  info.sip_domain = {10, kTen};
  tag_service_handle* h = st_protocol_create(&info);
  ASSERT_NE(h, nullptr);
  char buffer[16];
  struct Case { int size; const char* expected; };
  // Ten characters and a terminator need 11 bytes. Sizes 12 and 11 get the whole domain; 10 is one
  // byte short and gets an empty string, not a cut one.
  for (auto c : {Case{12, "abcdef.com"}, Case{11, "abcdef.com"}, Case{10, ""}, Case{1, ""}}) {
    // The filler shows that the empty result was written by the call and was not there before.
    std::memset(buffer, 'x', sizeof buffer);
    st_protocol_get_sip_domain(h, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected) << c.size;
  }
  st_protocol_stop(h);
  st_protocol_destroy(h);
}

TEST(SignallingService, SessionTimerAndContentTypes) {
  static const char* kNames[] = {"k-custom-data", "billing+xml"};
  tag_pod_string names[2] = {{13, kNames[0]}, {11, kNames[1]}};
  auto info = sttest::create_info();
  // The first number is the count of names, and the array holds exactly that many.
  info.custom_content_names = {2, 4 /* ignored */, names};
  // With a session timer of -1 both values come out as 90, even though the minimum asked for is
  // 1800. The pair 1800 and 600 further down is kept as given.
  info.session_timer = -1;
  info.min_session_timer = 1800;
  {
    Started s(info);
    auto* sys = s.service()->system();
    EXPECT_EQ(sys->session_timer(), 90);
    EXPECT_EQ(sys->min_session_timer(), 90);
    // Names are given without a main type; "application/" is put in front and their order is kept.
    EXPECT_EQ(sys->content_types(), (std::vector<std::string>{"application/k-custom-data", "application/billing+xml"}));
  }
  info.session_timer = 1800;
  info.min_session_timer = 600;
  Started s(info);
  EXPECT_EQ(s.service()->system()->session_timer(), 1800);
  EXPECT_EQ(s.service()->system()->min_session_timer(), 600);
}

TEST(SignallingService, RequestsRunOnTheMachineThreadInOrder) {
  Started s;
  static const char* kAlice = "alice";
  static const char* kBob = "bob";
  st_login_info login;
  login.user = {5, kAlice};
  ASSERT_TRUE(st_protocol_register(s.handle, &login, nullptr));
  st_session_params params;
  params.remote_user = {3, kBob};
  ASSERT_TRUE(st_protocol_create_outgoing_session(s.handle, nullptr, &params));
  // Waits for the result from the machine, unlike the two requests before it, whose true does not
  // tell that they have run.
  void* session = st_protocol_create_session_handle(s.handle);
  EXPECT_EQ(session, &s.rec.sess->token);
  static const char* kBilling = "billing";
  st_subscribe_params sp;
  sp.event = {7, kBilling};
  EXPECT_EQ(st_protocol_create_subscription(s.handle, &sp), s.rec.sub);
  // No extra wait is needed: create_subscription has returned its pointer, so the three requests
  // queued before it are in the journal too.
  EXPECT_EQ(s.rec.journal.snapshot(),
            (std::vector<std::string>{"reg:alice", "invite:bob", "create_session", "create_subscription:billing"}));
  EXPECT_NE(s.rec.journal.threads[0], std::this_thread::get_id());
}

TEST(SignallingService, RequestBeforeStartIsDroppedAndAWaitingOneReturnsNull) {
  siptest::LogCapture log;
  auto info = sttest::create_info();
  tag_service_handle* h = st_protocol_create(&info);
  Recording rec;
  rec.install(h);
  // True although the service is not started: the result says the request was taken, not that it
  // was carried out.
  EXPECT_TRUE(st_protocol_register_refresh(h));
  EXPECT_EQ(st_protocol_create_session_handle(h), nullptr);  // completes, does not hang
  st_protocol_destroy_register(h);
  EXPECT_TRUE(rec.journal.snapshot().empty());
  EXPECT_GE(log.text().find("unexpected event: 4") != std::string::npos, true);
  // Starting does not replay what was dropped. The journal at the end holds one create_session,
  // from the call after the start.
  st_protocol_start(h);
  EXPECT_NE(st_protocol_create_session_handle(h), nullptr);
  st_protocol_stop(h);
  // After stop, requests meet the final state: dropped again, waiting ones null.
  EXPECT_EQ(st_protocol_create_session_handle(h), nullptr);
  EXPECT_EQ(rec.journal.snapshot(), (std::vector<std::string>{"create_session"}));
  st_protocol_destroy(h);
}

TEST(SignallingService, StopBeforeStartAndCallbacksAfterStop) {
  siptest::LogCapture log;
  auto info = sttest::create_info();
  tag_service_handle* h = st_protocol_create(&info);
  st_protocol_stop(h);
  EXPECT_TRUE(log.contains("### ST_PROTOCOL STOPPED Event:stop"));
  st_protocol_stop(h);  // a second stop returns too
  Callbacks cbs;
  // Registering and unregistering a callback need no running machine, so both still work on a
  // stopped service.
  auto* reg = st_protocol_register_callback(h, &Callbacks::callback, &cbs);
  EXPECT_NE(reg, nullptr);
  st_protocol_unregister_callback(h, reg);
  st_protocol_destroy(h);
}

TEST(SignallingService, NotificationCallbackTakesCodeSevenOnly) {
  Started s;
  Callbacks note;
  EXPECT_TRUE(st_protocol_set_notification_callback(s.handle, &Callbacks::callback, &note));
  Callbacks other;
  // The slot holds one callback at a time, so a second one is refused and the first stays.
  EXPECT_FALSE(st_protocol_set_notification_callback(s.handle, &Callbacks::callback, &other));
  auto* svc = s.service();
  // Reports are made on the machine thread. The incoming session has code 7 and goes to the
  // notification callback alone; the other two, 0 and 14, go to the registered callback.
  ASSERT_TRUE(svc->post_call([svc] {
    int zero = 0;
    svc->system()->report(st_protocol_register_incoming_session, &zero);
    svc->system()->report(st_protocol_register_ok, &zero);
    svc->system()->report(st_protocol_session_trying, &zero);
  }));
  // Waits for the expected number of codes before any snapshot, because they arrive from another
  // thread.
  ASSERT_TRUE(s.cbs.wait_for(2));
  ASSERT_TRUE(note.wait_for(1));
  EXPECT_EQ(note.snapshot(), (std::vector<int>{7}));
  EXPECT_EQ(s.cbs.snapshot(), (std::vector<int>{0, 14}));
  EXPECT_TRUE(other.snapshot().empty());
}

// The owner of the notification callback can let go of it (only its own), and
// another can take its place.
TEST(SignallingService, NotificationCallbackIsClearedByItsOwnerOnly) {
  Started s;
  Callbacks note;
  Callbacks other;
  EXPECT_FALSE(st_protocol_set_notification_callback(s.handle, nullptr, &note));  // none set
  EXPECT_TRUE(st_protocol_set_notification_callback(s.handle, &Callbacks::callback, &note));
  // A null callback means "clear", and the context pointer tells who is asking. `other` does not
  // own the slot, so `note` stays in place.
  EXPECT_FALSE(st_protocol_set_notification_callback(s.handle, nullptr, &other));
  EXPECT_FALSE(st_protocol_set_notification_callback(s.handle, &Callbacks::callback, &other));
  EXPECT_TRUE(st_protocol_set_notification_callback(s.handle, nullptr, &note));
  EXPECT_TRUE(st_protocol_set_notification_callback(s.handle, &Callbacks::callback, &other));
  auto* svc = s.service();
  ASSERT_TRUE(svc->post_call([svc] {
    int zero = 0;
    svc->system()->report(st_protocol_register_incoming_session, &zero);
  }));
  ASSERT_TRUE(other.wait_for(1));
  EXPECT_EQ(other.snapshot(), (std::vector<int>{7}));
  EXPECT_TRUE(note.snapshot().empty());
}

TEST(SignallingService, ThrowingCallWakesItsWaiterAndTheMachineGoesOn) {
  siptest::LogCapture log;
  Started s;
  s.rec.sess->throw_on_create = true;
  // The exception is thrown on the machine thread while this thread waits; the waiter gets null
  // instead of hanging.
  EXPECT_EQ(st_protocol_create_session_handle(s.handle), nullptr);
  s.rec.sess->throw_on_create = false;
  EXPECT_EQ(st_protocol_create_session_handle(s.handle), &s.rec.sess->token);
  EXPECT_TRUE(log.contains("transition failed"));
  EXPECT_TRUE(log.contains("create failed on purpose"));
}

TEST(SignallingService, StopOvertakesQueuedRequests) {
  Started s;
  std::promise<void> release, holding;
  // A shared future can be copied into the posted call, which then holds its own copy of the gate.
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(s.service()->post_call([gate, &holding] {  // holds the machine
    holding.set_value();
    gate.wait();
  }));
  // Once this returns the blocking call has left the queue and is running, so it is not part of
  // the count below.
  holding.get_future().wait();
  ASSERT_TRUE(st_protocol_register_refresh(s.handle));
  ASSERT_TRUE(st_protocol_terminate_session(s.handle, nullptr, false));
  auto& queue = s.service()->get_queue();
  // st_protocol_stop waits for the machine, which is held until the release, so it needs a thread
  // of its own.
  std::thread stopper([&] { st_protocol_stop(s.handle); });
  // The stop is queued in front of the two requests (bounded real-time poll).
  for (int i = 0; i < 10000 && queue.size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Two requests and the stop. Releasing the machine before the stop is queued would let the
  // requests run and fill the journal.
  EXPECT_EQ(queue.size(), 3u);
  release.set_value();
  stopper.join();
  EXPECT_TRUE(s.rec.journal.snapshot().empty());
}

TEST(SignallingService, ThreadWordZeroRunsOnlyWhenPumped) {
  // With a thread word of 0 the service starts no thread: the request stays queued until
  // st_protocol_pump_messages runs it on the caller's thread, as the thread id below confirms.
  auto info = sttest::create_info(0);
  tag_service_handle* h = st_protocol_create(&info);
  Recording rec;
  rec.install(h);
  st_protocol_start(h);
  EXPECT_TRUE(st_protocol_register_refresh(h));
  EXPECT_TRUE(rec.journal.snapshot().empty());
  EXPECT_TRUE(st_protocol_pump_messages(h));
  EXPECT_EQ(rec.journal.snapshot(), (std::vector<std::string>{"refresh"}));
  EXPECT_EQ(rec.journal.threads[0], std::this_thread::get_id());
  st_protocol_destroy(h);
}

}  // namespace
