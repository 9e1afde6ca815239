// The SDK common library's hot paths, each against its bare reference:
// an event posted from another thread to a service's machine until its
// handler ran, against a plain mutex-and-condition-variable queue; and a log
// call below the threshold, against an empty call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "kcl/log.h"
#include "kcl/sf/service.h"
#include "ratio_reporter.h"

namespace {

// ---- A minimal component: one state counting pings on its own thread ----

struct ping : kcl::smx::event {
  static constexpr int id = 10;
  ping() : event("bench", "bench_log", "ping", true) {}
};

struct counter_system : kcl::sf::system {
  explicit counter_system(kcl::smx::event_queue& q) : kcl::sf::system(q, "bench", "bench_log") {}
  int64_t handled = 0;
  int64_t target = 0;
  kcl::sys::event done{false, ""};
};

struct counting {
  kcl::smx::state_trace trace;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback, ping>;
  explicit counting(counter_system* s) : trace("bench", "bench_log", "state_counting", s) {}
  void on_event(counter_system* s, const ping&) {
    if (++s->handled == s->target) s->done.set();
  }
};

using counter_machine = kcl::smx::state_machine_th<counter_system, counting>;

class counter_service final : public kcl::sf::basic_service<counter_system, counter_machine> {
 public:
  counter_service() : basic_service(1, 1, "bench", "bench_log") {
    install(std::make_unique<counter_system>(get_queue()));
    start();
  }
};

void BM_ServicePostToHandler(benchmark::State& state) {
  const int64_t n = state.range(0);
  tag_service_handle* h = kcl::sf::create_service<counter_service>("bench", "bench_log");
  auto* sys = static_cast<counter_service*>(kcl::sf::service::from_handle(h))->system();
  for (auto _ : state) {
    sys->target = sys->handled + n;  // the machine is idle between iterations
    for (int64_t i = 0; i < n; ++i) kcl::sf::post_event<ping>(h);
    sys->done.wait(-1);
  }
  kcl::sf::release_service(h, "bench", "bench_log");
  state.SetItemsProcessed(state.iterations() * n);
}

// The bare reference: one mutex, one condition variable, a deque of closures,
// a consumer thread that runs them.
void BM_PlainQueuePostToHandler(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> q;
  bool quit = false;
  int64_t handled = 0, target = 0;
  std::mutex done_m;
  std::condition_variable done_cv;
  bool done = false;
  std::thread consumer([&] {
    std::unique_lock l(m);
    for (;;) {
      cv.wait(l, [&] { return !q.empty() || quit; });
      if (q.empty()) return;
      auto fn = std::move(q.front());
      q.pop_front();
      l.unlock();
      fn();
      l.lock();
    }
  });
  auto post = [&](std::function<void()> fn) {
    {
      std::lock_guard l(m);
      q.push_back(std::move(fn));
    }
    cv.notify_one();
  };
  for (auto _ : state) {
    target = handled + n;
    done = false;
    for (int64_t i = 0; i < n; ++i) {
      post([&] {
        if (++handled == target) {
          std::lock_guard l(done_m);
          done = true;
          done_cv.notify_one();
        }
      });
    }
    std::unique_lock l(done_m);
    done_cv.wait(l, [&] { return done; });
  }
  {
    std::lock_guard l(m);
    quit = true;
  }
  cv.notify_one();
  consumer.join();
  state.SetItemsProcessed(state.iterations() * n);
}

// ---- The log gate ----

void BM_LogInfoBelowThreshold(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    kcl_log_info("bench", "void bench::f(int)", "firing event: %s %d", "ping", ++i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

__attribute__((noinline)) void empty_call(const char*, const char*, const char*, const char*, int) {
  asm volatile("");
}

void BM_EmptyCall(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    empty_call("bench", "void bench::f(int)", "firing event: %s %d", "ping", ++i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Two threads' work: timed by the process's processor time on one core (see
// bench/ratio_reporter.h), so the machine's load does not time the hand-over.
BENCHMARK(BM_ServicePostToHandler)->Arg(10000)->MeasureProcessCPUTime();
BENCHMARK(BM_PlainQueuePostToHandler)->Arg(10000)->MeasureProcessCPUTime();
BENCHMARK(BM_LogInfoBelowThreshold);
BENCHMARK(BM_EmptyCall);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  // The log opens with its defaults (threshold: errors) in a scratch home.
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-kcl-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fnd::Paths::setHome(tmpl);
  kcl_log_handle log = 0;
  kcl_log_open(&log, "", 1, "");
  int rc = bench::runWithRatios(argc, argv,
                                {{"BM_ServicePostToHandler/10000/process_time", "BM_PlainQueuePostToHandler/10000/process_time", 4, true},
                                 {"BM_LogInfoBelowThreshold", "BM_EmptyCall", 10}});
  kcl_log_close(log);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
