// Value types of the connection engine: channel kinds, stream tags, ICE
// dialects, proxy settings, channel descriptions and candidates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace p2p {

// The text type of the engine's interfaces.
using P2PString = std::string;

// The kind of a channel. Only 0, 2, 5 and 6 are built by the engine; the
// others exist for their display names.
enum P2PCEChannelType : int32_t {
  PCT_LocalUdp = 0,  // UDP socket on the device's own interface address
  PCT_Tcp = 1,       // never built
  PCT_Stun = 2,      // UDP socket whose public address a STUN server reports
  PCT_TurnUdp = 3,   // never built
  PCT_TurnTcp = 4,   // never built
  PCT_RelayTcp = 5,  // media relay, media over the TCP connection to the relay
  PCT_RelayUdp = 6,  // media relay, media over UDP
};

// "UDP", "TCP", "STUN", "TURN_UDP", "TURN_TCP", "RELAY_TCP", "RELAY_UDP";
// "?" for a value outside the table.
const char* channelTypeName(int type);
// The datagram kinds (local UDP and STUN), which run connectivity checks.
inline bool isUdpKind(int type) { return type == PCT_LocalUdp || type == PCT_Stun; }
// The relay kinds.
inline bool isRelayKind(int type) { return type == PCT_RelayTcp || type == PCT_RelayUdp; }

// The media stream a connection serves; it only forms log names.
enum P2PCEStreamTag : int32_t {
  PST_Unknown = 0,
  PST_RtpAudio = 1,
  PST_RtcpAudio = 2,
  PST_RtpVideo = 3,
  PST_RtcpVideo = 4,
};

// "UNKNOWN", "RTPA", "RTCPA", "RTPV", "RTCPV"; "?" outside the table.
const char* streamTagName(int tag);
// The log category of a channel: "p2p-" stream name ":" channel name
// (p2p-RTPA:UDP).
P2PString channelLogName(int streamTag, int channelType);

// The ICE dialect of the remote side. 0 is the old dialect (a check's user
// name holds only the receiver's user value); every other value is the new one.
enum P2PCEIceVersion : int32_t {
  PIV_Old = 0,
  PIV_New = 1,
  PIV_NoIce = 3,  // a peer without ICE; also a channel's value before connect
};
inline bool isNewIceDialect(P2PCEIceVersion v) { return v != PIV_Old; }

// The kind of relay request of a relay channel, copied into each of its
// candidates. 1 builds a TCP-TCP relay channel; the configuration's channel
// lists carry 2 (relay flag set) or 0. A relay candidate with 0 is not
// reported among the local candidates.
using RelayRequestType = int32_t;
inline constexpr RelayRequestType kRelayRequestTcpTcp = 1;

// Check state of a remote candidate; it only rises.
enum P2PCECheckState : int32_t {
  PCS_None = 0,
  SEND_READY = 1,       // our request was answered
  RECV_READY = 2,       // we answered the peer's request
  SEND_RECV_READY = 3,  // both: the candidate is usable
};

// The proxy through which a relay channel makes its TCP connection.
struct proxy_info {
  int32_t type = 0;  // 0 direct, 1 SOCKS v4, 2 SOCKS v5, 3 HTTP CONNECT; other: no TCP connection
  P2PString address;
  uint16_t port = 0;
  P2PString user;
  P2PString password;
};

// The description of one channel to build.
struct P2PCEChannel {
  P2PCEChannelType type = PCT_LocalUdp;  // every builder sets it
  P2PString serverHost;                  // STUN server (type 2) or relay server (5, 6)
  uint16_t serverPort = 0;
  proxy_info proxy;
  P2PString iceUser;  // empty: the engine's default user value
  P2PString iceKey;   // empty: the engine's default key
  P2PString relayToken;
  P2PString spareText;  // copied with the record; the engine reads it nowhere
  RelayRequestType relayRequestType = 1;
  uint16_t localPort = 0;  // 0: the next port of the configuration's allocator
  P2PString localHost;     // empty: the device's interface address
  int32_t sendBufferSize = 4096;
  int32_t recvBufferSize = 4096;
  bool delay = false;
};
using P2PCEChannelList = std::vector<P2PCEChannel>;

// One candidate: an address at which a channel can be reached.
struct P2PCEConnectInfo {
  P2PCEChannelType channelType = PCT_LocalUdp;  // every producer sets it
  P2PCECheckState state = PCS_None;
  P2PString host;
  uint16_t port = 0;
  P2PString tid;        // ICE user value of the side that owns the candidate
  P2PString password;   // ICE key of that side
  P2PString sessionID;  // filled by the stream layer
  RelayRequestType relayInfo = 0;
};
// Candidates in priority order: the first is the most wanted.
using P2PCEConnectInfoList = std::vector<P2PCEConnectInfo>;

// The NAT type that NAT detection finds.
enum P2PCENatType : int32_t {
  PNT_None = 0,
  PNT_FullCone = 1,
  PNT_RestrictedCone = 2,
  PNT_PortRestrictedCone = 3,
  PNT_Symmetric = 4,
  PNT_SymmetricFirewall = 5,
  PNT_Blocked = 6,
  PNT_Error = 7,
};

}  // namespace p2p
