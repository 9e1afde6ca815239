// libFuzzer entry: RTCP compound packets, and the statistics fed from them.
#include <cstdint>
#include <span>
#include <vector>

#include "rtp/rtcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vox::RtcpParse parse = vox::parseRtcp(std::span(data, size));
  if (!parse) return 0;
  const vox::RtcpCompound& c = parse.compound;
  vox::ReceiveStatistics stats(8000);
  for (size_t i = 0; i < c.blockCount; ++i) {
    const vox::ReportBlock& b = c.blocks[i];
    stats.onPacket(static_cast<uint16_t>(b.extendedHighestSeq), b.jitter, b.lastSr);
    vox::roundTripMs(b.lastSr, b.lastSr, b.delaySinceLastSr);
  }
  if (c.hasSenderInfo) stats.onSenderReport(c.sender.ntp, c.sender.rtpTimestamp);
  stats.makeReportBlock(c.ssrc, 0);
  // What we read we can write again.
  std::vector<uint8_t> out(2048);
  vox::buildRtcp(c, out);
  return 0;
}
