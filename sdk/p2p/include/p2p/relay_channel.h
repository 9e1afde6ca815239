// P2PCERelayChannel: the channel that reaches the peer through the media
// relay server. It obtains a relay address (Allocate over a TCP connection to
// the relay server, directly or through a proxy, or a session opened straight
// at the server), reports it as its local candidate, then associates with the
// peer's relay session, asks the relay to reach the peer's own address, or
// uses its own session; a relay media does the exchange with the relay and
// carries the packets.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "p2p/channel_base.h"
#include "p2p/host_lookup.h"
#include "p2p/relay_media.h"

namespace p2p {

// Channel states.
enum P2PCERelayChannelState : int {
  RCS_Created = 0,
  RCS_SessionOpen = 2,     // relay session open, candidate reported
  RCS_AllocateFailed = 3,  // relay allocation failed
  RCS_ConnectWaits = 4,    // connect came before the relay session opened
  RCS_Connecting = 5,      // connecting or connected through the relay
  RCS_ConnectFailed = 6,   // association failed or the relay connection was lost
};

// Relay request kinds (the local candidate's relayInfo): 1 the Allocate
// answer is the candidate; 2 a session is opened on the allocated address;
// 3 a session is opened straight at the server, without Allocate. Remote
// candidates: type 5 with relayInfo 4 asks for an associate, type 0 with
// relayInfo 5 for a remote associate.
//
// Threads: everything runs on the network thread except sendData (any
// thread). Media replaced by a later one are kept until the channel goes, so
// a sender or a media's own callback never finds its media destroyed.
class P2PCERelayChannel : public P2PCEChannelBase {
 public:
  static constexpr int kMessageBufferSize = 2048;
  enum MediaKind : int { kMediaTcp = 0, kMediaUdp = 1 };

  P2PCERelayChannel(const P2PCEChannel& channel, const P2PCEConnectInfo& local, int channelId,
                    IP2PCEChannelCBBase* callback, P2PCENetManager* netManager, int mediaKind);
  // The owner shuts the network manager down first. A pending server lookup
  // is cancelled first.
  ~P2PCERelayChannel() override;

  // Connects to the relay server (kinds 1 and 2; a server given by name is
  // first looked up without blocking the network thread, and a name without
  // an address takes the connect failure), or opens the session at once
  // (kind 3).
  void detectConnectionInfo() override;
  void connect(const P2PCEConnectInfoList* remote, bool iceEnabled, P2PCEIceVersion version,
               unsigned int timeout) override;
  using P2PCEChannelBase::connect;
  // The media's write once connected; 0 (nothing sent) before, or when the
  // channel has no media.
  int sendData(const char* data, int length) override;
  // The socket-level send of the checks, which a relay channel never runs.
  int send(const char* data, int length) override;
  // Packets from the media.
  void processData(char* data, unsigned int length) override;
  // The relay server connection's events and the media's notices.
  void processEvent(IP2PCEGenericCB* source, int event) override;
  void close() override;

  int relayState() const { return state_; }
  bool relayConnected() const { return connected_.load(); }
  const P2PString& server() const { return server_; }
  const P2PCEConnectInfo& relayCandidate() const { return relayCandidate_; }
  std::shared_ptr<P2PCERelayMedia> media() const { return media_; }
  const std::shared_ptr<P2PCESocketImp_NSPR>& connection() const { return connection_; }

 private:
  const char* mediaKindName() const { return mediaKind_ == kMediaUdp ? "UDP" : "RTSP"; }
  void makeMedia();
  // The relay server connection to the server's address; the failure path
  // without one.
  void connectToServer(const std::optional<knet::socket::NetAddr>& address);
  void processConnectFailure();
  void allocateTurn();
  void receiveAllocateAnswer();
  void processTurnAllocateResponse(const uint8_t* data, size_t length);
  void handleAllocateSuccess();
  void handleAllocateFailure();
  void handleConnectSuccess();
  void reportInfoFailure(const P2PCEConnectInfo* info);

  P2PString server_;
  bool skipAllocate_ = false;
  bool infoReported_ = false;
  bool successReported_ = false;
  int state_ = RCS_Created;
  P2PCEConnectInfo peerInfo_;
  P2PCEConnectInfo relayCandidate_;
  int mediaKind_;
  std::shared_ptr<P2PCERelayMedia> media_;
  std::atomic<P2PCERelayMedia*> sendMedia_{nullptr};
  std::vector<std::shared_ptr<P2PCERelayMedia>> retired_;
  std::shared_ptr<P2PCESocketImp_NSPR> connection_;
  // The server name's lookup (a name is looked up before the connection is made).
  std::unique_ptr<P2PCEHostLookup> serverLookup_;
  std::atomic<bool> connected_{false};
  // The Allocate answer, gathered until complete; later bytes are dropped.
  std::vector<uint8_t> answer_;
  bool answered_ = false;
};

}  // namespace p2p
