// The account-information service over the real signalling service, stopped
// from a thread that is neither its own nor the main thread (as the SDK's
// thread stops it when it logs in again or shuts down). The signalling
// service ends the subscription itself and reports it at once, so the stop
// returns without the unanswered-unsubscribe timer: the manual clock stands
// still and nobody turns the main run loop, which on the SDK's thread may
// well be busy elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "main_thread_stop.h"
#include "st_acctinfo/st_acctinfo.h"
#include "support/signalling_fixture.h"

namespace {

TEST(AcctInfoOverSignalling, StopFromAnotherThreadNeedsNoTimer) {
  const struct {
    const char* what;
    int subscribe_answer;  // 0: the SUBSCRIBE is never answered (the server is gone)
    size_t reports;
  } cases[] = {{"subscription unanswered", 0, 0}, {"subscription accepted", 200, 0}, {"subscription refused", 403, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fnd::ManualClock clock;
    sttest::SignallingFixture f;
    ASSERT_TRUE(f.reg());
    f.answer(f.last_sent(), 200);
    f.reports.take();

    std::atomic<size_t> reports{0};
    tag_st_acctinfo_create_info info;
    info.thread = 1;
    info.protocol = f.handle;
    tag_service_handle* acct = st_acctinfo_create(&info);
    ASSERT_NE(acct, nullptr);
    ASSERT_NE(st_acctinfo_register_callback(
                  acct, [](int, void*, void* n) { ++*static_cast<std::atomic<size_t>*>(n); }, &reports),
              nullptr);
    const size_t sent = f.sent_count();
    st_acctinfo_start(acct);
    ASSERT_TRUE(testsupport::eventually([&] {
      f.settle();
      return f.sent_count() == sent + 1;
    }));
    ASSERT_EQ(f.last_sent().method(), "SUBSCRIBE");
    if (c.subscribe_answer != 0) {
      f.answer(f.last_sent(), c.subscribe_answer);
      EXPECT_TRUE(testsupport::eventually([&] { return reports.load() == c.reports; }));
    }

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      st_acctinfo_stop(acct);
      stopped = true;
    });
    const bool returned = testsupport::eventually([&] { return stopped.load(); });
    EXPECT_TRUE(returned) << "the stop waited for the unsubscribe timer";
    if (!returned) {
      // Let the timer end the stop so that the test ends.
      clock.advance(fnd::Ms(500));
      fnd::RunLoop::main().runUntil([&] { return stopped.load(); }, fnd::Ms(5000));
    }
    stopper.join();
    f.settle();
    EXPECT_EQ(f.sent_count(), sent + 1);  // ending the subscription sends nothing
    EXPECT_EQ(reports.load(), c.reports);
    EXPECT_TRUE(st_acctinfo_destroy(acct));
  }
}

}  // namespace
