// Cross-thread post to a run loop and its dispatch, against a plain
// mutex-and-condition-variable queue doing the same work.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "fnd/run_loop.h"
#include "fnd/thread.h"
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

BENCHMARK(BM_RunLoopCrossThreadPost)->Arg(100000)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainQueueCrossThreadPost)->Arg(100000)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(argc, argv,
                              {{"BM_RunLoopCrossThreadPost/100000/repeats:5/real_time_median",
                                "BM_PlainQueueCrossThreadPost/100000/repeats:5/real_time_median", 3}});
}
