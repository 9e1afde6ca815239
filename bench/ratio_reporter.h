// A console reporter that also prints, for named pairs of benchmarks, both
// items-per-second rates and their ratio, so one run states how a component
// compares with its bare reference; and one machine-readable line per pair
// ("bench-ratio: " and a JSON object) that scripts/bench-table gathers into
// the table `make bench` ends with. A figure without a reference (a share of
// a core, say) is printed the same way ("bench-figure: ") against its goal.
//
// A shared machine's load changes from second to second, so a pair is not
// compared on one run of each side: runPaired() runs the two sides of every
// pair alternately for several rounds (BENCH_ROUNDS, default 5), and the
// pair's ratio is the median of the rounds' ratios. A pair whose rounds
// still spread too widely for that median to repeat runs further rounds
// on its own, up to BENCH_MAX_ROUNDS (default four times BENCH_ROUNDS;
// none with fewer than three rounds): see settled(). The benchmarks in no pair run once after the rounds.
// BENCH_PAIRS (a regular expression) keeps only the pairs whose "ours vs
// reference" it finds, and then nothing else runs: for checking a few
// pairs' rounds without the whole program.
//
// Each pair says which time its ratio is taken on (measureOf()): the
// benchmark thread's processor time (the library's default), the whole
// process's processor time (MeasureProcessCPUTime: every thread's work,
// for a pair that hands work between threads), or the wall clock
// (UseRealTime or UseManualTime). A benchmark that sets its manual time
// from some other clock (the processor time of its peer processes, say)
// names that time with timedOn(), and is reported as taken on it. A pair
// whose two sides are measured differently is printed as "mixed", naming
// both: its ratio compares two different times and moves with the
// machine's load.
// A pair that hands work between threads and is timed on the wall clock
// measures, besides the code, how soon a busy machine lets the other
// thread run; its processor time (waits that block, not spin) does not.
// Processor time still moves with the machine when the threads run on
// different cores at once: a consumer that keeps up sleeps and is woken
// for every item, one that falls behind takes them in batches, and locks
// they share are contended only while both run. A pair marked oneCore
// therefore runs both its sides with every thread of the process on a
// single core (the one the program is on when the pair starts); the line
// printed for the pair says so. One core alone does not fix how the
// threads take turns: whether a thread that is woken (a consumer given an
// item) takes the core from the thread that woke it at once, or only when
// that thread's turn ends, depends on what else is queued on the core. A
// consumer that takes the core at once handles a few items per wake-up,
// one that waits a turn's worth, and the same run loop cost 12 or 34
// million items a second from one run to the next. The threads of a
// one-core pair marked inTurns therefore also run as batch threads
// (SCHED_BATCH: the same priority, no privilege needed), which a wake-up
// never lets take the core before the running thread's turn ends: they
// take turns as the scheduler's time slices say, whatever else the core
// runs. Not for a pair that waits by sleeping in short steps (polling
// until a queue drains, say): each step would last until the running
// thread's turn ends, a thousand times the step on a busy core.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// One comparison: our benchmark, its bare reference, and the goal: the
// largest acceptable ratio of our time over the reference's (ours is slower
// above 1).
struct RatioPair {
  std::string ours;
  std::string reference;
  double goal = 0;  // 0: no goal
  // Both sides run with every thread of the process on one core (see above).
  bool oneCore = false;
  // With oneCore: the threads run as batch threads, taking turns (see above).
  bool inTurns = false;
};

