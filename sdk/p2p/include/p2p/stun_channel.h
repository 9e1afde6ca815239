// P2PCEStunChannel: a local UDP channel whose candidate is the public (mapped)
// address a STUN server sees for its socket.
#pragma once

#include <memory>
#include <optional>

#include "p2p/host_lookup.h"
#include "p2p/local_udp_channel.h"
#include "p2p/stun_client.h"

namespace p2p {

// Built by the channel manager for descriptions of type PCT_Stun, whose
// serverHost and serverPort name the STUN server. After binding, a STUN client
// in mapped-address mode sends test I from the channel's own socket; the
// mapped address becomes the candidate. A mapped address equal to the bound
// one (no translation on the path) makes the channel "not available": the
// local UDP channel already offers that candidate. Checks, receiving,
// connecting and sending are the local UDP channel's. Network thread, except
// sendData.
class P2PCEStunChannel : public P2PCELocalUdpChannel, public IP2PCEStunClientCB {
 public:
  P2PCEStunChannel(const P2PCEChannel& channel, const P2PCEConnectInfo& local, int channelId,
                   IP2PCEChannelCBBase* callback, P2PCENetManager* netManager);
  // Closes the STUN client (its timer stops) before the socket goes.
  ~P2PCEStunChannel() override;

  // Binds as the local UDP channel does, then starts the STUN test; the
  // candidate is reported when the client answers. A server given by name is
  // first looked up without blocking the network thread (other channels'
  // checks and timers go on meanwhile); a name that gives no address within
  // 5 s makes the channel not available.
  void detectConnectionInfo() override;
  // The STUN client's result: the mapped address as "host:port".
  void onNatTypeDetected(const P2PCENatType& type, P2PString mappedAddress, const bool& ok) override;
  // Takes the socket back from the STUN client and stops it.
  void close() override;

  // The STUN server as "host:port".
  const P2PString& server() const { return server_; }

 private:
  // Network thread: the lookup answered or ran out of time.
  void onServerResolved(const std::optional<knet::socket::NetAddr>& address);
  void startDetection(const P2PString& server);

  std::unique_ptr<P2PCEStunClient> stunClient_;
  P2PString server_;
  P2PCEConnectInfo stunInfo_;
  // The server name's lookup.
  std::unique_ptr<P2PCEHostLookup> serverLookup_;
};

}  // namespace p2p
