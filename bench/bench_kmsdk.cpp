// Call set-up through the SDK's C interface against the same set-up between
// two sipp programs.
//
// Reference: sipp calls a registered sipp through kamailio, one call at a
// time; the callee answers each INVITE with 200 at once and the caller hangs
// up at once. Its rate is the call rate of sipp's statistics file; sipp's
// own INVITE-to-200 time (response time 1, on sipp's millisecond clock) is
// printed beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fnd/run_loop.h"
#include "peer_processes.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using benchpeers::free_port;
using benchpeers::spawn;

const std::string kSippScenarios = std::string(MESSENGER_SOURCE_DIR) + "/bench/sipp/";
const std::string kSipScenarios = std::string(MESSENGER_SOURCE_DIR) + "/tests/integration/sip/";

// The mean of the INVITE-to-200 times in sipp's -trace_rtt file, in
// milliseconds ("Date_ms;response_time_ms;rtd_no" lines); -1 without any.
double sipp_mean_invite_to_200_ms(const fs::path& dir) {
  double sum = 0;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find("_rtt.csv") == std::string::npos) continue;
    std::ifstream in(entry.path());
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const size_t a = line.find(';');
      if (a == std::string::npos) continue;
      sum += std::atof(line.c_str() + a + 1);
      ++count;
    }
  }
  return count ? sum / count : -1;
}

void BM_SippCallSetUps(benchmark::State& state) {
  benchpeers::Kamailio proxy(MESSENGER_SOURCE_DIR, "kamailio-sipp");
  if (!proxy.up() || !benchpeers::installed("/usr/bin/sipp")) {
    state.SkipWithError("kamailio or sipp is not installed");
    return;
  }
  constexpr int kCalls = 300;
  const std::string remote = "127.0.0.1:" + std::to_string(proxy.port());
  int run = 0;
  double invite_to_200_ms = 0;
  for (auto _ : state) {
    const fs::path dir = proxy.dir() / ("run-" + std::to_string(++run));
    fs::create_directories(dir);
    // bob registers the port his answering sipp listens on, then answers.
    const std::string callee_port = std::to_string(free_port());
    pid_t reg = spawn({"/usr/bin/sipp", remote, "-sf", kSipScenarios + "callee_registers.xml", "-t", "t1", "-i",
                       "127.0.0.1", "-p", std::to_string(free_port()), "-key", "contact_port", callee_port, "-m", "1",
                       "-nostdin", "-timeout", "10s", "-timeout_error"},
                      dir / "register.log");
    if (!benchpeers::ended_well(reg)) {
      state.SkipWithError("bob's sipp did not register");
      break;
    }
    pid_t callee = spawn({"/usr/bin/sipp", "-sf", kSippScenarios + "callee_answers_at_once.xml", "-t", "t1", "-i",
                          "127.0.0.1", "-p", callee_port, "-m", std::to_string(kCalls), "-nostdin", "-timeout", "60s",
                          "-timeout_error"},
                         dir / "callee.log");
    for (int i = 0; i < 200 && !benchpeers::accepts(static_cast<uint16_t>(std::stoi(callee_port))); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const fs::path stats = dir / "stats.csv";
    // The caller's files (the -trace_rtt one too) go to its working folder.
    pid_t caller = -1;
    {
      const fs::path back = fs::current_path();
      fs::current_path(dir);
      caller = spawn({"/usr/bin/sipp", remote, "-sf", kSippScenarios + "caller_times_setup.xml", "-t", "t1", "-i",
                      "127.0.0.1", "-p", std::to_string(free_port()), "-l", "1", "-r", "100000", "-m",
                      std::to_string(kCalls), "-nostdin", "-timeout", "60s", "-timeout_error", "-trace_stat", "-stf",
                      stats.string(), "-fd", "1", "-trace_rtt", "-rtt_freq", "1"},
                     dir / "caller.log");
      fs::current_path(back);
    }
    const bool caller_ok = benchpeers::ended_well(caller);
    const bool callee_ok = benchpeers::ended_well(callee);
    const double rate = benchpeers::sipp_rate(stats);
    if (!caller_ok || !callee_ok || rate <= 0) {
      state.SkipWithError("sipp failed");
      break;
    }
    invite_to_200_ms = sipp_mean_invite_to_200_ms(dir);
    state.SetIterationTime(kCalls / rate);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  state.counters["invite_to_200_ms"] = invite_to_200_ms;
}
BENCHMARK(BM_SippCallSetUps)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  return bench::runWithRatios(argc, argv, {});
}
