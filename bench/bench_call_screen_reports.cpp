// Mute and unmute reports (information 37 and 38) delivered into the call
// layer's callback from a thread standing in for the SDK's, until the call
// screen's mute button shows the last one on the main loop, against a bare
// callback posting a closure that sets the button. The SDK thread's time per
// report is printed for both. The work spans two threads, so both are timed
// by the processor time of the whole process on one core (see
// bench/ratio_reporter.h), not by how soon a busy machine lets the main
// loop run. The SDK is the recording stand-in: a round
// waits until the main loop holds no more work, which a live service's
// timers never allow, and the figures are the call layer's own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "call_screens_rig.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk_recorder.h"
#include "ratio_reporter.h"
#include "ui/button.h"

namespace {

constexpr int kMuteReportsPerRound = 1000;

// Sends the reports on a thread of its own while the main thread serves the
// loop until `shown` says the last one reached the button; returns the SDK
// thread's time in nanoseconds.
template <class Deliver, class Shown>
int64_t muteReportsRound(Deliver deliver, Shown shown) {
  std::atomic<bool> sent{false};
  int64_t sdkNanos = 0;
  std::thread sdk([&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMuteReportsPerRound; ++i) deliver(i);
    sdkNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    sent = true;
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!sent.load() || fnd::RunLoop::main().pendingWork() > 0 || !shown()) &&
         std::chrono::steady_clock::now() < limit)
    fnd::RunLoop::main().runFor(fnd::Ms(1));
  sdk.join();
  if (!shown()) return -1;
  return sdkNanos;
}

// The last report of a round is 37 (muted) on even rounds, 38 on odd ones.
int muteInfoFor(int i, int64_t round) { return ((i + round) % 2 == 0) ? 38 : 37; }

// The benchmark's rounds: `deliver(i, round)` sends report i of a round and
// the button must end selected as the round's last report says. Prints the
// SDK thread's time per report; false (the benchmark skipped) when a round's
// last report never showed.
template <class Deliver>
bool runMuteRounds(benchmark::State& state, const ui::Button& button, Deliver deliver) {
  int64_t round = 0, sdkNanos = 0;
  for (auto _ : state) {
    const bool last = muteInfoFor(kMuteReportsPerRound - 1, round) == 37;
    const int64_t nanos =
        muteReportsRound([&](int i) { deliver(i, round); }, [&] { return button.isSelected() == last; });
    if (nanos < 0) {
      state.SkipWithError("the button never showed the last report");
      return false;
    }
    sdkNanos += nanos;
    ++round;
  }
  const double reports = static_cast<double>(state.iterations()) * kMuteReportsPerRound;
  state.counters["sdk_ns_per_report"] = static_cast<double>(sdkNanos) / reports;
  state.SetItemsProcessed(static_cast<int64_t>(reports));
  return true;
}

void BM_MuteReportsToButton(benchmark::State& state) {
  kmsdk_recorder::Recorder::shared().reset();
  benchscreens::CallRig rig;
  rig.manager->makeVoiceCallFor("bob");
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  auto call = rig.manager->activeCall();
  auto screen = std::dynamic_pointer_cast<calls::VLMediaCallViewController>(rig.manager->callViewController());
  if (!call || !screen) {
    state.SkipWithError("no call screen");
    return;
  }
  auto button = screen->voiceControls()->muteButton();
  void* session = call->nativeHandle();
  tag_service_handle* service = rig.service();
  const bool shown = runMuteRounds(state, *button, [&](int i, int64_t round) {
    kmsdk_event_call_info_data info{muteInfoFor(i, round), 0, 0};
    calls::KMediaControllerEventCallback(session, kmsdk_event_call_info, &info, service);
  });
  if (!shown) return;
  // Ended as the SDK ends it, so the controller lets go of the call too.
  rig.inject(session, kmsdk_call_ended);
  rig.inject(session, kmsdk_call_stopped);
}
BENCHMARK(BM_MuteReportsToButton)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_MuteReportsBarePosting(benchmark::State& state) {
  auto button = ui::Button::create({0, 0, 100, 64});
  runMuteRounds(state, *button, [&](int i, int64_t round) {
    const bool muted = muteInfoFor(i, round) == 37;
    fnd::RunLoop::main().perform([button, muted] { button->setSelected(muted); });
  });
}
BENCHMARK(BM_MuteReportsBarePosting)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-call-screen-reports-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fnd::Paths::setHome(tmpl);
  const int rc = bench::runWithRatios(
      argc, argv,
      {{"BM_MuteReportsToButton/process_time", "BM_MuteReportsBarePosting/process_time", 3, true}});
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
