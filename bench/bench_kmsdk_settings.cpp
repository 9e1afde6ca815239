// The SDK settings load: about sixty keys read one by one from the
// application preferences (each read synchronises the store: one stat when
// nothing changed) against one parse of the same preferences file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "kcl/settings.h"
#include "kmsdk/settings.h"
#include "ratio_reporter.h"

namespace {

// What a configured client stores: its servers, the last bandwidth result
// and a few switches.
void bench_store_client_preferences() {
  const std::pair<const char*, fnd::Value> values[] = {
      {"CsUserSipDomain", fnd::Value("127.0.0.1")}, {"CsUserSipDomainProxy", fnd::Value("127.0.0.1")},
      {"CsStunServer", fnd::Value("127.0.0.1")},    {"CsTurnServer", fnd::Value("127.0.0.1")},
      {"CsBwServer", fnd::Value("127.0.0.1")},      {"CsBwPort", fnd::Value(5060)},
      {"UploadBW", fnd::Value(1015)},               {"DownloadBW", fnd::Value(2031)},
      {"UseRTPCodecVAD", fnd::Value(0)},            {"RtpVADMode", fnd::Value(0)},
      {"Logs_Path", fnd::Value("/tmp/logs")},       {"UseMainRunLoop", fnd::Value(false)}};
  for (const auto& [key, value] : values) kcl::preferences::set(key, value);
  kcl::preferences::synchronize();
}

void BM_LoadSettings(benchmark::State& state) {
  for (auto _ : state) {
    kmsdk::settings s(3, "CallService");
    benchmark::DoNotOptimize(s.upload_bw);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ParsePreferencesFile(benchmark::State& state) {
  const auto file = fnd::UserDefaults::standard().file();
  for (auto _ : state) {
    fnd::UserDefaults store(file);
    benchmark::DoNotOptimize(store.integer("UploadBW"));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LoadSettings);
BENCHMARK(BM_ParsePreferencesFile);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-kmsdk-settings-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fnd::Paths::setHome(tmpl);
  bench_store_client_preferences();
  // Every key read synchronises the store (a stat of its file), so sixty
  // reads cost a few parses of a small file; the load runs once per SDK
  // creation. Goal: within eight parses.
  const int rc = bench::runWithRatios(argc, argv, {{"BM_LoadSettings", "BM_ParsePreferencesFile", 8}});
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
