// The call screens' hot paths, each against its bare reference:
// (a) a dialpad Call button's tap through the call manager's checks, the
//     media controller and the phone's call screen until the SDK is asked to
//     initiate the session, against the four bare SDK calls the path makes
//     (create session, audio media, update, initiate) with the same records
//     on the same started service. Each round is ended by injected states 10
//     and 11 (not timed); after the rounds no call and no screen may be left.
// (b) mute and unmute reports (information 37 and 38) delivered into the
//     call layer's callback from a thread standing in for the SDK's, until
//     the screen's mute button shows the last one on the main loop, against
//     a bare callback posting a closure that sets the button. The SDK
//     thread's time per report is printed for both.
// The SDK is the recording stand-in, so the figures are the call layer's own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "calls/call_environment.h"
#include "calls/kmedia_additions.h"
#include "calls/kmedia_controller.h"
#include "calls/kmedia_report.h"
#include "calls/vl_media_call_view_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk_recorder.h"
#include "ratio_reporter.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/window.h"

namespace {

using calls::KMediaCall;

// A call manager over its own media controller and the recording SDK, with
// the phone's call screen, logged in.
struct CallRig {
  calls::KMediaControllerPtr controller;
  std::shared_ptr<calls::VLMediaControllerDelegate> manager;

  CallRig() {
    kmsdk_recorder::Recorder::shared().reset();
    calls::CallEnvironment environment;
    environment.isApplicationInBackground = [] { return false; };
    environment.remoteFeatureBits = [] { return 0xFFFFFFFFu; };
    calls::CallEnvironment::install(std::move(environment));
    controller = calls::KMediaController::create();
    calls::VLMediaControllerDelegateSeams seams;
    seams.controller = controller;
    seams.makeCallScreen = [this](const calls::KMediaCallPtr&, bool) -> calls::KPMediaCallScreenPtr {
      calls::VLMediaCallScreenSeams screenSeams;
      std::weak_ptr<calls::VLMediaControllerDelegate> weak = manager;
      screenSeams.activeCall = [weak] {
        auto m = weak.lock();
        return m ? m->activeCall() : nullptr;
      };
      screenSeams.flipCamera = [] {};
      screenSeams.deviceFeatures = [] { return 15; };
      return calls::VLMediaCallViewController::create(std::move(screenSeams));
    };
    seams.reportError = [](const fnd::ErrorPtr&) {};
    seams.dismissAnyModalViewControllersAndHideKeyboard = [] {};
    seams.myRawID = [] { return std::string("ann"); };
    seams.userName = [] { return std::string("ann"); };
    seams.cookies = [] { return std::optional<fnd::Dict>(fnd::Dict{{"K", "k"}, {"T", "t"}}); };
    seams.crumbHashWithChallenge = [](std::string_view) { return std::string("hash"); };
    seams.refreshCookies = [] {};
    seams.mpopResourceId = [] { return std::string("77"); };
    seams.isNetworkAvailable = [] { return true; };
    seams.deviceFeatures = [] { return 15; };
    seams.cookieDomain = ".korvi.example";
    seams.cameraSetupDelay = fnd::Ms(3'600'000);
    manager = calls::VLMediaControllerDelegate::create(std::move(seams));
    fnd::NotificationCenter::defaultCenter().post(calls::kConnectorConnectedNotification);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  ~CallRig() {
    manager->setCallViewController(nullptr);
    manager.reset();
    controller.reset();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    calls::CallEnvironment::reset();
  }
  tag_service_handle* service() const { return static_cast<tag_service_handle*>(controller->nativeHandle()); }

  // Injects a session state as the SDK reports it, and serves the loop.
  void inject(void* session, int state) {
    kmsdk_event_call_status_data data{state, nullptr, nullptr};
    calls::KMediaControllerEventCallback(session, kmsdk_event_call_status, &data, service());
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
};

// Counts the SDK's initiate calls as they are made (cheaper than reading the records back).
std::atomic<size_t> gInitiated{0};
size_t initiated() { return gInitiated.load(); }

// ---- (a) ----

void BM_DialpadCallTapToInitiate(benchmark::State& state) {
  CallRig rig;
  auto window = ui::Window::create();
  window->makeKeyAndVisible();
  auto call = ui::Button::create({100, 300, 120, 44});
  call->setTitle("Call");
  std::weak_ptr<calls::VLMediaControllerDelegate> manager = rig.manager;
  call->addTarget(rig.manager, [manager](ui::Control&, const ui::Event*) {
    if (auto m = manager.lock()) m->makePstnCallFor("5551234");
  }, ui::kTouchUpInside);
  window->addSubview(call);
  kmsdk_recorder::Recorder::shared().onCall("kmsdk_initiate_outgoing_session",
                                            [](const kmsdk_recorder::Call&) { ++gInitiated; });
  for (auto _ : state) {
    const size_t before = initiated();
    window->endTouch(window->beginTouch({160, 322}));
    for (int turns = 0; initiated() == before; ++turns) {
      if (turns > 1000) {
        state.SkipWithError("the tap placed no call");
        return;
      }
      fnd::RunLoop::main().runFor(fnd::Ms(0));
    }
    state.PauseTiming();
    auto active = rig.manager->activeCall();
    void* session = active ? active->nativeHandle() : nullptr;
    rig.inject(session, kmsdk_call_ended);
    rig.inject(session, kmsdk_call_stopped);
    kmsdk_recorder::Recorder::shared().clearCalls();
    state.ResumeTiming();
  }
  const bool left = rig.manager->activeCall() || rig.manager->callViewController() || !rig.controller->calls().empty();
  if (left) state.SkipWithError("a call or a screen was left behind");
  state.counters["calls_left"] = left ? 1 : 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DialpadCallTapToInitiate)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareSessionCalls(benchmark::State& state) {
  CallRig rig;
  tag_service_handle* service = rig.service();
  const calls::KPODString remote = calls::kPODString("5551234");
  kmsdk_session_create_info info{};
  info.kind = 2;
  info.remote_identity = remote.pod();
  for (auto _ : state) {
    void* session = kmsdk_create_session(service, &info);
    kmsdk_audio_media_info audio{};
    audio.direction = 4;
    audio.flag = true;
    kmsdk_set_audio_media(service, session, 1, &audio);
    kmsdk_update_media(service, session);
    kmsdk_initiate_outgoing_session(service, session);
    state.PauseTiming();
    kmsdk_recorder::Recorder::shared().clearCalls();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSessionCalls)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- (b) ----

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

void BM_MuteReportsToButton(benchmark::State& state) {
  CallRig rig;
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
  int64_t round = 0, sdkNanos = 0;
  for (auto _ : state) {
    const bool last = muteInfoFor(kMuteReportsPerRound - 1, round) == 37;
    const int64_t nanos = muteReportsRound(
        [&](int i) {
          kmsdk_event_call_info_data info{muteInfoFor(i, round), 0, 0};
          calls::KMediaControllerEventCallback(session, kmsdk_event_call_info, &info, service);
        },
        [&] { return button->isSelected() == last; });
    if (nanos < 0) {
      state.SkipWithError("the button never showed the last report");
      return;
    }
    sdkNanos += nanos;
    ++round;
  }
  const double reports = static_cast<double>(state.iterations()) * kMuteReportsPerRound;
  state.counters["sdk_ns_per_report"] = static_cast<double>(sdkNanos) / reports;
  state.SetItemsProcessed(static_cast<int64_t>(reports));
  call->setStatus(KMediaCall::kStatusEnded);
  call->setStatus(KMediaCall::kStatusFinished);
}
BENCHMARK(BM_MuteReportsToButton)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MuteReportsBarePosting(benchmark::State& state) {
  auto button = ui::Button::create({0, 0, 100, 64});
  int64_t round = 0, sdkNanos = 0;
  for (auto _ : state) {
    const bool last = muteInfoFor(kMuteReportsPerRound - 1, round) == 37;
    const int64_t nanos = muteReportsRound(
        [&](int i) {
          const bool muted = muteInfoFor(i, round) == 37;
          fnd::RunLoop::main().perform([button, muted] { button->setSelected(muted); });
        },
        [&] { return button->isSelected() == last; });
    if (nanos < 0) {
      state.SkipWithError("the button never showed the last report");
      return;
    }
    sdkNanos += nanos;
    ++round;
  }
  const double reports = static_cast<double>(state.iterations()) * kMuteReportsPerRound;
  state.counters["sdk_ns_per_report"] = static_cast<double>(sdkNanos) / reports;
  state.SetItemsProcessed(static_cast<int64_t>(reports));
}
BENCHMARK(BM_MuteReportsBarePosting)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-call-screens-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fnd::Paths::setHome(tmpl);
  const int rc = bench::runWithRatios(
      argc, argv,
      {{"BM_DialpadCallTapToInitiate/iterations:1000/real_time", "BM_BareSessionCalls/iterations:1000/real_time", 3},
       {"BM_MuteReportsToButton/real_time", "BM_MuteReportsBarePosting/real_time", 3}});
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
