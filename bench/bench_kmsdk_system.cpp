// Call reports reaching the application: call information (code 6) and
// audio events (code 4), alternately, from a call handle's forwarding
// callback through the SDK queue, the SDK machine on its own thread and the
// system's report handlers to one application callback (reports per second);
// against a mutex and condition-variable queue whose own thread hands the
// same records to the same callback (goal: within 2x). Each batch of reports
// is posted from the benchmark thread, which then sleeps until the callback
// has seen all of them. The work spans threads, so both are timed by the
// processor time of the whole process, on one core (see
// bench/ratio_reporter.h): the wall clock would also count how long a busy
// machine keeps the other thread waiting. Heap allocations per
// report (all threads) are printed for both.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "allocation_counter.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "kmsdk/outgoing_session.h"
#include "kmsdk/sdk_service.h"
#include "kmsdk/system_registration.h"
#include "kmsdk/system_reports.h"
#include "kmsdk/system_sessions.h"
#include "ratio_reporter.h"

namespace {

namespace ev = kmsdk::fsm::event;

constexpr int kSysBenchBatch = 64;

// The application: counts reports and reads their records, and wakes the
// benchmark thread once the awaited count is seen.
struct SysBenchApp {
  std::atomic<int64_t> seen{0};
  std::atomic<int64_t> awaited{0};
  int64_t sum = 0;
  std::mutex mutex;
  std::condition_variable all_seen;

  static void on_report(void* session, int code, void* data, void* context) {
    auto* self = static_cast<SysBenchApp*>(context);
    if (code == 6) {
      const auto* r = static_cast<const kmsdk::session_info_record*>(data);
      self->sum += r->code + r->first + r->second;
    } else if (code == 4) {
      const auto* r = static_cast<const kmsdk::audio_event_record*>(data);
      self->sum += r->kind + r->value;
    }
    benchmark::DoNotOptimize(session);
    if (self->seen.fetch_add(1, std::memory_order_release) + 1 == self->awaited.load(std::memory_order_acquire)) {
      std::lock_guard lock(self->mutex);
      self->all_seen.notify_one();
    }
  }

  // Sleeps until `count` reports are seen: a spinning wait would count as
  // work (std::atomic's wait spins a while too).
  void wait_for(int64_t count) {
    std::unique_lock lock(mutex);
    awaited.store(count, std::memory_order_release);
    all_seen.wait(lock, [&] { return seen.load(std::memory_order_acquire) >= count; });
  }
};

// An outgoing call's handle whose forwarding callback the benchmark calls as
// the call's callback list would.
class SysBenchHandle final : public kmsdk::outgoing_session {
 public:
  static void report(int code, void* data, void* context) { forward(code, data, context); }
};

// The SDK service on its own thread with the program's parts, one call in its
// session table and the application's callback registered.
struct SdkPath {
  SysBenchApp app;
  std::shared_ptr<SysBenchHandle> handle = std::make_shared<SysBenchHandle>();
  std::unique_ptr<kmsdk::service> svc;
  ev::notify_session_info info;
  ev::notify_session_audio_event audio;

  SdkPath() {
    kmsdk::create_info_ex create;
    create.user = "alice";
    create.identity[0] = "alice/r1";
    create.identity[1] = "alice";
    create.thread_mode = 1;
    svc = std::make_unique<kmsdk::service>(create, [this](kmsdk::system& s) {
      kmsdk::compose_system(s);
      dynamic_cast<kmsdk::session_table&>(*s.sessions).add(handle);
      s.register_callback(&SysBenchApp::on_report, &app);
      handle->set_service(nullptr, &s.queue());
    });
    auto rate = std::make_shared<kmsdk::incoming_frame_rate_data>();
    rate->rate = 25;
    rate->second = 30;
    info.code = 48;
    info.data = rate;
    audio.kind = 1;
  }
  void batch() {
    for (int i = 0; i < kSysBenchBatch; i += 2) {
      SysBenchHandle::report(kmsdk::cb_session_info, &info, handle.get());
      audio.value = i;
      SysBenchHandle::report(kmsdk::cb_session_audio_event, &audio, handle.get());
    }
  }
};

// The bare reference: records under a mutex, a condition variable waking a
// thread of its own that calls the same callback.
struct LockedQueuePath {
  struct Item {
    void* session;
    int code;
    int32_t values[3];
  };
  SysBenchApp app;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Item> items;
  bool done = false;
  std::thread worker{[this] { run(); }};
  int session_tag = 0;

  ~LockedQueuePath() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    wake.notify_one();
    worker.join();
  }
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return done || !items.empty(); });
      if (items.empty()) return;
      Item it = items.front();
      items.pop_front();
      lock.unlock();
      if (it.code == 6) {
        kmsdk::session_info_record rec{it.values[0], it.values[1], it.values[2]};
        SysBenchApp::on_report(it.session, 6, &rec, &app);
      } else {
        kmsdk::audio_event_record rec{it.values[0], it.values[1]};
        SysBenchApp::on_report(it.session, 4, &rec, &app);
      }
      lock.lock();
    }
  }
  void push(const Item& it) {
    {
      std::lock_guard lock(mutex);
      items.push_back(it);
    }
    wake.notify_one();
  }
  void batch() {
    for (int i = 0; i < kSysBenchBatch; i += 2) {
      push({&session_tag, 6, {48, 25, 30}});
      push({&session_tag, 4, {1, i, 0}});
    }
  }
};

template <class Path>
void run_reports(benchmark::State& state) {
  Path path;
  int64_t sent = kSysBenchBatch;
  path.batch();
  path.app.wait_for(sent);
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    path.batch();
    sent += kSysBenchBatch;
    path.app.wait_for(sent);
  }
  const double reports = static_cast<double>(state.iterations()) * kSysBenchBatch;
  state.counters["allocs_per_report"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before) / reports);
  state.SetItemsProcessed(static_cast<int64_t>(reports));
}

void BM_ReportsThroughSdkQueue(benchmark::State& state) { run_reports<SdkPath>(state); }
void BM_ReportsThroughLockedQueue(benchmark::State& state) { run_reports<LockedQueuePath>(state); }

BENCHMARK(BM_ReportsThroughSdkQueue)->MeasureProcessCPUTime();
BENCHMARK(BM_ReportsThroughLockedQueue)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-kmsdk-system-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fnd::Paths::setHome(tmpl);
  const int rc =
      bench::runWithRatios(argc, argv, {{"BM_ReportsThroughSdkQueue/process_time", "BM_ReportsThroughLockedQueue/process_time", 2, true}});
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
