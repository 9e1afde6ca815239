// P2PCEChannelFactory: the relay channel's place. The engine has no relay
// channel yet, so relay descriptions build nothing.
#include "p2p/channel_factory.h"

namespace p2p {

std::shared_ptr<P2PCEChannelBase> P2PCEChannelFactory::makeRelay(const P2PCEChannelArgs&, bool) { return nullptr; }

}  // namespace p2p
