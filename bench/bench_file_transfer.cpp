// The file relay client moving 50 MiB to and from the file relay double,
// against plain libcurl moving the same file from the same double (what
// `curl -o` and `curl --data-binary @file` do). Also reports how much the
// peak resident size grows during one transfer (VmHWM, reset first).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "file_relay_double/file_relay_double.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "messaging/km_file_transfer_service.h"
#include "ratio_reporter.h"

namespace {

constexpr int64_t kFileSize = 50 * 1024 * 1024;

struct Fixture {
  file_relay_double::FileRelayDouble relay;
  std::filesystem::path source = std::filesystem::temp_directory_path() / "bench-file-transfer.bin";
  Fixture() {
    std::string bytes(kFileSize, '\0');
    for (int64_t i = 0; i < kFileSize; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7 + (i >> 12));
    relay.putFile("big", bytes);
    std::ofstream(source, std::ios::binary) << bytes;
  }
  ~Fixture() { std::filesystem::remove(source); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Counts the relay client's endings and removes the downloaded file.
struct Done : messaging::KMFileTransferServiceDelegate {
  int endings = 0;
  bool ok = false;
  void fileTransferServiceTransferCompleteForSessionPath(messaging::KMFileTransferService&, const std::string&,
                                                         const std::optional<std::filesystem::path>& path) override {
    ++endings;
    ok = true;
    if (path) std::filesystem::remove(*path);
  }
  void fileTransferServiceTransferFailedWithErrorSessionId(messaging::KMFileTransferService&, const fnd::ErrorPtr&,
                                                           const std::string&) override {
    ++endings;
  }
};

bool runClient(bool upload) {
  auto done = std::make_shared<Done>();
  auto client = messaging::KMFileTransferService::initWithCookies(fnd::Dict{});
  client->setDelegate(done);
  auto me = messaging::KMIdentity::initWithUid("ann");
  auto peer = messaging::KMIdentity::initWithUid("bob");
  if (upload) {
    client->uploadFileAtPathToRelayServerToFromTokenSessionId(fixture().source, fixture().relay.host(), peer, me,
                                                              "up", "S");
  } else {
    client->downloadFileFromRelayServerToFromTokenSessionIdNameExpectedSize(fixture().relay.host(), me, peer, "big",
                                                                            "S", "big.bin", kFileSize);
  }
  fnd::RunLoop::main().runUntil([&] { return done->endings > 0; }, fnd::Ms(120000));
  return done->ok;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

size_t readCallback(char* buffer, size_t size, size_t count, void* file) {
  return std::fread(buffer, 1, size * count, static_cast<std::FILE*>(file));
}

bool runCurl(bool upload) {
  CURL* curl = curl_easy_init();
  std::string url = "http://" + fixture().relay.host() + (upload ? "/relay?token=up2" : "/?token=big");
  std::filesystem::path out = fnd::Paths::tmp() / "bench-curl.bin";
  std::FILE* file = upload ? std::fopen(fixture().source.c_str(), "rb") : std::fopen(out.c_str(), "wb");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (upload) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readCallback);
    curl_easy_setopt(curl, CURLOPT_READDATA, file);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kFileSize));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);  // libcurl's default writer: fwrite
  }
  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  std::fclose(file);
  std::filesystem::remove(out);
  return code == CURLE_OK;
}

void BM_RelayClientDownload(benchmark::State& state) {
  for (auto _ : state) {
    if (!runClient(false)) state.SkipWithError("download failed");
  }
  state.SetItemsProcessed(state.iterations() * kFileSize);
}

void BM_CurlDownload(benchmark::State& state) {
  for (auto _ : state) {
    if (!runCurl(false)) state.SkipWithError("download failed");
  }
  state.SetItemsProcessed(state.iterations() * kFileSize);
}

void BM_RelayClientUpload(benchmark::State& state) {
  for (auto _ : state) {
    if (!runClient(true)) state.SkipWithError("upload failed");
  }
  state.SetItemsProcessed(state.iterations() * kFileSize);
}

void BM_CurlUpload(benchmark::State& state) {
  for (auto _ : state) {
    if (!runCurl(true)) state.SkipWithError("upload failed");
  }
  state.SetItemsProcessed(state.iterations() * kFileSize);
}

// Peak resident size in KiB (VmHWM), and its reset to the current size.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void BM_RelayClientPeakGrowth(benchmark::State& state) {
  const bool upload = state.range(0) != 0;
  double growthMiB = 0;
  for (auto _ : state) {
    resetPeak();
    long before = residentKiB();
    runClient(upload);
    growthMiB = static_cast<double>(peakResidentKiB() - before) / 1024.0;
  }
  state.counters["peak_growth_MiB"] = growthMiB;
  state.counters["goal_MiB"] = 8;
}

// A download passes between the relay double's thread and the client's (the
// system's loopback between them, the file written behind): both are timed
// by the process's processor time on one core, the threads taking turns
// (see bench/ratio_reporter.h), the same work of the double's in both. On the wall clock a download also
// waited for a busy machine to run whichever thread the other had woken.
BENCHMARK(BM_RelayClientDownload)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RelayClientUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayClientPeakGrowth)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  fnd::Paths::setHome(std::filesystem::temp_directory_path() / "bench-file-transfer-home");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)fixture();  // the 50 MiB file is made before any timing
  int rc = bench::runWithRatios(argc, argv,
                                {{"BM_RelayClientDownload/process_time", "BM_CurlDownload/process_time", 2, true, true},
                                 {"BM_RelayClientUpload/real_time", "BM_CurlUpload/real_time", 2}});
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "bench-file-transfer-home", ec);
  return rc;
}
