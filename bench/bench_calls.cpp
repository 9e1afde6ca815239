// The call layer's hot paths against their bare references.
//
// Keypad tones: a tenth of a second (4410 stereo frames) of key 5's pair
// filled from the one-period tables, against the same pair computed with
// std::sin for every sample. The goal is half the reference's time or less;
// either way a buffer must take far less than the 100 ms it lasts.
//
// SDK reports: see bench_call_reports.cpp.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <numbers>
#include <vector>

#include "calls/keypad_tones.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "ratio_reporter.h"

namespace {

void BM_KeypadToneBufferFromTables(benchmark::State& state) {
  calls::VLToneArray pair;
  for (float hz : calls::keypadToneFrequencies(5)) pair.push_back(calls::VLTone::toneWithFrequency(hz));
  std::vector<int16_t> frames(2 * calls::kKeypadToneBufferFrames);
  for (auto _ : state) {
    calls::fillKeypadToneFrames(&pair, 0.25f, frames.data(), calls::kKeypadToneBufferFrames);
    benchmark::DoNotOptimize(frames.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * calls::kKeypadToneBufferFrames);
}
BENCHMARK(BM_KeypadToneBufferFromTables);

void BM_KeypadToneBufferStdSin(benchmark::State& state) {
  const double low = 770, high = 1336, rate = calls::kKeypadToneSampleRate;
  std::vector<int16_t> frames(2 * calls::kKeypadToneBufferFrames);
  uint64_t position = 0;
  for (auto _ : state) {
    for (uint32_t f = 0; f < calls::kKeypadToneBufferFrames; ++f, ++position) {
      const double t = static_cast<double>(position) / rate;
      const double s = 0.5 * std::sin(2 * std::numbers::pi * low * t) + 0.5 * std::sin(2 * std::numbers::pi * high * t);
      const auto v = static_cast<int16_t>(s * 0.25 * 32767.0);
      frames[2 * f] = v;
      frames[2 * f + 1] = v;
    }
    benchmark::DoNotOptimize(frames.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * calls::kKeypadToneBufferFrames);
}
BENCHMARK(BM_KeypadToneBufferStdSin);

}  // namespace

int main(int argc, char** argv) {
  // The report benchmarks (bench_call_reports.cpp) hand work to the main loop.
  fnd::RunLoop::registerMainThread();
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-calls-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fnd::Paths::setHome(tmpl);
  const int rc = bench::runWithRatios(argc, argv,
                                      {{"BM_KeypadToneBufferFromTables", "BM_KeypadToneBufferStdSin", 0.5},
                                       {"BM_LevelReportsThroughCallLayer/process_time", "BM_LevelReportsBarePosting/process_time", 2, true, true}});
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
