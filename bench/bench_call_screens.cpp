// The call screens' path to the SDK against its bare reference: a dialpad
// Call button's tap through the call manager's checks, the media controller
// and the phone's call screen until the SDK is asked to initiate the session,
// against the four bare SDK calls the path makes (create session, audio
// media, update, initiate) with the same records on the same started
// service. Each round is ended by injected states 10 and 11 through the
// callback the service reports into (not timed); after the rounds no call
// and no screen may be left.
// The SDK is the real one: the call layer's own service, created and started
// by its login, points at a loopback port where nothing listens, so its
// login keeps failing while it accepts the session requests. An initiated
// session then waits for the login (reporting state 1) until the call layer
// destroys it. Both sides are timed on the processor time of the main
// thread, which runs the tap, the call layer and the SDK's entry points.
// Creating a session pauses that thread 50 ms by the SDK's design: on the
// wall clock both sides would read mostly the pause, whatever the call layer
// costs; asleep, the thread takes no processor time. Left out on both sides:
// the SDK's own thread, which serves the same four requests either way, and
// the round's end (not timed). Mute reports into the call
// screen are measured over the recording stand-in by
// bench_call_screen_reports.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "call_screens_rig.h"
#include "calls/kmedia_additions.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "kmsdk/kmsdk.h"
#include "ratio_reporter.h"
#include "refusing_port.h"
#include "ui/button.h"
#include "ui/window.h"

// Counts the initiate requests as they are made (the link wraps the SDK's
// entry point), so a round knows when the call layer has made its request.
std::atomic<size_t> gScreensInitiated{0};

extern "C" void __real_kmsdk_initiate_outgoing_session(tag_service_handle* handle, void* session);
extern "C" void __wrap_kmsdk_initiate_outgoing_session(tag_service_handle* handle, void* session);
extern "C" void __wrap_kmsdk_initiate_outgoing_session(tag_service_handle* handle, void* session) {
  __real_kmsdk_initiate_outgoing_session(handle, session);
  gScreensInitiated.fetch_add(1, std::memory_order_relaxed);
}

namespace {

using benchscreens::CallRig;
using calls::KMediaCall;

size_t initiated() { return gScreensInitiated.load(); }

// The service's servers: loopback ports nothing listens on, so the login
// fails at once and is tried again later, never reaching a peer. Each port
// is held for the program's life by a socket that refuses (a TCP one bound
// and never listening, a UDP one connected to itself), so that no server of
// the machine can take it while the benchmarks run.
void pointServiceAtClosedPorts() {
  static const p2ptest::RefusingPort closed_sip(p2ptest::RefusingPort::Kind::Tcp);
  static const p2ptest::RefusingPort closed_stun(p2ptest::RefusingPort::Kind::Udp);
  auto& prefs = fnd::UserDefaults::standard();
  const std::string loopback = "127.0.0.1";
  const uint16_t sip = closed_sip.port();
  prefs.set("CsUserSipDomain", fnd::Value(loopback));
  prefs.set("CsServerPortStr", fnd::Value(std::to_string(sip)));
  prefs.set("CsServerPrefPort", fnd::Value(static_cast<int>(sip)));
  prefs.set("CsPinholeServer", fnd::Value(loopback));
  prefs.set("CsStunServer", fnd::Value(loopback + ":" + std::to_string(closed_stun.port())));
  prefs.set("CsBwServer", fnd::Value(loopback));
  prefs.set("CsTurnServer", fnd::Value(loopback));
  prefs.synchronize();
}

// ---- (a) ----

void BM_DialpadCallTapToInitiate(benchmark::State& state) {
  pointServiceAtClosedPorts();
  CallRig rig;
  if (!rig.service()) {
    state.SkipWithError("the SDK's service did not start");
    return;
  }
  auto window = ui::Window::create();
  window->makeKeyAndVisible();
  auto call = ui::Button::create({100, 300, 120, 44});
  call->setTitle("Call");
  std::weak_ptr<calls::VLMediaControllerDelegate> manager = rig.manager;
  call->addTarget(rig.manager, [manager](ui::Control&, const ui::Event*) {
    if (auto m = manager.lock()) m->makePstnCallFor("5551234");
  }, ui::kTouchUpInside);
  window->addSubview(call);
  int64_t sdkReports = 0;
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
    // The SDK's own report of the initiated session (state 1, waiting for
    // the login) reaches the call first, so none arrives after the end.
    if (active && fnd::RunLoop::main().runUntil(
                      [&] { return active->status() == KMediaCall::kStatusConnecting; }, fnd::Ms(2000)))
      ++sdkReports;
    rig.inject(session, kmsdk_call_ended);
    rig.inject(session, kmsdk_call_stopped);
    state.ResumeTiming();
  }
  const bool left = rig.manager->activeCall() || rig.manager->callViewController() || !rig.controller->calls().empty();
  if (left) state.SkipWithError("a call or a screen was left behind");
  state.counters["calls_left"] = left ? 1 : 0;
  state.counters["sdk_state1_reports"] = static_cast<double>(sdkReports);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DialpadCallTapToInitiate)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_BareSessionCalls(benchmark::State& state) {
  pointServiceAtClosedPorts();
  CallRig rig;
  tag_service_handle* service = rig.service();
  if (!service) {
    state.SkipWithError("the SDK's service did not start");
    return;
  }
  const calls::KPODString remote = calls::kPODString("5551234");
  const calls::KPODString empty = calls::kPODString("");
  kmsdk_session_create_info info{};
  info.kind = 2;
  info.local_identity = empty.pod();
  info.caller_id = empty.pod();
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
    // Ended as the call layer ends its session once the SDK says it stopped.
    kmsdk_destroy_session(service, session);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSessionCalls)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-call-screens-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fnd::Paths::setHome(tmpl);
  const int rc = bench::runWithRatios(
      argc, argv,
      {{"BM_DialpadCallTapToInitiate/iterations:200", "BM_BareSessionCalls/iterations:200", 3}});
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
