#include "messaging/vl_backend_poll_schedule.h"

#include <gtest/gtest.h>

#include <vector>

#include "fnd/clock.h"
#include "fnd/run_loop.h"

namespace messaging {
namespace {

// Polls and keep-alives are recorded with the manual clock's second at which
// they happened, counted from the start of the test.
class PollScheduleTest : public ::testing::Test {
 protected:
  VLBackendPollSchedule::Hooks hooks() {
    return {[this] { polls.push_back(elapsed()); }, [this] { ++keepAlives; }, [this] { return background; },
            [this] { return lastKeepAlive; }};
  }
  double elapsed() const { return fnd::Clock::secondsSince1970() - start; }
  // Moves the clock one second at a time so each due timer fires at its second.
  void advance(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock.advance(fnd::Ms(1000));
      fnd::RunLoop::main().runFor(fnd::Ms(0));
    }
  }
  // A poll reply arrives: the backend schedules the next poll.
  void replyToPolls() {
    if (replied < polls.size()) {
      replied = polls.size();
      schedule.scheduleNextPoll();
    }
  }
  void runWithReplies(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      replyToPolls();
      advance(1);
    }
    replyToPolls();
  }

  fnd::ManualClock clock;
  double start = fnd::Clock::secondsSince1970();
  std::vector<double> polls;
  size_t replied = 0;
  int keepAlives = 0;
  bool background = false;
  double lastKeepAlive = fnd::Clock::secondsSince1970();
  VLBackendPollSchedule schedule{hooks()};
};

TEST_F(PollScheduleTest, PollsAtOnceThenAtGrowingIntervalsUpTo32Seconds) {
  ASSERT_TRUE(schedule.beginPeriodicals());
  EXPECT_TRUE(schedule.isFirstPoll());
  runWithReplies(8 + 14 + 20 + 26 + 32 + 32);
  EXPECT_EQ(polls, (std::vector<double>{0, 8, 22, 42, 68, 100, 132}));
  EXPECT_EQ(keepAlives, 0);
}

TEST_F(PollScheduleTest, ActivityBringsAFarPollTo8SecondsAndLeavesANearOneAlone) {
  schedule.beginPeriodicals();
  runWithReplies(8 + 14 + 20);  // polls at 0, 8, 22, 42; next in 26 s
  ASSERT_EQ(schedule.pollInterval(), 32u);
  schedule.resetPollingScheduleForActivityEvent();
  EXPECT_DOUBLE_EQ(schedule.secondsUntilNextPoll(), 8);
  runWithReplies(8 + 14);
  EXPECT_EQ(polls, (std::vector<double>{0, 8, 22, 42, 50, 64}));

  advance(12);  // the 20 s timer after the poll at 64 has 8 s left: unchanged
  schedule.resetPollingScheduleForActivityEvent();
  EXPECT_DOUBLE_EQ(schedule.secondsUntilNextPoll(), 8);
  advance(2);
  schedule.resetPollingScheduleForActivityEvent();
  EXPECT_DOUBLE_EQ(schedule.secondsUntilNextPoll(), 6);

  schedule.endPeriodicals();
  schedule.resetPollingScheduleForActivityEvent();  // no timer: interval only
  EXPECT_FALSE(schedule.hasScheduledPoll());
  EXPECT_EQ(schedule.pollInterval(), 8u);
}

