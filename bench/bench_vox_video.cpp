// Video-engine benchmarks. Per codec, one 640x480 picture (352x288 for
// H.263) through our send and receive path (encode, cut into RTP packets at
// 1200 bytes, parse, gather into a frame, join, decode) against the bare
// library encoding and decoding the same picture; heap allocations per RTP
// packet of our path are reported as a counter.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "allocation_counter.h"
#include "codec/video_codec.h"
#include "frame/picture.h"
#include "ratio_reporter.h"
#include "rtp/frame_assembler.h"
#include "rtp/payload_format.h"
#include "rtp/rtp_packet.h"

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
  return bench::runWithRatios(argc, argv, pairs);
}
