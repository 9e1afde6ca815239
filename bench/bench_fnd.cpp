// Cross-thread post to a run loop and its dispatch, against a plain
// mutex-and-condition-variable queue doing the same work; and reading a JSON
// object with many keys into fnd::Value, against nlohmann's own parse of the
// same bytes, at two sizes to show the cost grows linearly.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "fnd/value.h"
#include "ratio_reporter.h"

namespace {

void BM_RunLoopCrossThreadPost(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    int64_t handled = 0;
    std::atomic<fnd::RunLoop*> loop{nullptr};
    auto consumer = fnd::Thread::start("consumer", [&] {
      loop = &fnd::RunLoop::current();
      fnd::RunLoop::current().run();
    });
    while (!loop) std::this_thread::yield();
    for (int64_t i = 0; i < n; ++i) loop.load()->perform([&handled] { ++handled; });
    loop.load()->perform([&] { fnd::RunLoop::current().stop(); });
    consumer->join();
    benchmark::DoNotOptimize(handled);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The bare reference: one mutex, one condition variable, a deque of closures.
void BM_PlainQueueCrossThreadPost(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> q;
    bool stop = false;
    int64_t handled = 0;
    std::thread consumer([&] {
      std::unique_lock l(m);
      for (;;) {
        cv.wait(l, [&] { return !q.empty(); });
        auto fn = std::move(q.front());
        q.pop_front();
        l.unlock();
        fn();
        l.lock();
        if (stop) return;
      }
    });
    auto post = [&](std::function<void()> fn) {
      {
        std::lock_guard l(m);
        q.push_back(std::move(fn));
      }
      cv.notify_one();
    };
    for (int64_t i = 0; i < n; ++i) post([&handled] { ++handled; });
    post([&] { stop = true; });
    consumer.join();
    benchmark::DoNotOptimize(handled);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Two threads' work: timed by the process's processor time on one core, the
// threads taking turns (see bench/ratio_reporter.h), so the machine's load
// does not time the hand-over nor decide how many posts a wake-up serves.
BENCHMARK(BM_RunLoopCrossThreadPost)->Arg(100000)->MeasureProcessCPUTime();
BENCHMARK(BM_PlainQueueCrossThreadPost)->Arg(100000)->MeasureProcessCPUTime();

// {"key0":0,"key1":1,...}: about 11 bytes a key, like a large reply map.
std::string objectWithKeys(int64_t n) {
  std::string text = "{";
  for (int64_t i = 0; i < n; ++i) {
    if (i) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

void BM_ValueFromJsonObject(benchmark::State& state) {
  const std::string text = objectWithKeys(state.range(0));
  for (auto _ : state) {
    auto value = fnd::fromJson(text);
    if (!value || value->size() != static_cast<size_t>(state.range(0))) state.SkipWithError("bad parse");
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The bare reference: nlohmann's parse of the same bytes into its own tree.
void BM_NlohmannParseObject(benchmark::State& state) {
  const std::string text = objectWithKeys(state.range(0));
  for (auto _ : state) {
    auto json = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(json);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// One thread's work: timed by CPU time, which a busy machine disturbs less.
BENCHMARK(BM_ValueFromJsonObject)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseObject)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

// Also prints how much more CPU time four times the keys takes (linear: 4x).
class GrowthReporter : public bench::RatioReporter {
 public:
  GrowthReporter(std::vector<bench::RatioPair> pairs, std::vector<std::pair<std::string, std::string>> growth)
      : RatioReporter(std::move(pairs)), growth_(std::move(growth)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const auto& run : runs) times_[run.benchmark_name()].push_back(run.GetAdjustedCPUTime());
  }

  void finish() override {
    RatioReporter::finish();
    for (const auto& [small, large] : growth_) {
      auto a = times_.find(small), b = times_.find(large);
      if (a == times_.end() || b == times_.end()) continue;
      const double from = bench::median(a->second), to = bench::median(b->second);
      if (from <= 0) continue;
      std::printf("%s -> %s: CPU time x%.2f for 4x the keys (medians of the rounds)\n", small.c_str(), large.c_str(),
                  to / from);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> growth_;
  std::map<std::string, std::vector<double>> times_;  // CPU time per round
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<char*> arguments(argv, argv + argc);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string ours = "BM_ValueFromJsonObject/", reference = "BM_NlohmannParseObject/";
  GrowthReporter reporter({{"BM_RunLoopCrossThreadPost/100000/process_time",
                            "BM_PlainQueueCrossThreadPost/100000/process_time", 3, true, true},
                           {ours + "40000", reference + "40000", 3},
                           {ours + "160000", reference + "160000", 3}},
                          {{ours + "40000", ours + "160000"}, {reference + "40000", reference + "160000"}});
  reporter.noteArguments(static_cast<int>(arguments.size()), const_cast<char**>(arguments.data()));
  reporter.runPaired();
  benchmark::Shutdown();
  return 0;
}
