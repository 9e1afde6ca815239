// Whole-engine benchmarks: N Speex wide-band calls through two engines with
// voice-quality processing on, stepped by the manual clock (one iteration is
// one second of audio, so the time per iteration is the share of real time);
// and the conference's N-1 mix against summing N buffers.
#include "bench_vox_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/mixer.h"
#include "fnd/clock.h"
#include "vox/voice_engine.h"

namespace {

// Drops what it is given.
class SinkTransport : public Vox_transport {
 public:
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// Carries A's channel i to B's channel i, at once.
class PairTransport : public Vox_transport {
 public:
  PairTransport(VoxVENetwork* to, int channel) : to_(to), channel_(channel) {}
  int SendPacket(int, const void* data, int len) override {
    return to_->ReceivedRTPPacket(channel_, data, len) == 0 ? len : -1;
  }
  int SendRTCPPacket(int, const void* data, int len) override {
    return to_->ReceivedRTCPPacket(channel_, data, len) == 0 ? len : -1;
  }

 private:
  VoxVENetwork* to_;
  int channel_;
};

struct BenchEngine {
  explicit BenchEngine(const char* capture) {
    engine = VoxVoiceEngine::Create();
    base = VoxVEBase::GetInterface(engine);
    codec = VoxVECodec::GetInterface(engine);
    net = VoxVENetwork::GetInterface(engine);
    vqe = VoxVEVQE::GetInterface(engine);
    hw = VoxVEHardware::GetInterface(engine);
    hw->SetRecordingDevice(capture);
    hw->SetPlayoutDevice("null");
    base->Init();
  }
  ~BenchEngine() {
    base->Terminate();
    for (auto release : {+[](BenchEngine* e) { e->base->Release(); }, +[](BenchEngine* e) { e->codec->Release(); },
                         +[](BenchEngine* e) { e->net->Release(); }, +[](BenchEngine* e) { e->vqe->Release(); },
                         +[](BenchEngine* e) { e->hw->Release(); }}) {
      release(this);
    }
    VoxVoiceEngine::Delete(engine);
  }
  VoxVoiceEngine* engine;
  VoxVEBase* base;
  VoxVECodec* codec;
  VoxVENetwork* net;
  VoxVEVQE* vqe;
  VoxVEHardware* hw;
};

Vox_CodecInst speexWideBand() {
  Vox_CodecInst c{};
  c.pltype = 100;
  std::strcpy(c.plname, "speex");
  c.plfreq = 16000;
  c.pacsize = 320;
  c.channels = 1;
  c.rate = 22000;
  return c;
}

// N calls, A sending to B, both engines with echo control, noise suppression
// and gain control. Reports the seconds of CPU per second of audio for the
// whole path and per call.
void BM_VoxEngineCalls(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  fnd::ManualClock clock;
  BenchEngine a("tone:1000");
  BenchEngine b("null");
  std::vector<std::unique_ptr<PairTransport>> transports;
  SinkTransport sink;
  const Vox_CodecInst codec = speexWideBand();
  for (BenchEngine* e : {&a, &b}) {
    e->vqe->SetECStatus(true, 3);
    e->vqe->SetNSStatus(true, 2);
    e->vqe->SetAGCStatus(true, 0);
  }
  for (int i = 0; i < calls; ++i) {
    int cha = a.base->CreateChannel();
    int chb = b.base->CreateChannel();
    transports.push_back(std::make_unique<PairTransport>(b.net, chb));
    a.net->SetExternalTransport(cha, true, *transports.back());
    b.net->SetExternalTransport(chb, true, sink);
    a.codec->SetSendCodec(cha, codec);
    b.codec->SetRecPayloadType(chb, codec);
    b.base->StartPlayout(chb);
    a.base->StartSend(cha);
  }
  for (auto _ : state) {
    for (int tick = 0; tick < 100; ++tick) {
      clock.advance(fnd::Ms(10));
      vox::StepEngines(clock.nowMs());
    }
  }
  // One iteration is one second of audio: seconds per iteration is the share
  // of real time, and divided by N the share per call.
  state.counters["rt_share"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["rt_share_per_call"] = benchmark::Counter(
      calls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * calls);
}

std::vector<int16_t> mixSignal(size_t members) {
  std::vector<int16_t> out(members * vox::core::kTickSamples);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(3000 * std::sin(0.05 * static_cast<double>(i)));
  return out;
}

// The N-1 mix of N members' 10 ms.
void BM_VoxConferenceMix(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<int16_t> signal = mixSignal(n);
  std::vector<const int16_t*> members;
  for (size_t m = 0; m < n; ++m) members.push_back(signal.data() + m * vox::core::kTickSamples);
  std::vector<vox::core::MixBlock> out(n);
  for (auto _ : state) {
    vox::core::mixOthers(members, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The bare reference: N buffers summed into one.
void BM_VoxSumBuffers(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<int16_t> signal = mixSignal(n);
  vox::core::MixBlock sum{};
  for (auto _ : state) {
    sum.fill(0);
    for (size_t m = 0; m < n; ++m) {
      const int16_t* member = signal.data() + m * vox::core::kTickSamples;
      for (size_t i = 0; i < vox::core::kTickSamples; ++i) sum[i] += member[i];
    }
    benchmark::DoNotOptimize(sum.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

constexpr int kCallCounts[] = {1, 2, 4, 8, 16};
constexpr int kMixSizes[] = {3, 8, 16};

}  // namespace

void registerVoxEngineBenchmarks() {
  for (int n : kCallCounts) {
    benchmark::RegisterBenchmark("BM_VoxEngineCalls", BM_VoxEngineCalls)->Arg(n)->Unit(benchmark::kMillisecond);
  }
  for (int n : kMixSizes) {
    benchmark::RegisterBenchmark("BM_VoxConferenceMix", BM_VoxConferenceMix)->Arg(n);
    benchmark::RegisterBenchmark("BM_VoxSumBuffers", BM_VoxSumBuffers)->Arg(n);
  }
}

std::vector<bench::RatioPair> voxEngineRatioPairs() {
  std::vector<bench::RatioPair> pairs;
  for (int n : kMixSizes) {
    const std::string arg = "/" + std::to_string(n);
    pairs.push_back({"BM_VoxConferenceMix" + arg, "BM_VoxSumBuffers" + arg, 2.0});
  }
  return pairs;
}

// Eight wide-band calls with echo control and noise suppression on both
// engines: their CPU per second of audio, as a share of one core.
std::vector<bench::Figure> voxEngineFigures() {
  return {{"voice engine, 8 wide-band channels with echo control and noise suppression", "BM_VoxEngineCalls/8",
           "rt_share", 100, "% of one core", 10}};
}
