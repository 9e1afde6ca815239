// P2PCELocalUdpChannel: binding with parity-keeping port retries, the receive
// path, the direct connection without checks and the media send.
#include "p2p/local_udp_channel.h"

#include "channel_log.h"
#include "p2p/config.h"

namespace p2p {

namespace ks = knet::socket;

P2PCELocalUdpChannel::P2PCELocalUdpChannel(const P2PCEChannel& channel, const P2PCEConnectInfo& local,
                                           int channelId, IP2PCEChannelCBBase* callback,
                                           P2PCENetManager* netManager)
    : P2PCEChannelBase(channel, local, channelId, callback, netManager), receiveBuffer_(kReceiveBufferSize) {
  bool ok = true;
  initialize(P2PCE_SOCKET_UDP, true, ok);
  if (!ok) CH_LOGE("%s", "Failed to initialize P2PCESocketImp_NSPR");
}

P2PCELocalUdpChannel::~P2PCELocalUdpChannel() = default;

bool P2PCELocalUdpChannel::bindLocal(const char* successLine) {
  P2PCEConnectInfo& local = mutableLocalInfo();
  for (int attempt = 1; attempt <= kBindAttempts; ++attempt) {
    bool ok = true;
    if (attempt < kBindAttempts) {
      bind(local.host, local.port, ok);
    } else {
      CH_LOGI("%s", "Binding to default port");
      bind(local.host, 0, ok);
      P2PString ip;
      unsigned short port = 0;
      if (ok && getLocalAddress(ip, port)) {
        local.host = ip;
        local.port = port;
      }
    }
    if (ok) {
      CH_LOGD("%s", successLine);
      return true;
    }
    if (attempt + 1 < kBindAttempts) {
      // RTP and RTCP ports keep their parity: draw until it matches.
      const uint16_t failed = local.port;
      auto config = P2PCEConfig::getInstance();
      uint16_t next = config->allocatePort();
      while ((next & 1) != (failed & 1)) next = config->allocatePort();
      local.port = next;
    }
  }
  CH_LOGD("%s", "Failed!!!");
  return false;
}

void P2PCELocalUdpChannel::sizeBuffers() {
  bool ok = true;
  unsigned int size = recvBufferSize(ok);
  CH_LOGD("getsockopt current status=%d, recv-size=%u", ok ? 1 : 0, size);
  setRecvBufferSize(static_cast<unsigned int>(channel().recvBufferSize), ok);
  size = recvBufferSize(ok);
  CH_LOGD("getsockopt new status=%d, recv-size=%u", ok ? 1 : 0, size);
  size = sendBufferSize(ok);
  CH_LOGD("getsockopt current status=%d, send-size=%u", ok ? 1 : 0, size);
  setSendBufferSize(static_cast<unsigned int>(channel().sendBufferSize), ok);
  size = sendBufferSize(ok);
  CH_LOGD("getsockopt new status=%d, send-size=%u", ok ? 1 : 0, size);
}

void P2PCELocalUdpChannel::detectConnectionInfo() {
  if (!owner()) return;
  if (!bindLocal("Success")) {
    owner()->onInfoDetected(channelId(), &localInfo(), false);
    return;
  }
  sizeBuffers();
  setIceCredentials();
  netManager()->startProcessing(this);
  owner()->onInfoDetected(channelId(), &localInfo(), true);
}

void P2PCELocalUdpChannel::connect(const P2PCEConnectInfoList* remote, bool iceEnabled, P2PCEIceVersion version,
                                   unsigned int timeout) {
  storeConnectArguments(remote, iceEnabled, version, timeout);
  if (iceEnabled) {
    CH_LOGD("%s", "Starting IceDetection");
    startIceDetection();
    return;
  }
  const P2PCEConnectInfo* chosen = nullptr;
  for (const P2PCEConnectInfo& c : remoteList()) {
    CH_LOGD("RemoteConn: ChannelType=%d, RemoteHost=%s, RemotePort=%d", static_cast<int>(c.channelType),
            c.host.c_str(), c.port);
    if (isUdpKind(c.channelType)) {
      CH_LOGD("%s", "LocalTCP or STUN");
      chosen = &c;
      break;
    }
  }
  if (!chosen) {
    for (const P2PCEConnectInfo& c : remoteList()) {
      if (c.channelType == PCT_RelayTcp) {
        CH_LOGD("%s", "RelayTcp");
        chosen = &c;
        break;
      }
    }
  }
  ks::NetAddr addr;
  if (!chosen || !numericToAddress(chosen->host, chosen->port, addr)) {
    owner()->onConnected(channelId(), false);
    return;
  }
  // A peer that moves (a new offer or answer with another address) may
  // still have packets on their way from where it was.
  const std::optional<ks::NetAddr> previous = chosenRemote();
  // Media from the peer is accepted from its candidates' addresses, as after
  // checks; without this table a direct connection would drop every packet.
  // The socket itself stays unconnected: the system would drop what is still
  // on its way from the former address, and sending names its address anyway.
  populateRemoteAddressList();
  chooseRemote(chosen->host, chosen->port, addr);
  former_ = previous && !isKnownRemoteAddress(*previous) ? previous : std::nullopt;
  deliverEarlyPackets();
}

void P2PCELocalUdpChannel::deliverEarlyPackets() {
  if (early_.empty()) return;
  std::vector<EarlyPacket> kept;
  kept.swap(early_);
  int delivered = 0;
  for (const EarlyPacket& p : kept) {
    if (!isKnownRemoteAddress(p.from) || !owner()) continue;
    owner()->onChannelData(channelId(), p.bytes.data(), static_cast<int>(p.bytes.size()));
    ++delivered;
  }
  CH_LOGD("early packets kept=%d, delivered=%d", static_cast<int>(kept.size()), delivered);
}

int P2PCELocalUdpChannel::sendData(const char* data, int length) {
  auto to = chosenRemote();
  // The null address (a peer's older hold) is no destination: the system
  // would deliver to this very host.
  if (!to || to->ip == 0 || to->port == 0) return -1;
  return sendTo(data, length, *to);
}

void P2PCELocalUdpChannel::processEvent(IP2PCEGenericCB* source, int event) {
  if (event != PSE_DATA_READY) {
    P2PCEChannelBase::processEvent(source, event);
    return;
  }
  char* buffer = receiveBuffer_.data();
  if (!buffer) return;
  ks::NetAddr from;
  const int length = recvFrom(buffer, kReceiveBufferSize, from);
  if (length < 1) {
    const int error = ks::GetError();
    CH_LOGE("*********ERROR*********nBytes=%d err=%d", length, error);
    return;
  }
  if (detecting()) {
    int rest = 0;
    if (processMessage(buffer, length, from, this, rest)) return;
  }
  if (isKnownRemoteAddress(from)) {
    former_.reset();
    deliverEarlyPackets();
    owner()->onChannelData(channelId(), buffer, length);
    return;
  }
  if (former_ && *former_ == from) {
    owner()->onChannelData(channelId(), buffer, length);
    return;
  }
  // Only RTP and RTCP (version 2) are kept: a check that came before this
  // end's checks ran is no media.
  const bool rtp_version_2 = (static_cast<unsigned char>(buffer[0]) & 0xC0) == 0x80;
  if (!chosenRemote() && rtp_version_2) {
    if (early_.size() < kEarlyPackets) early_.push_back({from, std::vector<char>(buffer, buffer + length)});
    return;
  }
  P2PString ip;
  unsigned short port = 0;
  addressToString(from, ip, port);
  CH_LOGD("*********ERROR*********recd packet from unknown destination %s:%d", ip.c_str(), port);
}

void P2PCELocalUdpChannel::close() {
  CH_LOGD("%s", "");
  P2PCEChannelBase::close();
}

}  // namespace p2p
