// P2PCEChannelFactory: the engine's own channel kinds.
#include "p2p/channel_factory.h"

#include "p2p/local_udp_channel.h"
#include "p2p/stun_channel.h"

namespace p2p {

// The new channel reports to the owner given in the arguments.
std::shared_ptr<P2PCEChannelBase> P2PCEChannelFactory::makeLocalUdp(const P2PCEChannelArgs& a) {
  return std::make_shared<P2PCELocalUdpChannel>(a.channel, a.local, a.channelId, a.owner, a.netManager);
}

std::shared_ptr<P2PCEChannelBase> P2PCEChannelFactory::makeStun(const P2PCEChannelArgs& a) {
  return std::make_shared<P2PCEStunChannel>(a.channel, a.local, a.channelId, a.owner, a.netManager);
}

// The static is set up once, even when several threads ask first at the same time; every caller
// shares that one factory.
std::shared_ptr<P2PCEChannelFactory> P2PCEChannelFactory::standard() {
  static const auto factory = std::make_shared<P2PCEChannelFactory>();
  return factory;
}

}  // namespace p2p
