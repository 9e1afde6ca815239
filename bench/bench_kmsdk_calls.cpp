// Hold-and-resume rounds of a connected outgoing call: the application's
// hold, the offer, the peer's answer at once (state 7), then the resume,
// its answer (state 5) and the application's connect acknowledgement
// (state 6), each event run through the call's queue and machine (rounds
// per second); against the same session-system operations called in order
// as plain functions (goal: within 3x). The call-session signalling is
// left out on both sides: the bench answers every offer itself. Heap
// allocations per round are printed for both.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "allocation_counter.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "kmsdk/outgoing_session.h"
#include "kmsdk/shared_handlers.h"
#include "quiet_signalling.h"
#include "ratio_reporter.h"
#include "st_session/config.h"

namespace {

namespace ev = kmsdk::fsm::event;

// An audio line with a fixed local connection and no network.
class BenchLine final : public kmsdk::media_stream {
 public:
  using media_stream::media_stream;
  void start_local_discovery(const kmsdk::media_connection_info*, int) override {}
  kmsdk::media_connection_info_ptr get_local_connection_info() override {
    auto e = std::make_shared<kmsdk::media_connection_info>(connection_media_type());
    e->mode = mode;
    e->address = "10.0.0.1";
    e->port = 4000;
    return e;
  }
};

kmsdk::session_system::stream_factory bench_lines() {
  return [](kcl::smx::event_queue& q, const kmsdk::stream_allocation_info& a, int32_t) {
    return std::make_shared<BenchLine>(q, a, 1);
  };
}

void count_report(int, void*, void* context) { ++*static_cast<int64_t*>(context); }

// The call's lines are connected and playing.
void mark_playing(kmsdk::session_system& sys) {
  for (auto& line : sys.streams) {
    line->connected = true;
    line->started = true;
  }
}

// A connected outgoing call pumped by hand.
struct MachineCall {
  bench::QuietSignalling signalling;  // dropped once the call is built
  std::shared_ptr<kmsdk::out::service_create_info> info = std::make_shared<kmsdk::out::service_create_info>();
  std::unique_ptr<kmsdk::out::service> service;
  int64_t reports = 0;

  MachineCall() {
    info->called_id = "bob";
    info->logged_in = true;
    service = std::make_unique<kmsdk::out::service>(info, [this](const tag_st_session_create_info& i) {
      st_session::config cfg;
      cfg.protocol = &signalling;
      return st_session::create(i, cfg);
    });
    kmsdk::out::system& sys = *service->system();
    sys.signalling.reset();
    sys.make_stream = bench_lines();
    sys.register_callback(&count_report, &reports);
    post(ev::api::start());
    ev::api::set_media audio;
    audio.enable = 1;
    audio.media = std::make_shared<kmsdk::audio_media_info>(4);
    post(audio);
    post(ev::api::update_media(2));
    post(ev::api::initiate_outgoing_session());
    post(ev::sts::allocation_info());
    for (const auto& line : sys.streams) {
      ev::rmnet::connection_info e;
      e.stream = line;
      e.info.params.set_param("host", "candidate", "");
      post(e);
    }
    ev::sts::connected answer;
    auto peer_audio = std::make_shared<kmsdk::media_connection_info>(kmsdk::media_type_to_connection_type(1));
    peer_audio->mode = kmsdk::media_direction_to_connection_direction(4);
    peer_audio->address = "10.0.0.2";
    peer_audio->port = 5000;
    answer.update.connections.entries = {peer_audio};
    post(answer);
    post(ev::api::connect_ack());
    mark_playing(sys);
  }
  template <class E>
  void post(const E& e) {
    service->get_queue().post(e);
    service->pump_messages();
  }
  void round() {
    post(ev::api::hold());
    post(ev::sts::update_ok());
    post(ev::api::resume());
    post(ev::sts::update_ok());
    post(ev::api::connect_ack());
  }
};

// The same call's operations, called in the order the machine calls them.
struct PlainCall {
  kcl::smx::event_queue queue;
  kmsdk::session_system sys{std::make_shared<kmsdk::session_create_info>(), queue};
  kmsdk::ss::connected_shared connected;
  int64_t reports = 0;

  PlainCall() {
    sys.make_stream = bench_lines();
    sys.on_report = [this](int32_t, const kcl::smx::event&) { ++reports; };
    sys.media = {std::make_shared<kmsdk::audio_media_info>(4)};
    sys.create_pending_streams();
    for (auto& line : sys.streams) {
      kmsdk::stream_connection_info c;
      c.params.set_param("host", "candidate", "");
      line->rtp_info = c;
    }
    mark_playing(sys);
  }
  void local_update(const char* type) {
    korvi_extension_helper first, second;
    second.set_param(type, "K-Invite-Type", "");
    sys.create_local_update(first, second);
    if (!sys.held_locally) sys.request_allocation();
    if (sys.streams_ready()) sys.send_local_update();
  }
  void round() {
    local_update("hold");
    sys.held_locally = true;
    sys.hold_streams(true);
    sys.report_state(7);
    sys.clear_media_update();
    local_update("resume");
    sys.notify_connected({}, {});
    sys.held_locally = false;
    sys.start_streams(true);
    sys.notify_media_changed();
    connected.arm_vad_timer(sys);
    sys.clear_media_update();
  }
};

template <class Call>
void run_rounds(benchmark::State& state) {
  Call call;
  call.round();
  const uint64_t before = tAllocations;
  for (auto _ : state) call.round();
  state.counters["allocs_per_round"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.counters["reports_per_round"] =
      benchmark::Counter(static_cast<double>(call.reports) / static_cast<double>(state.iterations() + 1));
  state.SetItemsProcessed(state.iterations());
}

void BM_HoldResumeThroughMachine(benchmark::State& state) { run_rounds<MachineCall>(state); }
void BM_HoldResumeOperationsInOrder(benchmark::State& state) { run_rounds<PlainCall>(state); }

BENCHMARK(BM_HoldResumeThroughMachine);
BENCHMARK(BM_HoldResumeOperationsInOrder);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-kmsdk-calls-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fnd::Paths::setHome(tmpl);
  const int rc = bench::runWithRatios(argc, argv, {{"BM_HoldResumeThroughMachine", "BM_HoldResumeOperationsInOrder", 3}});
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
