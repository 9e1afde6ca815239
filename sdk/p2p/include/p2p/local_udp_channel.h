// P2PCELocalUdpChannel: a channel over one UDP socket bound to the device's
// own interface address; its local candidate is that address and port.
#pragma once

#include <optional>
#include <vector>

#include "p2p/channel_base.h"
#include "p2p/memory_container.h"

namespace p2p {

// Built by the channel manager for descriptions of type PCT_LocalUdp; the STUN
// channel builds on it. All operations run on the network thread of the
// owning engine instance except sendData (any thread).
class P2PCELocalUdpChannel : public P2PCEChannelBase {
 public:
  // Makes the non-blocking UDP socket ("Failed to initialize
  // P2PCESocketImp_NSPR" when that fails; detection then fails to bind).
  P2PCELocalUdpChannel(const P2PCEChannel& channel, const P2PCEConnectInfo& local, int channelId,
                       IP2PCEChannelCBBase* callback, P2PCENetManager* netManager);
  ~P2PCELocalUdpChannel() override;

  // Binds (up to four tries on ports of the same parity, then a port the
  // system chooses), sizes the socket buffers, registers the socket and
  // reports the bound address as the local candidate.
  void detectConnectionInfo() override;
  // With ICE: runs the checks. Without: connects straight to the first
  // local-UDP or STUN candidate, else the first relay-over-TCP candidate.
  void connect(const P2PCEConnectInfoList* remote, bool iceEnabled, P2PCEIceVersion version,
               unsigned int timeout) override;
  using P2PCEChannelBase::connect;
  // Sends to the chosen remote address; -1 (nothing sent) before one is chosen.
  int sendData(const char* data, int length) override;
  // Receives one datagram: check messages while checks run, else media from
  // the peer's candidates to the owner. Before a remote is chosen, RTP and
  // RTCP from elsewhere are kept (up to kEarlyPackets): a peer may send as soon as
  // it answers, before its answer has been read here; what came from the
  // peer's candidates reaches the owner, in order, once they are known.
  // After a connect that moved the peer, what comes from its former address
  // still reaches the owner until the first packet from the new one. Anything
  // else is dropped.
  void processEvent(IP2PCEGenericCB* source, int event) override;
  // Logs; the socket stays open and registered until the channel goes.
  void close() override;

  static constexpr int kReceiveBufferSize = 2048;
  static constexpr int kBindAttempts = 5;
  static constexpr size_t kEarlyPackets = 64;

 protected:
  // The bind attempts of detection; true when the socket is bound. The bound
  // address is in the local candidate afterwards.
  bool bindLocal(const char* successLine);
  // Sets the socket's buffer sizes from the description, logging each.
  void sizeBuffers();

 private:
  // Gives the owner the kept packets whose source is now a known remote
  // address, and forgets the rest.
  void deliverEarlyPackets();

  P2PCEMemoryContainer receiveBuffer_;
  struct EarlyPacket {
    knet::socket::NetAddr from;
    std::vector<char> bytes;
  };
  std::vector<EarlyPacket> early_;  // network thread only
  // The address the peer moved from, until its first packet from the new one.
  std::optional<knet::socket::NetAddr> former_;  // network thread only
};

}  // namespace p2p