// While it lives, every thread of the process (and so every thread they
// start) runs on the one core the calling thread is on, with `inTurns` as
// a batch thread (see above; a thread of another policy than the usual one
// keeps it). At the end each thread gets its own set of cores and policy
// back, and a thread started meanwhile (a pooled thread outlives its
// benchmark) the calling thread's.
class OneCore {
 public:
  explicit OneCore(bool inTurns) {
    const int cpu = sched_getcpu();
    if (cpu < 0 || sched_getaffinity(0, sizeof callers_.cores, &callers_.cores) != 0) return;
    callers_.policy = sched_getscheduler(0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const sched_param none{};
    for (pid_t tid : threads()) {
      Kept had;
      had.tid = tid;
      had.policy = sched_getscheduler(tid);
      if (sched_getaffinity(tid, sizeof had.cores, &had.cores) != 0 || sched_setaffinity(tid, sizeof one, &one) != 0)
        continue;
      if (inTurns && had.policy == SCHED_OTHER) sched_setscheduler(tid, SCHED_BATCH, &none);
      kept_.push_back(had);
    }
    pinned_ = true;
  }
  ~OneCore() {
    if (!pinned_) return;
    const sched_param none{};
    for (pid_t tid : threads()) {
      auto it = std::find_if(kept_.begin(), kept_.end(), [tid](const Kept& k) { return k.tid == tid; });
      const Kept& had = it != kept_.end() ? *it : callers_;
      sched_setaffinity(tid, sizeof had.cores, &had.cores);
      if (had.policy == SCHED_OTHER && sched_getscheduler(tid) == SCHED_BATCH) sched_setscheduler(tid, SCHED_OTHER, &none);
    }
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

  // The process's threads, by id.
  static std::vector<pid_t> threads() {
    std::vector<pid_t> ids;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
      if (tid > 0) ids.push_back(tid);
    }
    return ids;
  }

 private:
  // A thread's cores and scheduling policy before the pair.
  struct Kept {
    pid_t tid = 0;
    cpu_set_t cores{};
    int policy = SCHED_OTHER;
  };
  Kept callers_;
  bool pinned_ = false;
  std::vector<Kept> kept_;
};

// One benchmark's counter printed on its own against a goal, for a figure
// that has no reference to be compared with: the counter times `scale`, in
// `unit`, must stay at or below `goal`.
struct Figure {
  std::string title;      // what the figure says, e.g. "8 channels' share of one core"
  std::string benchmark;  // the benchmark's full name
  std::string counter;
  double scale = 1;
  std::string unit;
  double goal = 0;
};

// The middle value (the mean of the middle two for an even count); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Whether the median of these ratios is steady enough for a second run to
// give nearly the same: its standard error, estimated from the spread of
// the middle half (the quartiles; robust against a round or two that a
// burst of load spoiled), is at most 5 % of the median. Two such runs
// differ by less than 15 % about nineteen times in twenty.
inline bool settled(std::vector<double> ratios) {
  const size_t n = ratios.size();
  if (n < 3) return false;  // too few rounds to judge a spread
  std::sort(ratios.begin(), ratios.end());
  auto quantile = [&](double q) {
    const double at = q * static_cast<double>(n - 1);
    const size_t below = static_cast<size_t>(at);
    const double part = at - static_cast<double>(below);
    return below + 1 < n ? ratios[below] * (1 - part) + ratios[below + 1] * part : ratios[below];
  };
  const double mid = median(ratios);
  if (mid <= 0) return true;
  // For normally spread rounds sigma is the interquartile range over 1.349,
  // and the median's standard error 1.2533 sigma over the root of n.
  const double sigma = (quantile(0.75) - quantile(0.25)) / 1.349;
  const double error = 1.2533 * sigma / std::sqrt(static_cast<double>(n));
  return error <= 0.05 * mid;
}

// The time a benchmark's rates are taken on, from the time type its name
// carries: "wall clock" (real or manual time), "process CPU" (every
// thread's processor time) or "thread CPU" (the benchmark thread's).
inline std::string measureOf(std::string_view timeType) {
  if (timeType.find("real_time") != std::string_view::npos || timeType.find("manual_time") != std::string_view::npos)
    return "wall clock";
  if (timeType.find("process_time") != std::string_view::npos) return "process CPU";
  return "thread CPU";
}

// Says that the manual times a benchmark sets are taken on `measure` (e.g.
// "processor time of both processes"), not on the wall clock.
inline void timedOn(benchmark::State& state, const std::string& measure) { state.SetLabel("timed on " + measure); }

// The time a run is taken on: the one timedOn() named, else its time type's.
inline std::string measureOfRun(const benchmark::BenchmarkReporter::Run& run) {
  const std::string prefix = "timed on ";
  if (run.report_label.rfind(prefix, 0) == 0) return run.report_label.substr(prefix.size());
  return measureOf(run.run_name.time_type);
}

// The filter that selects exactly the benchmark a pair names: the name
// without the aggregate suffix a repeated benchmark's median carries,
// regular-expression characters escaped, anchored.
inline std::string exactFilter(std::string name) {
  const std::string suffix = "_median";
  if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  std::string out = "^";
  for (char c : name) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "$";
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioPair> pairs, std::vector<Figure> figures = {})
      : pairs_(std::move(pairs)), samples_(pairs_.size()), figures_(std::move(figures)) {}

