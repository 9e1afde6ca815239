// P2PCEChannelFactory: makes the channels an engine instance builds, one
// operation per kind of channel. The relay kinds plug in here.
#pragma once

#include <memory>

#include "p2p/channel_base.h"

namespace p2p {

// What every channel is made from: its description, its local candidate (host
// and port already chosen), its number in the manager's table, its owner and
// the network manager it registers with (both outlive it).
struct P2PCEChannelArgs {
  const P2PCEChannel& channel;
  const P2PCEConnectInfo& local;
  int channelId;
  IP2PCEChannelCBBase* owner;
  P2PCENetManager* netManager;
};

// Called by the channel manager on its network thread. Tests derive from it to
// put channels of their own into a manager.
class P2PCEChannelFactory {
 public:
  virtual ~P2PCEChannelFactory() = default;

  // A P2PCELocalUdpChannel.
  virtual std::shared_ptr<P2PCEChannelBase> makeLocalUdp(const P2PCEChannelArgs& args);
  // A P2PCEStunChannel.
  virtual std::shared_ptr<P2PCEChannelBase> makeStun(const P2PCEChannelArgs& args);
  // A relay channel whose media run over its TCP connection to the relay
  // (`tcpMode`) or over UDP. Null while the engine has no relay channel; the
  // manager then builds nothing for such a description.
  virtual std::shared_ptr<P2PCEChannelBase> makeRelay(const P2PCEChannelArgs& args, bool tcpMode);

  // The factory of the engine's own channel kinds.
  static std::shared_ptr<P2PCEChannelFactory> standard();
};

}  // namespace p2p
