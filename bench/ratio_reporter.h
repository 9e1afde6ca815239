// A console reporter that also prints, for named pairs of benchmarks, both
// items-per-second rates and their ratio, so one run states how a component
// compares with its bare reference.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of (ours, reference) benchmark names as Google Benchmark prints them.
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [ours, reference] : pairs_) {
      auto a = rates_.find(ours), b = rates_.find(reference);
      if (a == rates_.end() || b == rates_.end() || a->second <= 0) continue;
      std::printf("%s: %.0f items/s; %s: %.0f items/s; reference/ours = %.2fx\n", ours.c_str(), a->second,
                  reference.c_str(), b->second, b->second / a->second);
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> rates_;
};

// Runs the registered benchmarks with a RatioReporter over the given pairs.
inline int runWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