TEST_F(PollScheduleTest, PushMovesThePollToAbout8SecondsAfterThePrevious) {
  struct Case {
    int pushAfter;     // seconds after the poll at which the push comes
    uint32_t interval;  // interval of the timer then running
    double pollsIn;     // seconds from the push to the next poll; 0: at once
  };
  for (const Case& c : {Case{3, 20, 5}, Case{9, 20, 0}, Case{2, 8, 6}, Case{7, 20, 1}}) {
    SCOPED_TRACE(c.pushAfter);
    polls.clear();
    schedule.beginPeriodicals();  // polls now, interval 8
    // Replace the timer until one of the wanted interval runs from that poll.
    for (uint32_t i = VLBackendPollSchedule::kFirstInterval; i <= c.interval; i += VLBackendPollSchedule::kIntervalStep)
      schedule.scheduleNextPoll();
    ASSERT_DOUBLE_EQ(schedule.secondsUntilNextPoll(), c.interval);
    advance(c.pushAfter);
    double before = elapsed();
    size_t count = polls.size();
    schedule.resetPollingScheduleForPushNotification();
    EXPECT_TRUE(schedule.receivingPushNotifications());
    if (c.pollsIn == 0) {
      EXPECT_EQ(polls.size(), count + 1);
    } else {
      EXPECT_DOUBLE_EQ(schedule.secondsUntilNextPoll(), c.pollsIn);
      advance(static_cast<int>(c.pollsIn));
      ASSERT_EQ(polls.size(), count + 1);
      EXPECT_DOUBLE_EQ(polls.back() - before, c.pollsIn);
    }
    schedule.endPeriodicals();
  }
  schedule.endPeriodicals();
  schedule.resetPollingScheduleForPushNotification();  // none scheduled: interval only
  EXPECT_FALSE(schedule.hasScheduledPoll());
  EXPECT_EQ(schedule.pollInterval(), 8u);
}

// A file transfer waiting for its next step brings a far poll to within a
// second and polls every second for the window asked (a later end asked
// before stands); then the interval grows again from where it stood. A poll
// under way when it is asked is followed within a second of its reply.
TEST_F(PollScheduleTest, AWaitingFileTransferPollsEverySecondForItsWindow) {
  schedule.beginPeriodicals();
  runWithReplies(8 + 14);  // polls at 0, 8, 22; next in 20 s
  schedule.pollOftenForFileTransferFor(5);
  EXPECT_DOUBLE_EQ(schedule.secondsUntilNextPoll(), 1);
  schedule.pollOftenForFileTransferFor(2);  // ends before the window asked before
  runWithReplies(6);
  EXPECT_EQ(polls, (std::vector<double>{0, 8, 22, 23, 24, 25, 26, 27}));
  EXPECT_FALSE(schedule.isPollingOftenForFileTransfer());
  EXPECT_DOUBLE_EQ(schedule.secondsUntilNextPoll(), 26 - 1);  // the interval it had, from the poll at 27

  // Asked while its poll is under way: the reply's timer takes a second.
  advance(25);
  ASSERT_EQ(polls.back(), 27 + 26);  // not yet answered
  EXPECT_FALSE(schedule.hasScheduledPoll());
  schedule.pollOftenForFileTransferFor(3);
  replyToPolls();
  EXPECT_DOUBLE_EQ(schedule.secondsUntilNextPoll(), 1);
}

TEST_F(PollScheduleTest, KeepAliveOnlyAfterMoreThanAnHour) {
  for (auto [age, sent] : {std::pair{3600.0, 0}, std::pair{3601.0, 1}}) {
    keepAlives = 0;
    lastKeepAlive = fnd::Clock::secondsSince1970() - age;
    schedule.scheduleNextPoll();
    EXPECT_EQ(keepAlives, sent) << age;
  }
}

TEST_F(PollScheduleTest, BackgroundDropsTheTimerAndMakesNoNewOne) {
  schedule.beginPeriodicals();
  schedule.scheduleNextPoll();
  background = true;
  schedule.endPeriodicals();
  schedule.scheduleNextPoll();
  EXPECT_FALSE(schedule.hasScheduledPoll());
  EXPECT_FALSE(schedule.beginPeriodicals());
  advance(60);
  EXPECT_EQ(polls.size(), 1u);
  background = false;
  EXPECT_TRUE(schedule.beginPeriodicals());  // back in the foreground: at once
  EXPECT_EQ(polls.size(), 2u);
  EXPECT_EQ(schedule.pollInterval(), 8u);
}

}  // namespace
}  // namespace messaging
