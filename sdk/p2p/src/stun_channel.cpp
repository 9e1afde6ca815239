// P2PCEStunChannel: the mapped-address test on the channel's own socket.
#include "p2p/stun_channel.h"

#include <cstdlib>

#include "channel_log.h"

namespace p2p {

P2PCEStunChannel::P2PCEStunChannel(const P2PCEChannel& channel, const P2PCEConnectInfo& local, int channelId,
                                   IP2PCEChannelCBBase* callback, P2PCENetManager* netManager)
    : P2PCELocalUdpChannel(channel, local, channelId, callback, netManager),
      stunClient_(std::make_unique<P2PCEStunClient>()),
      server_(channel.serverHost + ":" + std::to_string(channel.serverPort)),
      stunInfo_(localInfo()) {}

P2PCEStunChannel::~P2PCEStunChannel() {
  setCallback(nullptr);
  stunClient_->close();
}

void P2PCEStunChannel::detectConnectionInfo() {
  if (!owner()) return;
  if (!bindLocal("Bind Success")) {
    owner()->onInfoDetected(channelId(), &localInfo(), false);
    return;
  }
  sizeBuffers();
  setIceCredentials();
  netManager()->startProcessing(this);
  // From here on the client is the socket's callback until its result.
  bool ok = true;
  stunClient_->initialize(this, netManager(), this, ok);
  stunClient_->detectNATType(server_, ok);
}

void P2PCEStunChannel::onNatTypeDetected(const P2PCENatType&, P2PString mappedAddress, const bool& ok) {
  setCallback(nullptr);  // the channel's own processEvent again
  if (!ok) {
    owner()->onInfoDetected(channelId(), &stunInfo_, false);
    return;
  }
  const P2PString localText = localInfo().host + ":" + std::to_string(localInfo().port);
  if (localText == mappedAddress) {
    owner()->onInfoDetected(channelId(), &stunInfo_, false);
    return;
  }
  const size_t colon = mappedAddress.find(':');
  stunInfo_.host = mappedAddress.substr(0, colon);
  stunInfo_.port =
      colon == P2PString::npos ? 0 : static_cast<uint16_t>(std::atoi(mappedAddress.c_str() + colon + 1));
  owner()->onInfoDetected(channelId(), &stunInfo_, true);
}

void P2PCEStunChannel::close() {
  CH_LOGD("%s", "");
  setCallback(nullptr);
  stunClient_->close();
  P2PCELocalUdpChannel::close();
}

}  // namespace p2p
