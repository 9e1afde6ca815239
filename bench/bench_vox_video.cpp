// Video-engine benchmarks. Per codec, one 640x480 picture (352x288 for
// H.263) through our send and receive path (encode, cut into RTP packets at
// 1200 bytes, parse, gather into a frame, join, decode) against the bare
// library encoding and decoding the same picture; heap allocations per RTP
// packet of our path, once warm, are reported as a counter. Then whole
// engines: 1, 2 and 4 channel pairs on the manual clock, with the frames
// per second of CPU, the heap each pair holds and the allocations per packet.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "codec/video_codec.h"
#include "fnd/clock.h"
#include "frame/picture.h"
#include "ratio_reporter.h"
#include "rtp/frame_assembler.h"
#include "rtp/payload_format.h"
#include "rtp/rtp_packet.h"
#include "vox/video_engine.h"
#include "vox/voice_engine.h"

namespace {

using namespace vox::video;

struct BenchVideoCodec {
  const char* label;
  CodecKind kind;
  int width;
  int height;
  double goal;
};

const BenchVideoCodec kBenchVideoCodecs[] = {
    {"VP8", CodecKind::Vp8, 640, 480, 1.1},
    {"H264", CodecKind::H264, 640, 480, 1.1},
    {"H263", CodecKind::H263, 352, 288, 1.1},
};

// 60 pattern pictures, encoded in a loop.
std::vector<Picture> benchPictures(int w, int h) {
  std::vector<Picture> out;
  for (int i = 0; i < 60; ++i) {
    Picture p(w, h);
    drawPattern(p, static_cast<uint32_t>(i));
    out.push_back(std::move(p));
  }
  return out;
}

void BM_VideoFramePath(benchmark::State& state, BenchVideoCodec c) {
  auto enc = createEncoder(c.kind);
  auto dec = createDecoder(c.kind);
  auto format = createPayloadFormat(c.kind);
  enc->configure({c.width, c.height, 30, 1000, 1200});
  const std::vector<Picture> pictures = benchPictures(c.width, c.height);
  FrameAssembler assembler([&](uint8_t, std::span<const uint8_t> p) { return format->isFrameStart(p); });
  EncodedFrame encoded;
  EncodedFrame joined;
  AssembledFrame frame;
  Picture out;
  std::vector<uint8_t> packet(1200);
  vox::RtpHeader header;
  header.payloadType = 96;
  header.ssrc = 1;
  size_t i = 0;
  uint64_t packets = 0;
  uint64_t allocations = 0;
  // One pass over the pictures first, untimed and uncounted: buffers and
  // pools grow to the stream's largest frame once.
  const auto frameThrough = [&](const Picture& p) {
    enc->encode(p, false, encoded);
    header.timestamp += 3000;
    int sent = 0;
    format->packetize(encoded, 1200 - vox::kRtpHeaderBytes, [&](std::span<const uint8_t> payload, bool last) {
      header.marker = last;
      ++header.sequence;
      const int n = vox::buildRtp(header, payload, packet);
      const vox::RtpParse parse = vox::parseRtp(std::span<const uint8_t>(packet.data(), static_cast<size_t>(n)));
      const vox::RtpHeader& h = parse.packet.header;
      assembler.insert(h.sequence, h.timestamp, h.marker, h.payloadType, parse.packet.payload, 0);
      ++sent;
    });
    while (assembler.pop(0, 100, frame) == FrameAssembler::Result::Frame) {
      format->depacketize(frame.spans(), joined);
      dec->decode(joined, out);
    }
    return sent;
  };
  for (const Picture& p : pictures) frameThrough(p);
  for (auto _ : state) {
    const Picture& p = pictures[i++ % pictures.size()];
    enc->encode(p, false, encoded);
    header.timestamp += 3000;
    const uint64_t before = tAllocations;
    int sent = 0;
    format->packetize(encoded, 1200 - vox::kRtpHeaderBytes, [&](std::span<const uint8_t> payload, bool last) {
      header.marker = last;
      ++header.sequence;
      const int n = vox::buildRtp(header, payload, packet);
      const vox::RtpParse parse = vox::parseRtp(std::span<const uint8_t>(packet.data(), static_cast<size_t>(n)));
      const vox::RtpHeader& h = parse.packet.header;
      assembler.insert(h.sequence, h.timestamp, h.marker, h.payloadType, parse.packet.payload, 0);
      ++sent;
    });
    while (assembler.pop(0, 100, frame) == FrameAssembler::Result::Frame) {
      format->depacketize(frame.spans(), joined);
      allocations += tAllocations - before;
      dec->decode(joined, out);
    }
    packets += static_cast<uint64_t>(sent);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["packets_per_frame"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
  state.counters["allocs_per_packet"] = packets ? static_cast<double>(allocations) / static_cast<double>(packets) : 0;
}

void BM_VideoBareCodec(benchmark::State& state, BenchVideoCodec c) {
  auto enc = createEncoder(c.kind);
  auto dec = createDecoder(c.kind);
  enc->configure({c.width, c.height, 30, 1000, 1200});
  const std::vector<Picture> pictures = benchPictures(c.width, c.height);
  EncodedFrame encoded;
  Picture out;
  size_t i = 0;
  for (auto _ : state) {
    enc->encode(pictures[i++ % pictures.size()], false, encoded);
    dec->decode(encoded, out);
    benchmark::DoNotOptimize(out.data.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// One direction of a pair: straight into the peer channel.
class PairWire : public Vox_transport {
 public:
  PairWire(VoxVideoEngine* engine, int peer) : engine_(engine), peer_(peer) {}
  int SendPacket(int, const void* data, int len) override {
    packets.fetch_add(1, std::memory_order_relaxed);
    engine_->VoxVideo_ReceivedRTPPacket(peer_, data, len);
    return len;
  }
  int SendRTCPPacket(int, const void* data, int len) override {
    engine_->VoxVideo_ReceivedRTCPPacket(peer_, data, len);
    return len;
  }
  std::atomic<uint64_t> packets{0};

 private:
  VoxVideoEngine* engine_;
  int peer_;
};

class CountingRenderer : public VoxVideoRenderCallback {
 public:
  int SizeChanged(unsigned int, unsigned int, unsigned int) override { return 0; }
  int FrameDelivered(unsigned char*, int) override {
    frames.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  std::atomic<uint64_t> frames{0};
};

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Heap in use (bytes) as the allocator counts it, the libraries' included.
double heapInUse() { return static_cast<double>(mallinfo2().uordblks); }

const char* engineCodecName(CodecKind kind) {
  return kind == CodecKind::Vp8 ? "LSVX" : kind == CodecKind::H264 ? "H264" : "H263";
}

// N sending channels fed by the synthetic camera, each joined to a
// receiving channel that decodes and renders; one iteration is one second
// of pictures (30 per pair). All threads' CPU time counts.
void BM_VideoChannelPairs(benchmark::State& state, BenchVideoCodec c) {
  const int pairs = static_cast<int>(state.range(0));
  fnd::ManualClock clock;
  const double heapBefore = heapInUse();
  VoxVideoEngine* engine = GetNewVideoEngine(6);
  engine->VoxVideo_Init(0, 0, 0, 0);
  engine->VoxVideo_SetCaptureDevice("synthetic:0", 11);
  VoxVideo_CodecInst codec{};
  for (int k = 0; k < engine->VoxVideo_GetNofCodecs(); ++k) {
    engine->VoxVideo_GetCodec(k, codec);
    if (std::string(codec.plName) == engineCodecName(c.kind)) break;
  }
  codec.width = static_cast<unsigned short>(c.width);
  codec.height = static_cast<unsigned short>(c.height);
  codec.bitRate = codec.maxBitRate = 1000;
  codec.frameRate = 30;
  std::vector<std::unique_ptr<PairWire>> wires;
  std::vector<std::unique_ptr<CountingRenderer>> renderers;
  for (int k = 0; k < pairs; ++k) {
    const int tx = engine->VoxVideo_CreateChannel(-1);
    const int rx = engine->VoxVideo_CreateChannel(-1);
    wires.push_back(std::make_unique<PairWire>(engine, rx));
    wires.push_back(std::make_unique<PairWire>(engine, tx));
    renderers.push_back(std::make_unique<CountingRenderer>());
    engine->VoxVideo_SetSendTransport(tx, wires[wires.size() - 2].get());
    engine->VoxVideo_SetSendTransport(rx, wires.back().get());
    engine->VoxVideo_SetSendCodec(tx, codec, 0);
    engine->VoxVideo_SetReceiveCodec(rx, codec, 0);
    engine->VoxVideo_AddRemoteRenderer(rx, kVoxRenderI420, renderers.back().get(), 0, 0);
    engine->VoxVideo_StartRender(rx);
    engine->VoxVideo_StartSend(tx);
  }
  engine->VoxVideo_Run();
  const auto rendered = [&] {
    uint64_t n = 0;
    for (const auto& r : renderers) n += r->frames.load();
    return n;
  };
  const auto sentPackets = [&] {
    uint64_t n = 0;
    for (const auto& w : wires) n += w->packets.load();
    return n;
  };
  // Steps the clock, each 10 ms step waiting (asleep, so it costs no CPU)
  // until the channels' threads have handled everything.
  const auto runFor = [&](int ms) {
    for (int t = 0; t < ms; t += 10) {
      clock.advance(fnd::Ms(10));
      vox::StepEngines(clock.nowMs());
      while (vox::video_knobs::PendingReceiveWork() != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  };
  // Warm: key frames past, the resend history a second deep, every pool grown.
  runFor(3000);
  const double heapPerPair = (heapInUse() - heapBefore) / pairs;
  const uint64_t frames0 = rendered();
  const uint64_t packets0 = sentPackets();
  const uint64_t allocations0 = gAllocations.load();
  const double cpu0 = processCpuSeconds();
  for (auto _ : state) runFor(1000);
  const double cpu = processCpuSeconds() - cpu0;
  const uint64_t frames = rendered() - frames0;
  const uint64_t packets = sentPackets() - packets0;
  const uint64_t allocations = gAllocations.load() - allocations0;
  DeleteVideoEngine(engine);
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["fps_per_core"] = cpu > 0 ? static_cast<double>(frames) / cpu : 0;
  state.counters["heap_kib_per_pair"] = heapPerPair / 1024;
  state.counters["allocs_per_packet"] = packets ? static_cast<double>(allocations) / static_cast<double>(packets) : 0;
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::RatioPair> pairs;
  for (const BenchVideoCodec& c : kBenchVideoCodecs) {
    const std::string ours = std::string("BM_VideoFramePath/") + c.label;
    const std::string bare = std::string("BM_VideoBareCodec/") + c.label;
    benchmark::RegisterBenchmark(ours.c_str(), BM_VideoFramePath, c);
    benchmark::RegisterBenchmark(bare.c_str(), BM_VideoBareCodec, c);
    pairs.push_back({ours, bare, c.goal});
  }
  for (const BenchVideoCodec& c : kBenchVideoCodecs) {
    const std::string name = std::string("BM_VideoChannelPairs/") + c.label;
    benchmark::RegisterBenchmark(name.c_str(), BM_VideoChannelPairs, c)
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return bench::runWithRatios(argc, argv, pairs);
}
