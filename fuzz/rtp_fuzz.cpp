// libFuzzer entry: RTP parsing, the payloads behind it (telephone events,
// comfort noise, every codec's decoder) and the jitter buffer.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/codec.h"
#include "rtp/jitter_buffer.h"
#include "rtp/rtp_packet.h"

// Parses the input as one RTP packet and runs an accepted packet's payload through both payload
// parsers, one codec and the jitter buffer, whose pulled payload goes to that same codec. The
// codecs, buffer and clock are static, so their state carries over between inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<std::unique_ptr<vox::Codec>> codecs = [] {
    std::vector<std::unique_ptr<vox::Codec>> made;
    made.push_back(vox::createCodec("PCMU", 8000));
    made.push_back(vox::createCodec("PCMA", 8000));
    made.push_back(vox::createCodec("G729", 8000));
    made.push_back(vox::createCodec("speex", 8000));
    made.push_back(vox::createCodec("speex", 16000));
    made.push_back(vox::createCodec("CN", 8000));
    made.push_back(vox::createCodec("amr", 8000));
    return made;
  }();
  static vox::JitterBuffer jitter(8000);
  static int64_t nowMs = 0;
  static std::vector<int16_t> pcm(16000);

  const vox::RtpParse parse = vox::parseRtp(std::span(data, size));
  if (!parse) return 0;
  const vox::RtpPacket& packet = parse.packet;
  vox::TelephoneEvent event;
  vox::parseTelephoneEvent(packet.payload, event);
  vox::ComfortNoise cn;
  vox::parseComfortNoise(packet.payload, cn);
  // The remainder keeps the index within the seven codecs: type 8 gives 1 (PCMA), type 101 gives 3
  // (speex at 8000).
  vox::Codec& codec = *codecs[packet.header.payloadType % codecs.size()];
  codec.decode(packet.payload, pcm);

  jitter.insert(packet, nowMs);
  // Only accepted packets move the clock, so each pull comes 10 ms after its insert.
  nowMs += 10;
  const vox::JitterPull pull = jitter.pull(nowMs);
  if (pull.kind == vox::JitterPull::Kind::Payload) codec.decode(pull.payload, pcm);
  return 0;
}
