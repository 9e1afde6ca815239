// libFuzzer entry: the video payload readers. The input is cut into RTP
// packets (two length bytes before each); each packet's payload goes through
// every payload format's readability test, frame-start test and (gathered
// by the frame assembler) its depacketiser, and whole frames through the
// decoders.
#include <cstdint>
#include <span>
#include <vector>

#include "codec/video_codec.h"
#include "rtp/frame_assembler.h"
#include "rtp/payload_format.h"
#include "rtp/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vox::video;
  const CodecKind kinds[] = {CodecKind::Vp8, CodecKind::H264, CodecKind::H263, CodecKind::I420};
  for (CodecKind kind : kinds) {
    auto format = createPayloadFormat(kind);
    FrameAssembler assembler([&](uint8_t, std::span<const uint8_t> p) { return format->isFrameStart(p); }, 64);
    std::vector<std::vector<uint8_t>> payloads;
    size_t i = 0;
    int64_t now = 0;
    while (i + 2 <= size) {
      const size_t n = std::min<size_t>(static_cast<size_t>(data[i] << 8 | data[i + 1]), size - i - 2);
      const std::span<const uint8_t> packet(data + i + 2, n);
      i += 2 + n;
      const vox::RtpParse parse = vox::parseRtp(packet);
      if (!parse || !format->isReadable(parse.packet.payload)) continue;
      const vox::RtpHeader& h = parse.packet.header;
      assembler.insert(h.sequence, h.timestamp, h.marker, h.payloadType, parse.packet.payload, now);
      now += 5;
      AssembledFrame frame;
      for (;;) {
        const FrameAssembler::Result r = assembler.pop(now, 20, frame);
        if (r == FrameAssembler::Result::None) break;
        if (r != FrameAssembler::Result::Frame) continue;
        EncodedFrame coded;
        if (!format->depacketize(frame.spans(), coded)) continue;
        // Decoding is the libraries' work; only small frames, to stay fast.
        if (coded.bytes.size() < 4096 && (kind != CodecKind::I420 || coded.width * coded.height <= 64 * 64)) {
          Picture out;
          createDecoder(kind)->decode(coded, out);
        }
      }
      assembler.missing(now, 10, 10);
    }
  }
  return 0;
}
