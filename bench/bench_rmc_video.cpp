// The video media component's per-packet paths against the video engine
// alone: received RTP through rmc_video_pin_write (handle check, pin, packet
// trace past its first 500 lines, wrapper, engine queue) against the
// engine's ReceivedRTPPacket; and a camera frame whose packets leave through
// the wrapper's transport adapter, the RTP output pin and one pin callback,
// against the same frame sent through a bare transport. Both count heap
// allocations on the calling thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "adapters.h"
#include "allocation_counter.h"
#include "pin.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "ratio_reporter.h"
#include "rmc_video/rmc_video.h"
#include "vox/video_engine.h"
#include "vox/voice_engine.h"

namespace {

constexpr int kPackets = 1024;
constexpr int kPayloadType = 99;  // registered nowhere: the channel parses and drops it

std::vector<std::vector<uint8_t>> rtp_packets() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kPackets; ++i) {
    std::vector<uint8_t> p(1200, 0x5A);
    p[0] = 0x80;
    p[1] = kPayloadType;
    p[2] = static_cast<uint8_t>(i >> 8);
    p[3] = static_cast<uint8_t>(i);
    p[8] = 0x12;
    p[9] = 0x34;
    out.push_back(std::move(p));
  }
  return out;
}

rmc_video_codec_info codec_of(int pt, const char* name) {
  rmc_video_codec_info c;
  c.pltype = static_cast<uint8_t>(pt);
  std::strncpy(c.plname, name, sizeof c.plname - 1);
  c.width = 320;
  c.height = 240;
  c.frameRate = 30;
  c.bitRate = 300;
  c.maxBitRate = 600;
  return c;
}

void take_all(int, void* data, void*) {
  auto* w = static_cast<rmc_ed_write_data*>(data);
  w->written = w->length;
}

