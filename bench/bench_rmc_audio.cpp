// The audio media component's per-packet paths against the voice engine
// alone: received RTP through rmc_audio_pin_write (handle check, pin, packet
// trace past its first 500 lines, engine) against the engine's
// ReceivedRTPPacket; and a 10 ms engine tick whose packet leaves through the
// RTP output pin and one pin callback, against a tick with a bare transport.
// Both count heap allocations per packet on the calling thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "ratio_reporter.h"
#include "rmc_audio/rmc_audio.h"
#include "vox/voice_engine.h"

namespace {

constexpr int kPackets = 1024;

// PCMU packets of 20 ms with growing sequence numbers and time stamps.
std::vector<std::vector<uint8_t>> pcmu_packets() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kPackets; ++i) {
    std::vector<uint8_t> p(12 + 160, 0xFF);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = static_cast<uint8_t>(i >> 8);
    p[3] = static_cast<uint8_t>(i);
    const uint32_t ts = static_cast<uint32_t>(i) * 160;
    p[4] = static_cast<uint8_t>(ts >> 24);
    p[5] = static_cast<uint8_t>(ts >> 16);
    p[6] = static_cast<uint8_t>(ts >> 8);
    p[7] = static_cast<uint8_t>(ts);
    p[8] = 0x12;
    p[9] = 0x34;
    p[10] = 0x56;
    p[11] = 0x78;
    out.push_back(std::move(p));
  }
  return out;
}

rmc_audio_codec_list pcmu_list() {
  rmc_audio_codec_list list;
  list.numCodecs = 1;
  list.codecs[0] = {0, "PCMU", 8000, 160, 1, 64000};
  return list;
}

struct Service {
  tag_service_handle* h = nullptr;
  tag_pin_dummy* in = nullptr;
  tag_pin_dummy* out = nullptr;
  // Without a thread of its own the machine runs on the main run loop, so no
  // run-loop thread wakes at each step of the manual clock.
  explicit Service(bool with_input = true, int own_thread = 1) {
    rmc_audio_init();
    rmc_audio_create_info info;
    info.own_thread = own_thread;
    h = rmc_audio_create(&info);
    rmc_audio_start(h);
    rmc_audio_transport_input_pin_info ii;
    if (with_input) in = rmc_audio_create_transport_input_pin(h, &ii);
    rmc_audio_transport_output_pin_info oi;
    oi.rtcp = 0;
    out = rmc_audio_create_transport_output_pin(h, &oi);
    const auto list = pcmu_list();
    if (in) rmc_audio_update_recv_codec(h, in, &list);
    rmc_audio_update_send_codec(h, out, &list);
  }
  ~Service() {
    rmc_audio_stop(h);
    rmc_audio_destroy(h);
  }
};

struct BareEngine {
  VoxVoiceEngine* engine = VoxVoiceEngine::Create();
  VoxVEBase* base = VoxVEBase::GetInterface(engine);
  VoxVENetwork* net = VoxVENetwork::GetInterface(engine);
  VoxVECodec* codec = VoxVECodec::GetInterface(engine);
  int ch = -1;
  BareEngine() {
    base->Init();
    ch = base->CreateChannel();
    Vox_CodecInst c{0, "PCMU", 8000, 160, 1, 64000};
    codec->SetRecPayloadType(ch, c);
    codec->SetSendCodec(ch, c);
  }
  ~BareEngine() {
    base->DeleteChannel(ch);
    codec->Release();
    net->Release();
    base->Terminate();
    base->Release();
    VoxVoiceEngine::Delete(engine);
  }
};

void BM_PinWriteRtp(benchmark::State& state) {
  Service s;
  const auto packets = pcmu_packets();
  size_t i = 0;
  for (int k = 0; k < 600; ++k) {  // past the packet trace's first 500 lines
    rmc_data d{static_cast<int>(packets[i].size()), packets[i].data()};
    rmc_audio_pin_write(s.in, &d, 0);
    i = (i + 1) % packets.size();
  }
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    rmc_data d{static_cast<int>(packets[i].size()), packets[i].data()};
    benchmark::DoNotOptimize(rmc_audio_pin_write(s.in, &d, 0));
    i = (i + 1) % packets.size();
  }
  state.counters["allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PinWriteRtp);

void BM_EngineReceivedRtp(benchmark::State& state) {
  BareEngine e;
  const auto packets = pcmu_packets();
  size_t i = 0;
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.net->ReceivedRTPPacket(e.ch, packets[i].data(), static_cast<int>(packets[i].size())));
    i = (i + 1) % packets.size();
  }
  state.counters["allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineReceivedRtp);

void take_all(int, void* data, void*) {
  auto* w = static_cast<rmc_ed_write_data*>(data);
  w->written = w->length;
}

class BareTransport final : public Vox_transport {
 public:
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
};

void BM_TickThroughOutputPin(benchmark::State& state) {
  fnd::ManualClock clock;
  Service s(false, 0);  // the sending side alone, as the reference has it
  rmc_audio_register_pin_callback(s.h, s.out, take_all, nullptr);
  rmc_audio_pin_start(s.h, s.out);
  rmc_audio_count_codecs(s.h);
  for (int k = 0; k < 600; ++k) {
    clock.advance(fnd::Ms(10));
    vox::StepEngines(clock.nowMs());
  }
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    clock.advance(fnd::Ms(10));
    vox::StepEngines(clock.nowMs());
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  rmc_audio_pin_stop(s.h, s.out);
}
BENCHMARK(BM_TickThroughOutputPin);

void BM_TickBareTransport(benchmark::State& state) {
  fnd::ManualClock clock;
  BareEngine e;
  BareTransport transport;
  e.net->SetExternalTransport(e.ch, true, transport);
  e.base->StartSend(e.ch);
  for (int k = 0; k < 600; ++k) {
    clock.advance(fnd::Ms(10));
    vox::StepEngines(clock.nowMs());
  }
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    clock.advance(fnd::Ms(10));
    vox::StepEngines(clock.nowMs());
  }
  state.counters["allocs_per_tick"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  e.base->StopSend(e.ch);
  e.net->SetExternalTransport(e.ch, false, transport);
}
BENCHMARK(BM_TickBareTransport);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  return bench::runWithRatios(argc, argv,
                              {{"BM_PinWriteRtp", "BM_EngineReceivedRtp", 1.2},
                               {"BM_TickThroughOutputPin", "BM_TickBareTransport", 1.1}});
}
