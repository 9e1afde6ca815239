// P2PCEChannelFactory: the relay channels, with media over TCP or over UDP.
#include "p2p/channel_factory.h"

#include "p2p/relay_channel.h"

namespace p2p {

std::shared_ptr<P2PCEChannelBase> P2PCEChannelFactory::makeRelay(const P2PCEChannelArgs& a, bool tcpMode) {
  return std::make_shared<P2PCERelayChannel>(a.channel, a.local, a.channelId, a.owner, a.netManager,
                                             tcpMode ? P2PCERelayChannel::kMediaTcp : P2PCERelayChannel::kMediaUdp);
}

}  // namespace p2p
