// The one-shot stopwatch (on the manual clock) and the trace printer.
#include "base/mach_timer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <regex>
#include <vector>

#include "base/prof_tracer.h"
#include "fnd/clock.h"

namespace base {
namespace {

// Tests a one-shot stopwatch and a trace printer that hands queued lines to a thread of its own. A
// manual clock moves only when told to, which makes durations and printed time stamps exact. For
// misuse of the stopwatch, this helper turns the exception into "name: text", so a table row can
// compare both at once, and returns "nothing" if the call does not throw. The printer is observed
// through its output callback: one test waits for lines to arrive, the other holds the callback
// back to fill the queue.
std::string raisedBy(const std::function<void()>& use) {
  try {
    use();
  } catch (const MachTimerException& e) {
    return e.name() + ": " + e.what();
  }
  return "nothing";
}

TEST(MachTimer, MeasuresTheTimeBetweenStartAndStop) {
  fnd::ManualClock clock;
  MachTimer timer = MachTimer::unstartedMachTimer();
  EXPECT_EQ(timer.status(), MachTimer::NotStarted);
  timer.start();
  EXPECT_EQ(timer.status(), MachTimer::Running);
  EXPECT_TRUE(timer.isStarted());
  clock.advance(fnd::Ms(1500));
  // The twin shares the start but stops on its own: stopped 500 ms after the first timer, it reads
  // 1.5 + 0.5 = 2.0 seconds.
  MachTimer twin = timer.machTimerWithIdenticalStartTime();
  EXPECT_EQ(twin.startTicks(), timer.startTicks());
  EXPECT_DOUBLE_EQ(timer.stopAndReturnDuration(), 1.5);
  EXPECT_EQ(timer.status(), MachTimer::Stopped);
  EXPECT_TRUE(timer.isStopped());
  EXPECT_DOUBLE_EQ(timer.duration(), 1.5);

  clock.advance(fnd::Ms(500));
  twin.stop();
  EXPECT_DOUBLE_EQ(twin.duration(), 2.0);
  MachTimer started = MachTimer::startedMachTimer();
  EXPECT_EQ(started.status(), MachTimer::Running);
}

TEST(MachTimer, UseOutOfOrderRaisesNamedExceptions) {
  struct Row {
    const char* what;
    // Wrapped in a function so that the exception is thrown inside raisedBy and not while the
    // table is being built.
    std::function<void()> use;
    const char* raised;
  } rows[] = {
      {"start twice", [] { MachTimer::startedMachTimer().start(); },
       "MachTimerAlreadyStartedException: MachTimer is a one-shot object - you can't start it twice."},
      {"stop before start", [] { MachTimer::unstartedMachTimer().stop(); },
       "MachTimerNotAlreadyStartedException: MachTimer must be started before you stop it. MachTimer is not yet "
       "psychic."},
      {"stop twice",
       [] {
         MachTimer t = MachTimer::startedMachTimer();
         t.stop();
         t.stop();
       },
       "MachTimerNotStoppedException: MachTimer has already been stopped."},
      {"duration before start", [] { (void)MachTimer::unstartedMachTimer().duration(); },
       "MachTimerNotAlreadyStartedException: MachTimer must be started before you try to acquire a final duration "
       "readout. MachTimer is not yet psychic."},
      {"duration while running", [] { (void)MachTimer::startedMachTimer().duration(); },
       "MachTimerNotStoppedException: MachTimer must stopped in order to acquire a final duration readout. "
       "MachTimer is not yet psychic."},
      {"twin of an unstarted timer", [] { (void)MachTimer::unstartedMachTimer().machTimerWithIdenticalStartTime(); },
       "MachTimerNotAlreadyStartedException: MachTimer must be started before it can share its start time."},
  };
  for (const auto& row : rows) EXPECT_EQ(raisedBy(row.use), row.raised) << row.what;
}

// Collects the printer's lines; the test waits for them on a condition.
class PrintedLines {
 public:
  VFProfTracer::Output output() {
    // The callback keeps a pointer to this object, which must therefore outlive the tracer. The
    // test declares it first, so it is destroyed last.
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    };
  }
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate covers lines that arrived before the wait began. After ten seconds the wait
    // gives up and returns what there is, so callers must check the count.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST(VFProfTracer, PrintsQueuedLinesWithThreadAndMicroseconds) {
  fnd::ManualClock clock(2'000);  // 2 s of ticks: 2,000,000 us
  PrintedLines printed;
  auto tracer = VFProfTracer::create(printed.output());
  ASSERT_TRUE(tracer) << "no named semaphore on this machine";
  EXPECT_TRUE(tracer->trace("open %s as %s\n", "a.txt", "ann"));
  // Only %s takes an argument and %% prints one percent sign. %d is copied as it stands, and so is
  // a %s left without an argument.
  EXPECT_TRUE(tracer->trace("100%% of %s, %d %s %s\n", "x", "y"));
  std::vector<std::string> lines = printed.waitFor(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("VFPROF:[0-9]+:2000000: open a.txt as ann\n"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("VFPROF:[0-9]+:2000000: 100% of x, %d y %s\n"))) << lines[1];
  EXPECT_GE(tracer->maxQueuedLines(), 1u);
}

TEST(VFProfTracer, ARingOfQueuedLinesDropsWhatDoesNotFitAndEndsCleanly) {
  std::mutex gate;
  // Locked before the tracer exists, so the printer cannot get past its first line early.
  std::unique_lock hold(gate);
  std::atomic<int> printedCount{0};
  // The printer blocks on its first line until the test has filled the ring.
  auto tracer = VFProfTracer::create([&](std::string_view) {
    // The count is raised before the wait and equals zero only for the first line, so later lines
    // pass without touching the gate.
    if (printedCount++ == 0) std::lock_guard wait(gate);
  });
  ASSERT_TRUE(tracer);
  size_t accepted = 0;
  // The ring holds kTraceLines lines. If the printer has already taken the first one out and is
  // blocked on it, one more fits, hence kTraceLines or kTraceLines + 1 accepted and the other 9 or
  // 10 refused.
  for (size_t i = 0; i < VFProfTracer::kTraceLines + 10; ++i) accepted += tracer->trace("line\n") ? 1 : 0;
  EXPECT_GE(accepted, VFProfTracer::kTraceLines);
  EXPECT_LE(accepted, VFProfTracer::kTraceLines + 1);
  EXPECT_LE(tracer->maxQueuedLines(), VFProfTracer::kTraceLines);
  // Must come before the reset: ending the tracer waits for the queued lines, and with the gate
  // still held the printer would never finish.
  hold.unlock();
  tracer.reset();  // prints what is queued, then the thread ends
  // Every accepted line was printed and no refused one, and no wait is needed because the thread
  // has ended.
  EXPECT_EQ(static_cast<size_t>(printedCount.load()), accepted);
}

}  // namespace
}  // namespace base
