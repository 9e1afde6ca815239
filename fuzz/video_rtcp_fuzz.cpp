// libFuzzer entry: RTCP feedback (NACK, PLI, FIR, TMMBR, TMMBN) as the video
// engine reads it, and what it reads written again.
#include <cstdint>
#include <span>
#include <vector>

#include "rtp/rtcp_feedback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vox::video;
  RtcpFeedback fb;
  if (!parseRtcpFeedback(std::span(data, size), 0x01020304, fb)) return 0;
  std::vector<uint8_t> out;
  appendNack(out, 1, 2, fb.nacked);
  if (fb.tmmbrKbps >= 0) appendTmmbr(out, 1, 2, fb.tmmbrKbps, false);
  RtcpFeedback again;
  parseRtcpFeedback(out, 2, again);
  return 0;
}