class BareTransport final : public Vox_transport {
 public:
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// A bare engine channel sending the synthetic camera in LSVX 320x240.
struct BareSender {
  VoxVideoEngine* engine = GetNewVideoEngine(6);
  BareTransport transport;
  int ch = -1;
  BareSender() {
    engine->VoxVideo_Init(0, 0, 0, 0);
    ch = engine->VoxVideo_CreateChannel(-1);
    engine->VoxVideo_SetSendTransport(ch, &transport);
    VoxVideo_CodecInst c;
    c.plType = 123;
    std::strcpy(c.plName, "LSVX");
    c.width = 320;
    c.height = 240;
    c.frameRate = 30;
    c.bitRate = 300;
    c.maxBitRate = 600;
    engine->VoxVideo_SetSendCodec(ch, c, 0);
    engine->VoxVideo_SetMTU(ch, 1200);
    engine->VoxVideo_SetCaptureDevice("synthetic:0", 11);
    engine->VoxVideo_StartSend(ch);
    engine->VoxVideo_Run();
  }
  ~BareSender() {
    engine->VoxVideo_Stop();
    engine->VoxVideo_StopSend(ch);
    engine->VoxVideo_SetSendTransport(ch, nullptr);
    engine->VoxVideo_DeleteChannel(ch);
    DeleteVideoEngine(engine);
  }
};

// A video service sending the camera through its RTP output pin.
struct ServiceSender {
  tag_service_handle* h = nullptr;
  tag_pin_dummy* camera = nullptr;
  tag_pin_dummy* out = nullptr;
  ServiceSender() {
    rmc_video_init();
    rmc_video_create_info info;
    h = rmc_video_create(&info);
    rmc_video_start(h);
    rmc_video_capture_pin_info cap;
    camera = rmc_video_create_capture_pin(h, &cap);
    rmc_video_transport_output_pin_info oi;
    oi.enable_rtcp = 0;
    out = rmc_video_create_transport_output_pin(h, &oi);
    rmc_video_register_pin_callback(h, out, take_all, nullptr);
    rmc_video_codec_list list;
    list.codecs[list.numCodecs++] = codec_of(123, "LSVX");
    rmc_video_update_send_codec(h, out, &list);
    rmc_video_pin_start(h, out);
    rmc_video_pin_start(h, camera);
    rmc_video_start_graph(h);
    rmc_video_count_codecs(h);
  }
  ~ServiceSender() {
    rmc_video_pin_stop(h, camera);
    rmc_video_pin_stop(h, out);
    rmc_video_release_pin(h, camera);
    rmc_video_release_pin(h, out);
    rmc_video_stop(h);
    rmc_video_destroy(h);
  }
};

// One camera frame (33 ms of the manual clock) per iteration.
template <class Sender>
void frame_ticks(benchmark::State& state) {
  fnd::ManualClock clock;
  Sender sender;
  for (int k = 0; k < 60; ++k) {
    clock.advance(fnd::Ms(33));
    vox::StepEngines(clock.nowMs());
  }
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    clock.advance(fnd::Ms(33));
    vox::StepEngines(clock.nowMs());
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_FrameBareTransport(benchmark::State& state) { frame_ticks<BareSender>(state); }
void BM_FrameThroughOutputPin(benchmark::State& state) { frame_ticks<ServiceSender>(state); }

// One packet through the wrapper's transport adapter, the RTP output pin
// (trace past its first 500 lines) and one pin callback, without the engine:
// the SDK's own share of every sent packet.
void BM_SendPacketThroughPin(benchmark::State& state) {
  rmc_video::pin::config cfg;
  cfg.channel = 0;
  rmc_video_transport_output_pin_info info;
  rmc_video::pin::rtp_output pin(cfg, info);
  pin.callbacks.add(take_all, nullptr);
  cv::KCoreVideo::core_video_transport adapter(&pin);
  Vox_transport& transport = adapter;
  std::vector<uint8_t> packet(1200, 0x5A);
  for (int k = 0; k < 600; ++k) transport.SendPacket(0, packet.data(), 1200);
  const uint64_t before = tAllocations;
  for (auto _ : state) benchmark::DoNotOptimize(transport.SendPacket(0, packet.data(), 1200));
  state.counters["allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
}

void BM_SendPacketBareTransport(benchmark::State& state) {
  BareTransport bare;
  Vox_transport& transport = bare;
  std::vector<uint8_t> packet(1200, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(transport.SendPacket(0, packet.data(), 1200));
  state.SetItemsProcessed(state.iterations());
}

void wait_drained() {
  while (vox::video_knobs::PendingReceiveWork() != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void BM_EngineReceivedRtp(benchmark::State& state) {
  VoxVideoEngine* engine = GetNewVideoEngine(6);
  engine->VoxVideo_Init(0, 0, 0, 0);
  const int ch = engine->VoxVideo_CreateChannel(-1);
  const auto packets = rtp_packets();
  size_t i = 0;
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        engine->VoxVideo_ReceivedRTPPacket(ch, packets[i].data(), static_cast<int>(packets[i].size())));
    if (++i == packets.size()) {
      i = 0;
      state.PauseTiming();
      wait_drained();
      state.ResumeTiming();
    }
  }
  state.counters["allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  wait_drained();
  engine->VoxVideo_DeleteChannel(ch);
  DeleteVideoEngine(engine);
}

void BM_PinWriteRtp(benchmark::State& state) {
  rmc_video_init();
  rmc_video_create_info info;
  tag_service_handle* h = rmc_video_create(&info);
  rmc_video_start(h);
  rmc_video_transport_input_pin_info ii;
  tag_pin_dummy* in = rmc_video_create_transport_input_pin(h, &ii);
  rmc_video_pin_start(h, in);
  rmc_video_count_codecs(h);
  const auto packets = rtp_packets();
  size_t i = 0;
  for (int k = 0; k < 600; ++k) {  // past the packet trace's first 500 lines
    rmc_data d{static_cast<int>(packets[i].size()), packets[i].data()};
    rmc_video_pin_write(in, &d);
    if (++i == packets.size()) i = 0;
  }
  wait_drained();
  i = 0;
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    rmc_data d{static_cast<int>(packets[i].size()), packets[i].data()};
    benchmark::DoNotOptimize(rmc_video_pin_write(in, &d));
    if (++i == packets.size()) {
      i = 0;
      state.PauseTiming();
      wait_drained();
      state.ResumeTiming();
    }
  }
  state.counters["allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  wait_drained();
  rmc_video_pin_stop(h, in);
  rmc_video_release_pin(h, in);
  rmc_video_stop(h);
  rmc_video_destroy(h);
}

}  // namespace

// The sending pair runs first, under the manual clock, so that the process's
// video engine is made in its stepped mode.
BENCHMARK(BM_FrameBareTransport);
BENCHMARK(BM_FrameThroughOutputPin);
BENCHMARK(BM_SendPacketThroughPin);
BENCHMARK(BM_SendPacketBareTransport);
BENCHMARK(BM_EngineReceivedRtp);
BENCHMARK(BM_PinWriteRtp);

// The received-packet pair runs on one core (see bench/ratio_reporter.h): the
// engine's receive thread takes the queued packets while the writes go on,
// and on other cores at once it contends for the channel's lock and cache
// lines as often as the machine's load lets it run.
int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  return bench::runWithRatios(argc, argv,
                              {{"BM_PinWriteRtp", "BM_EngineReceivedRtp", 1.2, true},
                               {"BM_FrameThroughOutputPin", "BM_FrameBareTransport", 1.2}});
}
