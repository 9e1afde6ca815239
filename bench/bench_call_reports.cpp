// SDK reports through the call layer: 10,000 level reports (code 4) from a
// thread standing in for the SDK's, through the call layer's callback (lock,
// copy into owned values, post) to the call's microphone level on the main
// loop; against a bare callback that posts a closure storing the level. The
// goal is twice the reference's time or less; allocations per report are
// printed for both. The work spans two threads, so both are timed by the
// processor time of the whole process (one thread's would leave out the
// other's), on one core with the threads taking turns (see
// bench/ratio_reporter.h): the wall clock would also count how long a busy
// machine keeps the other thread waiting.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "allocation_counter.h"
#include "calls/kmedia_controller.h"
#include "calls/kmedia_report.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk_recorder.h"

#include "fnd/run_loop.h"

namespace {

constexpr int kCallReportsPerRound = 10000;

// Runs `deliver` for every report on a thread of its own while the main
// thread serves the main loop until all posted work is done. The loop
// sleeps until work or the last report's wake-up comes, rather than looking
// every millisecond: on a core whose threads take turns each such look
// would wait for the running thread's turn to end.
template <class Deliver>
void callReportsRound(Deliver deliver) {
  std::atomic<bool> sent{false};
  std::thread sdk([&] {
    for (int i = 0; i < kCallReportsPerRound; ++i) deliver(i);
    sent = true;
    fnd::RunLoop::main().wakeUp();
  });
  fnd::RunLoop::main().runUntil([&] { return sent.load() && fnd::RunLoop::main().pendingWork() == 0; },
                                fnd::Ms(60000));
  sdk.join();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
}

void BM_LevelReportsThroughCallLayer(benchmark::State& state) {
  kmsdk_recorder::Recorder::shared().reset();
  auto controller = calls::KMediaController::create();
  controller->setLoginCredentials(fnd::Dict{{"username", "ann"}, {"mpopResourceId", "r"}});
  auto call = controller->startPCToPCCallToUserWithIdentity(
      calls::KMediaIdentity::identityWithIdentifier(std::string("bob")));
  void* session = call->nativeHandle();
  void* handle = controller->nativeHandle();
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    callReportsRound([&](int i) {
      kmsdk_event_audio_data level{1, i % 100};
      calls::KMediaControllerEventCallback(session, kmsdk_event_audio, &level, handle);
    });
  }
  if (call->microphoneLevel() != static_cast<float>((kCallReportsPerRound - 1) % 100)) state.SkipWithError("level lost");
  const double reports = static_cast<double>(state.iterations()) * kCallReportsPerRound;
  state.counters["allocs_per_report"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before) / reports);
  state.SetItemsProcessed(static_cast<int64_t>(reports));
}
BENCHMARK(BM_LevelReportsThroughCallLayer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_LevelReportsBarePosting(benchmark::State& state) {
  float stored = 0;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    callReportsRound([&](int i) {
      const int32_t level = i % 100;
      fnd::RunLoop::main().perform([&stored, level] { stored = static_cast<float>(level); });
    });
  }
  benchmark::DoNotOptimize(stored);
  const double reports = static_cast<double>(state.iterations()) * kCallReportsPerRound;
  state.counters["allocs_per_report"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before) / reports);
  state.SetItemsProcessed(static_cast<int64_t>(reports));
}
BENCHMARK(BM_LevelReportsBarePosting)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
