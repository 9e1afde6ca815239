/*
 * Builds the matching RTP and RTCP channel lists of a stream and holds small conversions for
 * channel types, content types and report text. With ICE the channels come from the engine's
 * configuration for the profile's mode and are then completed pair by pair; without ICE they are
 * made here from the local NAT type. In both builders a direct or STUN pair uses two neighbouring
 * ports, RTP on the first and RTCP on the next. Only the non-ICE builder fills the multiplexed
 * list.
 */
#include "rm_network/channel_lists.h"
#include "common.h"

#include "fnd/text.h"
#include "kcl/log.h"

namespace rm_network {
namespace {

constexpr const char* kUidFn = "kcl::string rtp_helper::SetUID()";
constexpr const char* kIceFn = "void rtp_helper::build_ice_lists(bool)";
constexpr const char* kNonIceFn = "void rtp_helper::build_non_ice_lists(bool)";

// Call it once per RTP/RTCP pair and copy the result: a second call would give the other component
// different credentials.
void fresh_pair(p2p::P2PCEChannel& channel) {
  channel.iceUser = fresh_ice_value();
  channel.iceKey = fresh_ice_value();
}

}  // namespace

std::string fresh_ice_value() {
  // In the usual UUID form the first eight characters are the hex digits before the first dash, so
  // the value holds neither a dash nor a blank.
  std::string value = fnd::uuidString().substr(0, 8);
  kcl_log_info(kCategory, kUidFn, "in=%s", value.c_str());
  return value;
}

// Replaces `out.rtp` and `out.rtcp` but leaves `out.multiplexed` as it was. The two list requests
// differ only in the relay address and port passed.
void build_ice_lists(p2p::P2PCEConfig& config, const stream_profile& profile, bool relay_ready,
                     const relay_addresses& relay, channel_lists& out) {
  const char* token = profile.local_profile_.relay_token_.c_str();
  out.rtp = config.getChannelList(profile.host_.channel_mode_, relay_ready, token, relay.rtp_tcp_host.c_str(),
                                  relay.rtp_tcp_port);
  out.rtcp = config.getChannelList(profile.host_.channel_mode_, relay_ready, token, relay.rtcp_tcp_host.c_str(),
                                   relay.rtcp_tcp_port);
  // Both lists come from the same mode; pair only what both have.
  const size_t n = std::min(out.rtp.size(), out.rtcp.size());
  for (size_t i = 0; i < n; ++i) {
    auto& rtp = out.rtp[i];
    auto& rtcp = out.rtcp[i];
    fresh_pair(rtp);
    kcl_log_info(kCategory, kIceFn, "un=%s", rtp.iceUser.c_str());
    // RTCP shares RTP's user and key, so one pair of credentials covers both components of a
    // channel.
    rtcp.iceUser = rtp.iceUser;
    rtcp.iceKey = rtp.iceKey;
    kcl_log_info(kCategory, kIceFn, "local ip=%s", profile.host_.local_ip_.c_str());
    // Drops whatever host the configuration put in; STUN and relay channels keep an empty local
    // host from here on.
    rtp.localHost.clear();
    rtcp.localHost.clear();
    // The host channel listens on the interface the signalling goes out of,
    // when that is known: the address its candidate then names.
    const std::string& interface_ip = profile.host_.local_ip_;
    if (rtp.type == p2p::PCT_LocalUdp && !interface_ip.empty() && interface_ip != "0.0.0.0")
      rtp.localHost = rtcp.localHost = interface_ip;
    switch (rtp.type) {
      case p2p::PCT_LocalUdp:
      case p2p::PCT_Stun: {
        // Each host or STUN entry reserves its own pair: if 40000 is returned, RTP gets 40000 and
        // RTCP 40001.
        const uint16_t port = config.allocatePorts(2, true);
        rtp.localPort = port;
        rtcp.localPort = static_cast<uint16_t>(port + 1);
        if (rtp.type == p2p::PCT_Stun) {
          rtp.serverHost = rtcp.serverHost = profile.host_.stun_vip_;
          rtp.serverPort = rtcp.serverPort = profile.host_.stun_port_;
        }
        break;
      }
      case p2p::PCT_RelayTcp:
        // Without a ready relay the request type stays as the configuration set it.
        if (relay_ready) rtp.relayRequestType = rtcp.relayRequestType = 3;
        break;
      default:
        break;
    }
  }
}

// The profile is not const because a forced relay is written into it. One port pair is reserved
// for the whole call and shared by the channels added.
void build_non_ice_lists(p2p::P2PCEConfig& config, stream_profile& profile, bool relay_ready, bool force_relay,
                         const relay_addresses& relay, channel_lists& out) {
  out.rtp.clear();
  out.rtcp.clear();
  const uint16_t port = config.allocatePorts(2, true);
  p2p::P2PCEChannel channel;
  channel.localHost = profile.host_.local_ip_;
  kcl_log_info(kCategory, kNonIceFn, "local ip=%s", channel.localHost.c_str());
  // Blocked falls to the default branch below, which offers the relay alone. The change stays in
  // the caller's profile after the call, and if the relay is not ready all three lists end up
  // empty.
  if (force_relay) profile.local_profile_.nat_type_ = p2p::PNT_Blocked;

  // Takes its channel by value, so setting the ports does not touch the caller's copy; both
  // entries carry the same credentials.
  auto add_pair = [&](p2p::P2PCEChannel c) {
    c.localPort = port;
    out.rtp.push_back(c);
    c.localPort = static_cast<uint16_t>(port + 1);
    out.rtcp.push_back(c);
  };
  // The relay channel is the same in both lists.
  auto add_relay = [&] {
    p2p::P2PCEChannel c = channel;
    c.type = p2p::PCT_RelayTcp;
    c.serverHost = relay.rtp_tcp_host;
    c.serverPort = profile.host_.relay_port_;
    // The callee asks with 0 and the caller with 3; the multiplexed copy made at the end overrides
    // either.
    c.relayRequestType = profile.local_profile_.is_callee_ ? 0 : 3;
    fresh_pair(c);
    c.relayToken = profile.local_profile_.relay_token_;
    c.localPort = static_cast<uint16_t>(port + 1);
    out.rtp.push_back(c);
    out.rtcp.push_back(c);
  };

  switch (profile.local_profile_.nat_type_) {
    case p2p::PNT_None: {
      p2p::P2PCEChannel c = channel;
      c.type = p2p::PCT_LocalUdp;
      fresh_pair(c);
      add_pair(c);
      break;
    }
    // Behind a cone NAT the STUN pair goes in first and the relay, when ready, after it.
    case p2p::PNT_FullCone:
    case p2p::PNT_RestrictedCone:
    case p2p::PNT_PortRestrictedCone: {
      p2p::P2PCEChannel c = channel;
      c.type = p2p::PCT_Stun;
      c.serverHost = profile.host_.stun_vip_;
      c.serverPort = profile.host_.stun_port_;
      fresh_pair(c);
      add_pair(c);
      if (relay_ready) add_relay();
      break;
    }
    default:
      if (relay_ready) add_relay();
      break;
  }
  // Copied only once the RTP list is complete. The relay entries of the copy change to 2, while
  // those in `out.rtp` keep 0 or 3.
  out.multiplexed = out.rtp;
  for (auto& c : out.multiplexed) {
    if (c.type == p2p::PCT_RelayTcp) c.relayRequestType = 2;
  }
}

// Selector 0 means audio and 1 video, with component 1 for RTP and 2 for RTCP. An unknown
// component gives the selector back, and so does any other selector: (5, 2) yields 5.
int content_type(int selector, int component) {
  switch (selector) {
    case 0:
      return component == 1 ? p2p::PST_RtpAudio : component == 2 ? p2p::PST_RtcpAudio : 0;
    case 1:
      return component == 1 ? p2p::PST_RtpVideo : component == 2 ? p2p::PST_RtcpVideo : 1;
    default:
      return selector;
  }
}

// An audio line's socket holds what a link that stalled lets go at once:
// the jitter buffer's reach of 64 packets at up to 2 KB each as the system
// counts a datagram (it doubles the size asked for). A smaller buffer drops
// all but the first few packets of such a burst before they are read.
int buffer_size(int type) { return type == p2p::PST_RtpAudio || type == p2p::PST_RtpVideo ? 65536 : 4096; }

// These numbers differ from the candidate text's codes: there both relay kinds are 3, here relay
// UDP is 3 and relay TCP 4.
int channel_code(int type) {
  switch (type) {
    case p2p::PCT_LocalUdp:
      return 1;
    case p2p::PCT_Stun:
      return 2;
    case p2p::PCT_RelayUdp:
      return 3;
    case p2p::PCT_RelayTcp:
      return 4;
    default:
      return 255;
  }
}

// The type's numeric value is the index, so the table must keep the order of the enum, and the
// bound 7 must grow with it. Other values give an empty string, not null.
const char* channel_stat_name(int type) {
  static const char* const kNames[] = {"LocalUdp", "LocalTcp", "Stun", "TurnUdp", "TurnTcp", "RelayTcp", "RelayUdp"};
  return type >= 0 && type < 7 ? kNames[type] : "";
}

// One key=value pair per line, the last one also ended by a newline; the flags are written as 1 or
// 0.
std::string channel_report_text(int component, int code, const std::string& local_ip, int local_port,
                                const std::string& dest_ip, int dest_port, bool active, bool connected) {
  std::string text;
  text += "comp=" + std::to_string(component) + "\n";
  text += "channel=" + std::to_string(code) + "\n";
  text += "local_ip=" + local_ip + "\n";
  text += "local_port=" + std::to_string(local_port) + "\n";
  text += "dest_ip=" + dest_ip + "\n";
  text += "dest_port=" + std::to_string(dest_port) + "\n";
  text += std::string("active=") + (active ? "1" : "0") + "\n";
  text += std::string("connected=") + (connected ? "1" : "0") + "\n";
  return text;
}

// Rounds up: 1000 gives 1, 1001 gives 2 and 0 stays 0. Testing the remainder avoids adding 999
// first, which would wrap for values near the type's maximum.
unsigned int whole_seconds(unsigned int ms) { return ms / 1000 + (ms % 1000 != 0 ? 1 : 0); }

// Shows whether a secret is set without giving away its length. Both results are literals, so the
// pointer outlives the string passed in.
const char* masked(const std::string& secret) { return secret.empty() ? "" : "***"; }

}  // namespace rm_network
