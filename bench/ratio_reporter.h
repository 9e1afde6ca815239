// A console reporter that also prints, for named pairs of benchmarks, both
// items-per-second rates and their ratio, so one run states how a component
// compares with its bare reference; and one machine-readable line per pair
// ("bench-ratio: " and a JSON object) that scripts/bench-table gathers into
// the table `make bench` ends with.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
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
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioPair> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      // With repetitions the pair is compared on the medians, not on whichever repetition ran last.
      if (run.run_type == Run::RT_Aggregate) {
        // Found under the run's name and under the name the table prints
        // for the median ("<run>_median").
        if (run.aggregate_name == "median") {
          medians_[run.run_name.str()] = it->second.value;
          medians_[run.run_name.str() + "_median"] = it->second.value;
        }
      } else {
        rates_[run.benchmark_name()] = it->second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, rate] : medians_) rates_[name] = rate;
    for (const RatioPair& p : pairs_) {
      auto a = rates_.find(p.ours), b = rates_.find(p.reference);
      if (a == rates_.end() || b == rates_.end() || a->second <= 0) {
        std::printf("bench-ratio: {\"ours\": \"%s\", \"reference\": \"%s\", \"goal\": %g, \"ratio\": null}\n",
                    p.ours.c_str(), p.reference.c_str(), p.goal);
        continue;
      }
      // Rates are items per second: ours over reference in time is the
      // reference's rate over ours.
      const double ratio = b->second / a->second;
      std::printf("%s: %.0f items/s; %s: %.0f items/s; ours/reference = %.2fx\n", p.ours.c_str(), a->second,
                  p.reference.c_str(), b->second, ratio);
      std::printf(
          "bench-ratio: {\"ours\": \"%s\", \"reference\": \"%s\", \"ours_items_per_second\": %.6g, "
          "\"reference_items_per_second\": %.6g, \"ratio\": %.6g, \"goal\": %g}\n",
          p.ours.c_str(), p.reference.c_str(), a->second, b->second, ratio, p.goal);
    }
    std::fflush(stdout);
  }

 private:
  std::vector<RatioPair> pairs_;
  std::map<std::string, double> rates_;
  std::map<std::string, double> medians_;
};

// Runs the registered benchmarks with a RatioReporter over the given pairs.
inline int runWithRatios(int argc, char** argv, std::vector<RatioPair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
