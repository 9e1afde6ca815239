// Session handles over a call double: binding, start order, the forwarding
// of reports to the parent, and the single stop.
#include <gtest/gtest.h>

#include "call_double.h"
#include "kmsdk/session.h"
#include "log_capture.h"

namespace {

namespace ev = kmsdk::fsm::event;

// Takes every holder the parent queue has now.
std::vector<std::unique_ptr<kcl::smx::detail::event_holder_base>> drain_parent(kcl::smx::event_queue& q) {
  // The holders move into this vector, so the events they own stay valid while a test reads them
  // through held(). The loop ends at the first null holder, whatever closed says.
  std::vector<std::unique_ptr<kcl::smx::detail::event_holder_base>> out;
  bool closed = false;
  while (auto h = q.pop(closed)) out.push_back(std::move(h));
  return out;
}

TEST(SessionHandle, KindsAndPstn) {
  calldouble::incoming in;
  calldouble::outgoing out;
  calldouble::conference conf;
  EXPECT_EQ(in.get_kind(), 0);
  EXPECT_EQ(out.get_kind(), 1);
  EXPECT_EQ(conf.get_kind(), 2);

  kcl::smx::event_queue parent;
  // Both handles get a service built with the same arguments, so the different answers come from
  // the kind of handle and not from the service.
  conf.set_service(std::make_shared<calldouble::service>(false, true), &parent);
  out.set_service(std::make_shared<calldouble::service>(false, true), &parent);
  EXPECT_FALSE(conf.is_pstn()) << "a conference is never a phone call";
  EXPECT_TRUE(out.is_pstn());
}

TEST(SessionHandle, UnboundHandlePostsNothingAndRefusesItsQueue) {
  // The capture surrounds the inner block, so messages logged while the handle is being destroyed
  // are caught as well.
  kcltest::LogCapture log;
  {
    calldouble::outgoing h;
    EXPECT_EQ(h.get_queue(), nullptr);
    EXPECT_FALSE(h.post(ev::api::hold()));
    EXPECT_EQ(h.get_system(), nullptr);
    h.start();
    h.stop();
    h.stop();
  }
  EXPECT_TRUE(log.contains("session not bound to a call"));
}

TEST(SessionHandle, OutgoingRegistersWhenBoundAndReportsCarryTheHandle) {
  kcl::smx::event_queue parent;
  auto svc = std::make_shared<calldouble::service>(false);
  calldouble::outgoing h;
  h.set_service(svc, &parent);
  ASSERT_NE(h.cookie(), nullptr);
  // Id 0 counts registrations and id 1 removals in these tests. An outgoing handle registers as
  // soon as it is bound, before start().
  EXPECT_EQ(svc->system()->count(0), 1);

  h.start();
  h.stop();
  auto got = drain_parent(parent);
  // Start and stop together leave exactly one report for the parent, and it names the handle
  // itself, so the parent can tell which session it belongs to.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->id(), ev::notify_session_state::id);
  const auto& report = static_cast<const ev::notify_session_state&>(got[0]->held());
  EXPECT_EQ(report.session, &h);
  EXPECT_EQ(report.state, 3);
}

TEST(SessionHandle, StopTwicePostsOneStopAndOneRemoval) {
  kcl::smx::event_queue parent;
  auto svc = std::make_shared<calldouble::service>(false);
  {
    calldouble::conference h;
    h.set_service(svc, &parent);
    h.start();
    h.stop();
    // The second stop() and then the destructor both find the handle already stopped. The counts
    // after the block stay at 1 only if each of them posts nothing.
    h.stop();
    EXPECT_TRUE(h.stopped());
    EXPECT_EQ(h.cookie(), nullptr);
  }  // destroying a stopped handle posts nothing more
  EXPECT_EQ(svc->system()->count(ev::api::stop::id), 1);
  EXPECT_EQ(svc->system()->count(1), 1);
}

TEST(SessionHandle, DestroyingABoundHandleStopsIt) {
  kcl::smx::event_queue parent;
  auto svc = std::make_shared<calldouble::service>(false);
  {
    // The handle is never started or stopped by hand, so the one stop and the one removal must
    // come from its destructor.
    calldouble::outgoing h;
    h.set_service(svc, &parent);
  }
  EXPECT_EQ(svc->system()->count(ev::api::stop::id), 1);
  EXPECT_EQ(svc->system()->count(1), 1);
}

TEST(SessionHandle, IncomingRegistersBeforeStartSoItsFirstReportArrives) {
  kcl::smx::event_queue parent;
  auto svc = std::make_shared<calldouble::service>(true);
  calldouble::incoming h;
  h.set_service(svc, &parent);
  EXPECT_EQ(h.cookie(), nullptr) << "incoming handles register when they start";
  h.start();
  ASSERT_NE(h.cookie(), nullptr);
  h.stop();
  const auto seen = svc->system()->seen();
  // The size is asserted first because the checks below index seen[0] and seen[1]. If start were
  // handled before the registration, a report it causes would find no handle to go to.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], 0) << "the registration is handled before api::start";
  EXPECT_EQ(seen[1], ev::api::start::id);
  auto got = drain_parent(parent);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(static_cast<const ev::notify_session_state&>(got[0]->held()).session, &h);
}

TEST(SessionHandle, AnIncomingHandleNeverStartedStopsWithoutRemoval) {
  kcl::smx::event_queue parent;
  auto svc = std::make_shared<calldouble::service>(false);
  calldouble::incoming h;
  h.set_service(svc, &parent);
  h.stop();
  EXPECT_EQ(svc->system()->count(ev::api::stop::id), 1);
  // An incoming handle registers in start(), which never ran here, so there is nothing to remove
  // although the stop itself is still posted.
  EXPECT_EQ(svc->system()->count(1), 0);
}

TEST(SessionHandle, ReportCodesFrom14AreIgnored) {
  kcl::smx::event_queue parent;
  calldouble::outgoing h;
  ev::notify_remote_message msg;
  msg.text = "hi";
  kmsdk::detail::forward_report(kmsdk::cb_remote_message, &msg, &h, &parent);
  // 14 is the first code outside the accepted range and 99 lies well beyond it. Of the three
  // forwards only the remote message reaches the queue, with its text kept and its session set to
  // the handle passed in.
  kmsdk::detail::forward_report(14, &msg, &h, &parent);
  kmsdk::detail::forward_report(99, &msg, &h, &parent);
  auto got = drain_parent(parent);
  ASSERT_EQ(got.size(), 1u);
  const auto& e = static_cast<const ev::notify_remote_message&>(got[0]->held());
  EXPECT_EQ(e.text, "hi");
  EXPECT_EQ(e.session, &h);
}

}  // namespace
