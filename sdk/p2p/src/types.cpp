// Display names of channel kinds and stream tags, and channel log names.
#include "p2p/types.h"

#include <array>

namespace p2p {

namespace {
// The numeric type is the index, so the order of the names must follow the type values.
constexpr std::array<const char*, 7> kChannelNames = {"UDP",      "TCP",       "STUN",     "TURN_UDP",
                                                      "TURN_TCP", "RELAY_TCP", "RELAY_UDP"};
constexpr std::array<const char*, 5> kStreamNames = {"UNKNOWN", "RTPA", "RTCPA", "RTPV", "RTCPV"};
}  // namespace

const char* channelTypeName(int type) {
  // Out-of-range values, negative ones included, give "?" and not null, so channelLogName can
  // append the result unchecked.
  return type >= 0 && type < static_cast<int>(kChannelNames.size()) ? kChannelNames[type] : "?";
}

const char* streamTagName(int tag) {
  return tag >= 0 && tag < static_cast<int>(kStreamNames.size()) ? kStreamNames[tag] : "?";
}

// Stream tag 1 with channel type 3 gives "p2p-RTPA:TURN_UDP".
P2PString channelLogName(int streamTag, int channelType) {
  P2PString name = "p2p-";
  name += streamTagName(streamTag);
  name += ':';
  name += channelTypeName(channelType);
  return name;
}

}  // namespace p2p
