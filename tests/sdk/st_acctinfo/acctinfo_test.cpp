// The account-information service over the scripted signalling service:
// creation, the subscription's parameters, notifications in each state,
// refusals, stop in every state and reports that outlived their subscription.
#include "st_acctinfo/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "fake_signalling.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "kcl/settings.h"
#include "log_capture.h"
#include "main_thread_stop.h"
#include "st_protocol/records.h"

namespace {

// The length leaves out the closing NUL, and the result points at the caller's characters, so s
// must outlive every use of it.
tag_pod_string pod(const char* s) { return {static_cast<uint32_t>(std::strlen(s)), s}; }

// The strings are copies made inside the callback, so a test can read them after the service's
// record is gone. Fields that belong to the other code keep their defaults.
struct Report {
  int code = 0;
  std::string body;    // "billing+xml" of code 0
  std::string header;  // "K-Account-Info" of code 0
  int32_t reason = 0;  // code 1
};

// One service on the main run loop (thread is 0), joined to a scripted signalling service and a
// manual clock. Nothing moves unless the test runs the loop, so each test decides when queued work
// is handled. The service's callback appends to reports in order of arrival.
class Rig {
 public:
  // The stored setting is removed before creation because the service takes its expiry from it,
  // and a value left over from elsewhere would change the result. Pass false when a setting or a
  // scripted answer has to be in place before the service exists.
  explicit Rig(bool create_now = true) {
    kcl::preferences::remove("LoginKeepAlive");
    if (create_now) create();
  }
  // A test that destroys the service itself must set handle to null first. The loop runs once more
  // after the destroy, so that work still queued is handled while signalling and reports exist.
  ~Rig() {
    if (handle) st_acctinfo_destroy(handle);
    run();
    kcl::preferences::remove("LoginKeepAlive");
  }
  // The assertions return from create() alone, so after a failed creation the calling test carries
  // on and may find handle null.
  void create() {
    tag_st_acctinfo_create_info info;
    info.thread = 0;
    info.protocol = reinterpret_cast<tag_service_handle*>(&signalling);
    handle = st_acctinfo::create(info, signalling);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(st_acctinfo_register_callback(handle, &Rig::on_report, this), nullptr);
  }
  // The code decides what data points to: custom parameters for a notification, a failure record
  // for anything else. The cast is unchecked, so a new code with another record needs its own
  // branch here.
  static void on_report(int code, void* data, void* context) {
    Report r;
    r.code = code;
    if (code == st_acctinfo_notification) {
      rmp::custom_params custom(*static_cast<st_custom_params*>(data));
      custom.contents.get_param(r.body, "billing+xml", "");
      custom.headers.get_param(r.header, "K-Account-Info", "");
    } else {
      r.reason = static_cast<st_acctinfo_failure_info*>(data)->reason;
    }
    static_cast<Rig*>(context)->reports.push_back(r);
  }
  void run() { fnd::RunLoop::main().runFor(fnd::Ms(0)); }
  // Without a body the record carries no custom parameters. With one it also gets the fixed header
  // value "balance". The record and its pairs live on this stack frame, so the loop is run before
  // they go out of scope.
  void report(int code, const char* body = nullptr) {
    st_subscription_report record;
    record.subscription = subscription;
    tag_st_pair content{pod("billing+xml"), pod(body ? body : "")};
    tag_st_pair header{pod("K-Account-Info"), pod("balance")};
    if (body) {
      record.custom.contents = {1, sizeof(tag_st_pair), &content};
      record.custom.headers = {1, sizeof(tag_st_pair), &header};
    }
    signalling.report(code, &record);
    run();
  }
  // The subscription handle is read after the loop has handled the start. A report() made before
  // start() therefore carries a null subscription.
  void start() {
    st_acctinfo_start(handle);
    run();
    subscription = signalling.subscription_handle();
  }
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const auto& r : reports) out.push_back(r.code);
    return out;
  }

  // The clock comes first so that it is in place before create() runs in the constructor body, and
  // is destroyed after the members below it.
  fnd::ManualClock clock;
  fakes::FakeSignalling signalling;
  tag_service_handle* handle = nullptr;
  void* subscription = nullptr;
  std::vector<Report> reports;
};

