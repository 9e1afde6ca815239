// The session layer's hot paths against their bare references: a signal
// level report posted through a session queue and taken off it again,
// against a mutex-guarded deque of the same values.
#include <benchmark/benchmark.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "kcl/log.h"
#include "kmsdk/events.h"
#include "ratio_reporter.h"

namespace {

namespace ev = kmsdk::fsm::event;

void BM_SignalLevelThroughSessionQueue(benchmark::State& state) {
  kcl::smx::event_queue queue;
  int64_t sum = 0;
  int level = 0;
  for (auto _ : state) {
    queue.post(ev::rmch::audio_signal_level(0, ++level & 0x7fff, 1));
    bool closed = false;
    auto holder = queue.pop(closed);
    const auto& e = static_cast<const ev::rmch::audio_signal_level&>(holder->held());
    sum += e.level + e.second;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_SignalLevelThroughMutexDeque(benchmark::State& state) {
  struct level_values {
    int source, level, second;
  };
  std::mutex mutex;
  std::deque<level_values> queue;
  int64_t sum = 0;
  int level = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      queue.push_back({0, ++level & 0x7fff, 1});
    }
    level_values v;
    {
      std::lock_guard lock(mutex);
      v = queue.front();
      queue.pop_front();
    }
    sum += v.level + v.second;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SignalLevelThroughSessionQueue);
BENCHMARK(BM_SignalLevelThroughMutexDeque);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-kmsdk-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fnd::Paths::setHome(tmpl);
  kcl_log_handle log = 0;
  kcl_log_open(&log, "", 1, "");
  const int rc = bench::runWithRatios(argc, argv, {{"BM_SignalLevelThroughSessionQueue", "BM_SignalLevelThroughMutexDeque", 3}});
  kcl_log_close(log);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