  // The context and the column header are printed once, not once per round.
  bool ReportContext(const Context& context) override {
    if (!contextPrinted_) {
      contextPrinted_ = true;
      return ConsoleReporter::ReportContext(context);
    }
    name_field_width_ = std::max(name_field_width_, context.name_field_width);
    return true;
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      measures_[run.run_name.str()] = measureOfRun(run);
      for (const Figure& f : figures_) {
        auto c = run.counters.find(f.counter);
        if (c != run.counters.end() && run.benchmark_name() == f.benchmark) figureValues_[f.benchmark] = c->second.value;
      }
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      // With repetitions the pair is compared on the medians, not on whichever repetition ran last.
      if (run.run_type == Run::RT_Aggregate) {
        // Found under the run's name and under the name the table prints
        // for the median ("<run>_median").
        if (run.aggregate_name == "median") {
          latest_[run.run_name.str()] = it->second.value;
          latest_[run.run_name.str() + "_median"] = it->second.value;
        }
      } else {
        latest_[run.benchmark_name()] = it->second.value;
      }
    }
  }

  // Looks for --benchmark_list_tests among the arguments (before
  // benchmark::Initialize takes them): a listing runs nothing, so it is
  // asked for once, not once per round.
  void noteArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      const std::string_view a = argv[i];
      if (a.starts_with("--benchmark_list_tests") && !a.ends_with("=false") && !a.ends_with("=0")) listing_ = true;
    }
  }

  // Runs the registered benchmarks: every pair's two sides alternately for
  // the rounds, then the rest once. With a filter of the caller's own
  // (--benchmark_filter), what it selects runs once, as it always did.
  void runPaired() {
    const char* env = std::getenv("BENCH_ROUNDS");
    const int rounds = env ? std::max(1, std::atoi(env)) : 5;
    const std::string given = benchmark::GetBenchmarkFilter();
    if (listing_ || (!given.empty() && given != "." && given != "all")) {
      // A filter that picks benchmarks of one-core pairs only runs them on one core too.
      std::optional<OneCore> pinned;
      if (!listing_ && std::any_of(pairs_.begin(), pairs_.end(), [](const RatioPair& p) { return p.oneCore; }) &&
          std::all_of(pairs_.begin(), pairs_.end(), [](const RatioPair& p) { return p.oneCore; }))
        pinned.emplace(std::all_of(pairs_.begin(), pairs_.end(), [](const RatioPair& p) { return p.inTurns; }));
      benchmark::RunSpecifiedBenchmarks(this);
      takeSamples();
      finish();
      return;
    }
    const char* only = std::getenv("BENCH_PAIRS");
    if (only && *only) keepPairs(std::regex(only));
    std::vector<std::string> names;
    for (const RatioPair& p : pairs_)
      for (const std::string* n : {&p.ours, &p.reference})
        if (std::find(names.begin(), names.end(), *n) == names.end()) names.push_back(*n);
    const char* most_env = std::getenv("BENCH_MAX_ROUNDS");
    // Fewer than three rounds say nothing of a spread: they are taken as asked.
    const int most = rounds < 3 ? rounds : most_env ? std::max(rounds, std::atoi(most_env)) : 4 * rounds;
    for (int round = 0; round < most; ++round) {
      // After the first rounds, only the pairs not yet settled run again.
      std::vector<std::string> order = round < rounds ? names : unsettledNames();
      if (order.empty()) break;
      // Every other round in the opposite order, so neither side of a pair always runs first.
      if (round % 2) std::reverse(order.begin(), order.end());
      for (const std::string& n : order) {
        std::optional<OneCore> pinned;
        if (onOneCore(n)) pinned.emplace(inTurns(n));
        benchmark::RunSpecifiedBenchmarks(this, exactFilter(n));
      }
      takeSamples();
    }
    if (only && *only) {
      finish();
      return;
    }
    std::string rest = "-";
    for (size_t i = 0; i < names.size(); ++i) rest += (i ? "|" : "") + exactFilter(names[i]);
    if (names.empty()) rest = ".";
    {
      // A program whose benchmarks are all paired has no rest: the
      // library's complaint that nothing matched is dropped.
      std::ostringstream errors;
      std::streambuf* kept = std::cerr.rdbuf(errors.rdbuf());
      benchmark::RunSpecifiedBenchmarks(this, rest);
      std::cerr.rdbuf(kept);
      if (errors.str().rfind("Failed to match any benchmarks", 0) != 0) std::cerr << errors.str();
    }
    finish();
  }

  // Prints the pairs' ratios once every round has run (Finalize runs after
  // each round's every benchmark). A derived reporter adds its own lines.
  virtual void finish() {
    for (size_t i = 0; i < pairs_.size(); ++i) {
      const RatioPair& p = pairs_[i];
      const std::string oursMeasure = measureFor(p.ours), referenceMeasure = measureFor(p.reference);
      const std::string measure =
          oursMeasure == referenceMeasure ? oursMeasure : "mixed: " + oursMeasure + " over " + referenceMeasure;
      std::vector<double> ours, reference, ratios;
      for (const auto& [a, b] : samples_[i]) {
        ours.push_back(a);
        reference.push_back(b);
        // Rates are items per second: ours over reference in time is the
        // reference's rate over ours.
        ratios.push_back(b / a);
      }
      if (ratios.empty()) {
        std::printf("bench-ratio: {\"ours\": \"%s\", \"reference\": \"%s\", \"goal\": %g, \"ratio\": null}\n",
                    p.ours.c_str(), p.reference.c_str(), p.goal);
        continue;
      }
      const double ratio = median(ratios);
      const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
      const std::string how = measure + (measure.ends_with("time") ? "" : " time") +
                              (p.oneCore ? (p.inTurns ? " on one core, in turns" : " on one core") : "");
      std::printf("%s: %.0f items/s; %s: %.0f items/s; ours/reference = %.2fx in %s (median of %zu rounds, %.2f-%.2f)\n",
                  p.ours.c_str(), median(ours), p.reference.c_str(), median(reference), ratio, how.c_str(),
                  ratios.size(), *lo, *hi);
      std::printf(
          "bench-ratio: {\"ours\": \"%s\", \"reference\": \"%s\", \"ours_items_per_second\": %.6g, "
          "\"reference_items_per_second\": %.6g, \"ratio\": %.6g, \"goal\": %g, \"rounds\": %zu, "
          "\"ratio_low\": %.6g, \"ratio_high\": %.6g, \"measure\": \"%s\"}\n",
          p.ours.c_str(), p.reference.c_str(), median(ours), median(reference), ratio, p.goal, ratios.size(), *lo,
          *hi, how.c_str());
    }
    for (const Figure& f : figures_) {
      auto v = figureValues_.find(f.benchmark);
      if (v == figureValues_.end()) {
        std::printf("bench-figure: {\"title\": \"%s\", \"unit\": \"%s\", \"goal\": %g, \"value\": null}\n",
                    f.title.c_str(), f.unit.c_str(), f.goal);
        continue;
      }
      const double value = v->second * f.scale;
      std::printf("%s: %.2f %s (goal <= %g %s)\n", f.title.c_str(), value, f.unit.c_str(), f.goal, f.unit.c_str());
      std::printf("bench-figure: {\"title\": \"%s\", \"unit\": \"%s\", \"goal\": %g, \"value\": %.6g}\n",
                  f.title.c_str(), f.unit.c_str(), f.goal, value);
    }
    std::fflush(stdout);
  }

 private:
  // Drops the pairs (and figures) whose "ours vs reference" the expression does not find.
  void keepPairs(const std::regex& only) {
    std::vector<RatioPair> kept;
    for (const RatioPair& p : pairs_)
      if (std::regex_search(p.ours + " vs " + p.reference, only)) kept.push_back(p);
    pairs_ = std::move(kept);
    samples_.assign(pairs_.size(), {});
    figures_.clear();
  }

  // The measure of a benchmark named as a pair names it (a median's name
  // without its suffix); empty for one that never ran.
  std::string measureFor(std::string name) const {
    auto m = measures_.find(name);
    const std::string suffix = "_median";
    if (m == measures_.end() && name.ends_with(suffix)) m = measures_.find(name.substr(0, name.size() - suffix.size()));
    return m == measures_.end() ? std::string() : m->second;
  }

  // Whether a benchmark is a side of a pair that runs on one core.
  bool onOneCore(const std::string& name) const {
    return std::any_of(pairs_.begin(), pairs_.end(),
                       [&](const RatioPair& p) { return p.oneCore && (p.ours == name || p.reference == name); });
  }
  // Whether a benchmark is a side of a one-core pair whose threads take turns.
  bool inTurns(const std::string& name) const {
    return std::any_of(pairs_.begin(), pairs_.end(), [&](const RatioPair& p) {
      return p.oneCore && p.inTurns && (p.ours == name || p.reference == name);
    });
  }

  // The benchmarks of the pairs whose ratio is not yet settled, each once.
  std::vector<std::string> unsettledNames() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < pairs_.size(); ++i) {
      std::vector<double> ratios;
      for (const auto& [a, b] : samples_[i]) ratios.push_back(b / a);
      if (ratios.empty() || settled(ratios)) continue;  // a pair with no result never gets one
      for (const std::string* n : {&pairs_[i].ours, &pairs_[i].reference})
        if (std::find(names.begin(), names.end(), *n) == names.end()) names.push_back(*n);
    }
    return names;
  }

  // Each pair whose two sides both reported since the last samples adds one sample.
  void takeSamples() {
    for (size_t i = 0; i < pairs_.size(); ++i) {
      auto a = latest_.find(pairs_[i].ours), b = latest_.find(pairs_[i].reference);
      if (a != latest_.end() && b != latest_.end() && a->second > 0) samples_[i].emplace_back(a->second, b->second);
    }
    latest_.clear();
  }

  std::vector<RatioPair> pairs_;
  std::vector<std::vector<std::pair<double, double>>> samples_;  // per pair: (ours, reference) per round
  std::map<std::string, double> latest_;
  std::vector<Figure> figures_;
  std::map<std::string, double> figureValues_;  // the last run's counter per figure's benchmark
  std::map<std::string, std::string> measures_;   // per benchmark run: the time its rates are taken on
  bool contextPrinted_ = false;
  bool listing_ = false;
};

// Runs the registered benchmarks with a RatioReporter over the given pairs and figures.
inline int runWithRatios(int argc, char** argv, std::vector<RatioPair> pairs, std::vector<Figure> figures = {}) {
  RatioReporter reporter(std::move(pairs), std::move(figures));
  reporter.noteArguments(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  reporter.runPaired();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
