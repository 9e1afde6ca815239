// The channel descriptions a stream's components are built with: the ICE
// lists (one channel per kind, RTP and RTCP paired by index), the lists for a
// peer without ICE, fresh ICE values, and the per-channel report helpers.
#pragma once

#include <cstdint>
#include <string>

#include "p2p/config.h"
#include "p2p/types.h"
#include "rm_network/profile.h"

namespace rm_network {

// The relay addresses a build has settled on.
struct relay_addresses {
  std::string rtp_tcp_host;
  uint16_t rtp_tcp_port = 0;
  std::string rtp_udp_host;
  uint16_t rtp_udp_port = 0;
  std::string rtcp_tcp_host;
  uint16_t rtcp_tcp_port = 0;
  std::string rtcp_udp_host;
  uint16_t rtcp_udp_port = 0;
};

struct channel_lists {
  p2p::P2PCEChannelList rtp;
  p2p::P2PCEChannelList rtcp;
  p2p::P2PCEChannelList multiplexed;
};

// A fresh ICE user value or key: the first 8 characters of a new UUID.
std::string fresh_ice_value();

// The lists for a peer that runs ICE. RTP and RTCP channel i share user value
// and key; host and STUN channels take ports P and P + 1 of one pair.
void build_ice_lists(p2p::P2PCEConfig& config, const stream_profile& profile, bool relay_ready,
                     const relay_addresses& relay, channel_lists& out);
// The lists for a peer without ICE, by the local NAT type; `force_relay`
// first sets that NAT type to 6 (blocked: relay only).
void build_non_ice_lists(p2p::P2PCEConfig& config, stream_profile& profile, bool relay_ready, bool force_relay,
                         const relay_addresses& relay, channel_lists& out);

// The engine stream tag of a component by content selector (0 audio, 1 video).
int content_type(int selector, int component);
// Receive and send buffer size of a content type (65536 for RTP, 4096 for
// RTCP).
int buffer_size(int content_type);

// The channel code of a channel report: 1 host UDP, 2 STUN, 3 relay over UDP,
// 4 relay over TCP, 255 any other type.
int channel_code(int type);
// "LocalUdp" .. "RelayUdp" by type 0..6; "" outside.
const char* channel_stat_name(int type);
// The report text: "comp=..\nchannel=..\nlocal_ip=..\n..." (one item a line).
std::string channel_report_text(int component, int code, const std::string& local_ip, int local_port,
                                const std::string& dest_ip, int dest_port, bool active, bool connected);

// A time-out in milliseconds as whole seconds for the engine, rounded up so
// that a short time-out never becomes 0 (no time-out at all).
unsigned int whole_seconds(unsigned int ms);
// A secret as the log shows it: "***" when set, "" when empty.
const char* masked(const std::string& secret);

}  // namespace rm_network
