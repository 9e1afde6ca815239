// The session table behind the shut-down: real call handles over call
// doubles, one that stops and one whose machine never runs.
#include <gtest/gtest.h>

#include "call_double.h"
#include "log_capture.h"
#include "system_rig.h"

namespace {

using kmsdk::system_state;
using sysmrig::Rig;
namespace ev = kmsdk::fsm::event;

TEST(SystemSessions, TableIsKeyedByTheWholeHandleAddress) {
  kmsdk::session_table table;
  auto a = std::make_shared<calldouble::outgoing>();
  auto b = std::make_shared<calldouble::outgoing>();
  table.add(a);
  table.add(b);
  EXPECT_EQ(table.count(), 2u);
  EXPECT_EQ(table.find(a.get()), a);
  EXPECT_EQ(table.find(b.get()), b);
  table.remove(a.get());
  EXPECT_EQ(table.find(a.get()), nullptr);
  EXPECT_EQ(table.count(), 1u);
}

TEST(SystemSessions, LoggedInIsForwardedToEverySessionQueue) {
  kmsdk::session_table table;
  auto svc = std::make_shared<calldouble::service>(true);
  auto h = std::make_shared<calldouble::incoming>();
  h->set_service(svc, nullptr);
  table.add(h);
  ev::streg::login_ok ok;
  ok.address = "127.0.0.1";
  table.forward_login_ok(ok);
  EXPECT_EQ(svc->get_queue().size(), 1u);
  svc->start_own_thread();  // lets the handle's stop finish
}

TEST(SystemSessions, ShutdownWaitsForEachSessionAtMostTheShutdownWait) {
  kcltest::LogCapture log;
  Rig r;
  r.sys().config.shutdown_delay = 500;  // real time: the stuck call costs this much
  auto table = std::make_unique<kmsdk::session_table>();
  auto stopping = std::make_shared<calldouble::outgoing>();
  stopping->set_service(std::make_shared<calldouble::service>(false), &r.svc->get_queue());
  // A call whose machine does not run until after the SDK has stopped.
  auto stuck_service = std::make_shared<calldouble::service>(true);
  auto stuck = std::make_shared<calldouble::incoming>();
  stuck->set_service(stuck_service, &r.svc->get_queue());
  table->add(stopping);
  table->add(stuck);
  r.sys().sessions = std::move(table);
  r.start();
  r.logged_in();
  r.post(ev::api::stop(), true);
  EXPECT_EQ(r.state(), system_state::final_state);
  EXPECT_TRUE(stopping->stopped());
  EXPECT_EQ(stopping->service()->system()->count(ev::api::stop::id), 1);
  EXPECT_EQ(log.count("destroy session: system="), 2);
  EXPECT_EQ(log.count("the session did not stop within 500 ms"), 1);
  EXPECT_EQ(r.reports.back(), sysmrig::text(10, ""));
  stuck_service->start_own_thread();
}

}  // namespace