TEST(AcctInfo, VersionAndCreation) {
  tag_service_version v;
  EXPECT_TRUE(st_acctinfo_get_version(&v));
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);

  kcltest::LogCapture log;
  fakes::FakeSignalling sig;
  tag_st_acctinfo_create_info info;
  info.thread = 0;
  info.protocol = reinterpret_cast<tag_service_handle*>(&sig);
  info.major = 2;
  EXPECT_EQ(st_acctinfo::create(info, sig), nullptr);
  EXPECT_TRUE(log.contains("the required service version is not supported"));
  info.major = 1;
  sig.refuse_subscription = true;
  EXPECT_EQ(st_acctinfo::create(info, sig), nullptr);
  EXPECT_TRUE(log.contains("Could not create Subscribe Internal Handle"));
  // The subscription has to succeed this time, or creation would end before it reached the
  // callback registration that is now refused.
  sig.refuse_subscription = false;
  sig.refuse_callback_registration = true;
  EXPECT_EQ(st_acctinfo::create(info, sig), nullptr);
  // The count is 1 over all the attempts so far: the first two failed before they had a
  // subscription to give back, and the third destroyed the one it had made.
  EXPECT_EQ(sig.count("destroy_subscription"), 1);  // nothing left behind
  info.protocol = nullptr;
  EXPECT_EQ(st_acctinfo::create(info, sig), nullptr);
  EXPECT_EQ(st_acctinfo_create(nullptr), nullptr);
}

TEST(AcctInfo, SubscriptionParameters) {
  // With no setting the expiry asked for is 3600, and a stored 20000 is passed on as it is.
  const struct {
    std::optional<int> setting;
    int32_t expires;
  } cases[] = {{std::nullopt, 3600}, {20000, 20000}};
  for (const auto& c : cases) {
    // The constructor clears the setting, so the value must be stored after it and before
    // create(), where the parameters are fixed.
    Rig rig(false);
    if (c.setting) kcl::preferences::set("LoginKeepAlive", fnd::Value(*c.setting));
    rig.create();
    EXPECT_EQ(rig.signalling.last_subscription_event(), "billing");
    EXPECT_EQ(rig.signalling.last_subscription().expires, c.expires);
    EXPECT_EQ(rig.signalling.count("subscribe"), 0);  // nothing sent before start
    st_acctinfo_destroy(rig.handle);
    // Cleared so that the destructor does not destroy the same service a second time.
    rig.handle = nullptr;
    EXPECT_EQ(rig.signalling.count("unregister_callback"), 1);
    EXPECT_EQ(rig.signalling.count("destroy_subscription"), 1);
  }
}

TEST(AcctInfo, NotificationsReachTheOwnerOnlyAfterAcceptance) {
  Rig rig;
  rig.start();
  EXPECT_EQ(rig.signalling.count("subscribe"), 1);
  // This one arrives before the subscription is accepted. It is dropped and not held back: the
  // reports after acceptance are just the two that follow, <balance>5</balance> and
  // <balance>4</balance>.
  rig.report(st_protocol_subscribe_notification, "<early/>");
  EXPECT_TRUE(rig.reports.empty());
  rig.report(st_protocol_subscribe_ok);
  rig.report(st_protocol_subscribe_notification, "<balance>5</balance>");
  rig.report(st_protocol_subscribe_notification, "<balance>4</balance>");
  ASSERT_EQ(rig.codes(), (std::vector<int>{0, 0}));
  EXPECT_EQ(rig.reports[0].body, "<balance>5</balance>");
  EXPECT_EQ(rig.reports[0].header, "balance");
  EXPECT_EQ(rig.reports[1].body, "<balance>4</balance>");
}

TEST(AcctInfo, RefusalsEndTheSubscription) {
  const struct {
    const char* what;
    std::function<void(Rig&)> reach;
  } cases[] = {
      {"refused at once", [](Rig&) {}},
      {"refused before the first notification", [](Rig& r) { r.report(st_protocol_subscribe_ok); }},
      {"failed later", [](Rig& r) {
         r.report(st_protocol_subscribe_ok);
         r.report(st_protocol_subscribe_notification, "<b/>");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.start();
    c.reach(rig);
    // The count is 0 for the first two cases and 1 for the last, where a notification was already
    // delivered. The refusal must add exactly one report to it.
    const size_t before = rig.reports.size();
    rig.report(st_protocol_subscribe_fail);
    ASSERT_EQ(rig.reports.size(), before + 1);
    EXPECT_EQ(rig.reports.back().code, 1);
    EXPECT_EQ(rig.reports.back().reason, 4);
    // Stays ended: later notifications and a start change nothing; a stop completes at once.
    rig.report(st_protocol_subscribe_notification, "<late/>");
    st_acctinfo_start(rig.handle);
    rig.run();
    EXPECT_EQ(rig.reports.size(), before + 1);
    // The 1 is the subscribe of the first start, so the start made after the refusal sent nothing.
    EXPECT_EQ(rig.signalling.count("subscribe"), 1);
    st_acctinfo_stop(rig.handle);
    EXPECT_EQ(rig.signalling.count("unsubscribe"), 0);
  }
}

TEST(AcctInfo, SubscribeNotTakenIsReported) {
  Rig rig(false);
  // The answer is scripted before the start. No failure report follows from signalling here: the
  // refused call is itself enough to give the owner code 1.
  rig.signalling.answer("subscribe", false);
  rig.create();
  rig.start();
  EXPECT_EQ(rig.codes(), std::vector<int>{1});
}

TEST(AcctInfo, UnexpectedEvents) {
  kcltest::LogCapture log;
  Rig rig;
  rig.start();
  rig.report(st_protocol_subscribe_ok);
  // After the first acceptance the service waits for a notification, so a second acceptance is
  // logged and otherwise ignored. The notification below still gets through, which shows that the
  // state did not change.
  rig.report(st_protocol_subscribe_ok);
  EXPECT_TRUE(log.contains("unexpected event: 4"));
  rig.report(st_protocol_subscribe_notification, "<b/>");
  st_acctinfo_start(rig.handle);
  rig.run();
  EXPECT_TRUE(log.contains("unexpected event: 2"));
  EXPECT_EQ(rig.codes(), std::vector<int>{0});
}

TEST(AcctInfo, ReportsForOtherSubscriptionsOrCodesAreDropped) {
  Rig rig;
  rig.start();
  rig.report(st_protocol_subscribe_ok);
  // The address of a local serves as a handle that matches no subscription and no service.
  int other = 0;
  st_subscription_report stray;
  stray.subscription = &other;
  // The fake is called directly because Rig::report() would fill in the right subscription.
  rig.signalling.report(st_protocol_subscribe_fail, &stray);  // not this subscription
  rig.signalling.report(st_protocol_subscribe_fail, nullptr);
  rig.signalling.report(12, nullptr);
  rig.signalling.report(7, nullptr);
  rig.run();
  EXPECT_TRUE(rig.reports.empty());
  st_acctinfo::st_sub_protocol_callback_fn(st_protocol_subscribe_fail, &stray, &other);  // no such service
}

TEST(AcctInfo, StopInEveryState) {
  const struct {
    const char* what;
    std::function<void(Rig&)> reach;
    bool unsubscribes;
  } cases[] = {
      {"idle", [](Rig&) {}, false},
      {"subscribing", [](Rig& r) { r.start(); }, true},
      {"notification pending", [](Rig& r) {
         r.start();
         r.report(st_protocol_subscribe_ok);
       }, true},
      {"ready", [](Rig& r) {
         r.start();
         r.report(st_protocol_subscribe_ok);
         r.report(st_protocol_subscribe_notification, "<b/>");
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.reach(rig);
    // Without this the stop would wait on this very thread, with nobody left to deliver a
    // confirmation or to advance the manual clock.
    rig.signalling.answer("unsubscribe", false);  // completes without waiting for code 11
    st_acctinfo_stop(rig.handle);
    st_acctinfo_stop(rig.handle);  // a second stop completes too
    // Two stops send one unsubscribe at most: the second finds the subscription already ended.
    // From idle there is nothing to end, so the count is 0.
    EXPECT_EQ(rig.signalling.count("unsubscribe"), c.unsubscribes ? 1 : 0);
  }
}

// A stop goes to the front of the queue: asked right after a start (a stop
// just after a login), it ends the service before the start is taken, and the
// start left behind it subscribes nothing.
TEST(AcctInfo, AStopOvertakingAQueuedStartDropsTheStart) {
  Rig rig;
  st_acctinfo_start(rig.handle);
  st_acctinfo_stop(rig.handle);
  rig.run();
  // The start that the stop overtook is still queued, and running the loop lets it be taken. The
  // fresh start after it shows that a stopped service does not subscribe again.
  rig.run();
  st_acctinfo_start(rig.handle);
  rig.run();
  EXPECT_EQ(rig.signalling.count("subscribe"), 0);
  EXPECT_EQ(rig.signalling.count("unsubscribe"), 0);
  EXPECT_TRUE(rig.reports.empty());
  rig.signalling.answer("unsubscribe", false);  // a subscription left live would not wait for code 11
  st_acctinfo_stop(rig.handle);                 // a later stop still completes
}

TEST(AcctInfo, StopCompletesOnConfirmationOrAfterSilence) {
  const struct {
    const char* what;
    bool confirm;
  } cases[] = {{"confirmed by code 11", true}, {"signalling service already stopped", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.start();
    rig.report(st_protocol_subscribe_ok);
    rig.report(st_protocol_subscribe_notification, "<b/>");
    std::atomic<bool> stopped{false};
    // The stop blocks until the unsubscribe is confirmed or times out, so it runs on a second
    // thread while this one keeps the main loop going. The thread uses the rig by reference and
    // must be joined before the rig goes.
    std::thread stopper([&] {
      st_acctinfo_stop(rig.handle);
      stopped = true;
    });
    fnd::RunLoop::main().runUntil([&] { return rig.signalling.count("unsubscribe") == 1; }, fnd::Ms(5000));
    // The unsubscribe has been sent, but there was no confirmation and the clock has not moved, so
    // the stop must still be waiting.
    EXPECT_FALSE(stopped);
    // Reports for the subscription arriving meanwhile are dropped.
    rig.report(st_protocol_subscribe_notification, "<late/>");
    if (c.confirm) {
      rig.report(st_protocol_unsubscribe_ok);
    } else {
      // Advancing the manual clock by 500 ms is enough to end the wait without any confirmation.
      rig.clock.advance(fnd::Ms(500));
    }
    fnd::RunLoop::main().runUntil([&] { return stopped.load(); }, fnd::Ms(5000));
    stopper.join();
    EXPECT_TRUE(stopped);
    // The single 0 is the notification from before the stop. The late one added nothing.
    EXPECT_EQ(rig.codes(), std::vector<int>{0});
  }
}

// The application stops the service from the main thread while the machine
// runs on its own and the signalling service never confirms the unsubscribe:
// the unsubscribe timer (on the main run loop) ends the stop.
TEST(AcctInfo, StopOnTheMainThreadWithTheMachineOnItsOwnThread) {
  fnd::ManualClock clock;
  fakes::FakeSignalling signalling;
  tag_st_acctinfo_create_info info;
  info.thread = 1;
  info.protocol = reinterpret_cast<tag_service_handle*>(&signalling);
  tag_service_handle* handle = st_acctinfo::create(info, signalling);
  ASSERT_NE(handle, nullptr);
  st_acctinfo_start(handle);
  // The subscribe is sent from the service's own thread, so the test polls for it and does not run
  // a loop. The subscription handle is read after that.
  ASSERT_TRUE(testsupport::eventually([&] { return signalling.count("subscribe") == 1; }));
  st_subscription_report record;
  record.subscription = signalling.subscription_handle();
  signalling.report(st_protocol_subscribe_ok, &record);
  EXPECT_TRUE(testsupport::stops_on_main_thread(
      clock, [&] { st_acctinfo_stop(handle); },
      [&] {
        st_subscription_report confirm;
        confirm.subscription = signalling.subscription_handle();
        signalling.report(st_protocol_unsubscribe_ok, &confirm);
      }));
  EXPECT_EQ(signalling.count("unsubscribe"), 1);
  EXPECT_TRUE(st_acctinfo_destroy(handle));
}

TEST(AcctInfo, BadHandles) {
  kcltest::LogCapture log;
  // Readable zeroed memory that is no service: the handle check can look at it and must turn it
  // away. The loop at the end shows that none of the refused calls wrote to it.
  int garbage[16] = {};
  auto* bad = reinterpret_cast<tag_service_handle*>(garbage);
  st_acctinfo_start(bad);
  st_acctinfo_stop(bad);
  EXPECT_EQ(st_acctinfo_register_callback(bad, nullptr, nullptr), nullptr);
  EXPECT_FALSE(st_acctinfo_unregister_callback(bad, nullptr));
  // Destroying a null handle counts as success, unlike the other calls, which refuse the bad one.
  EXPECT_TRUE(st_acctinfo_destroy(nullptr));
  EXPECT_TRUE(log.contains("the service is corrupted"));
  for (int g : garbage) EXPECT_EQ(g, 0);
}

}  // namespace
