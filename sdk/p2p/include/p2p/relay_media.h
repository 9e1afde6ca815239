// P2PCERelayMedia: the part of a relay channel that talks to one relay
// address. It opens a relay session there (open session), joins a peer's
// session (associate) or asks the relay to reach a peer's own address (remote
// associate), then carries the stream's packets. The transport (UDP
// datagrams with retries, or a TCP connection with length framing) is the
// subclasses'; this class holds the requests, the handling of their answers
// and the notices to the owning channel.
#pragma once

#include <atomic>
#include <memory>

#include "p2p/connection_callbacks.h"
#include "p2p/memory_container.h"
#include "p2p/net_manager.h"
#include "p2p/socket_imp.h"
#include "p2p/types.h"

namespace p2p {

// Notices from a media to its owner's processEvent (the media is the source).
enum P2PCERelayNotice : int {
  PSE_RELAY_ALLOCATED = 10001,        // open session answered with a session text
  PSE_RELAY_ALLOCATE_FAILED = 10002,  // open session failed, or the socket failed before connect
  PSE_RELAY_CONNECTED = 10003,        // associate or remote associate succeeded
  PSE_RELAY_CONNECT_FAILED = 10004,   // associate or remote associate failed or timed out
  PSE_RELAY_CONNECTION_LOST = 10006,  // the socket failed after connect, or the peer is no address
};

// Media states.
enum P2PCERelayMediaState : int {
  RMS_Created = 0,
  RMS_Allocating = 1,
  RMS_AssociateSent = 4,
  RMS_Associated = 5,
  RMS_AssociateFailed = 6,
  RMS_RemoteAssociateSent = 7,
  RMS_RemoteAssociated = 8,
  RMS_RemoteAssociateFailed = 9,
  RMS_OpenSessionSent = 10,
  RMS_SessionOpen = 11,
  RMS_OpenSessionFailed = 12,
};

// Threads: everything runs on the network manager's thread except write,
// which the relay channel's sendData calls on the sender's thread.
class P2PCERelayMedia : public P2PCETimer, public virtual IP2PCEGenericCB {
 public:
  static constexpr int kReceiveBufferSize = 5120;
  static constexpr int kRequestBufferSize = 2048;

  // `owner` receives the notices and packets; `relay` is the relay address
  // served (its sessionID is sent in associates); `serverPort` is used by
  // the TCP media only; `callback` is accepted and not used.
  P2PCERelayMedia(IP2PCEGenericCB* owner, IP2PCEChannelCBBase* callback, const P2PCEConnectInfo& relay,
                  const P2PString& relayToken, uint16_t serverPort, uint32_t streamTag, P2PCENetManager* manager,
                  const P2PCEChannel& description);
  // Stops the timers. The subclass takes its socket out of the manager.
  ~P2PCERelayMedia() override;
  P2PCERelayMedia(const P2PCERelayMedia&) = delete;
  P2PCERelayMedia& operator=(const P2PCERelayMedia&) = delete;

  void on_timer_event() override {}
  // Opens the own session at the relay address.
  virtual void allocate() = 0;
  // Starts carrying data: associate with the relay address's session, a
  // remote associate to `remote` (relayInfo 5), or the own session.
  virtual void connect(const P2PCEConnectInfo* remote) = 0;
  void connect() { connect(nullptr); }
  // Sends one packet; the subclass's result. Any thread.
  virtual int write(const char* data, int length) = 0;
  virtual const char* mediaTypeName() const = 0;
  // Logs only; the socket stays until the media goes.
  virtual void close() {}

  void processEvent(IP2PCEGenericCB* source, int event) override;
  // Every receive of the media's socket: answers while a request waits, else media.
  void processData(char* data, unsigned int length) override;

  const P2PCEConnectInfo& candidate() const { return connectInfo_; }
  const char* logName() const { return logName_.c_str(); }
  int state() const { return state_.load(); }
  bool connected() const { return connected_.load(); }
  bool allocateMode() const { return allocateMode_; }
  const std::shared_ptr<P2PCESocketImp_NSPR>& socket() const { return socket_; }

 protected:
  virtual void processMediaData(char* data, unsigned int length) = 0;
  // Bytes that followed an answer in the same receive.
  virtual void processPiggybackedData(char* data, unsigned int length) = 0;
  virtual void handleOpenSessionError();
  virtual void handleAssociateError();
  virtual void handleRemoteAssociateError();
  virtual void openSession();
  virtual void assocSession();
  // The TCP form: a re-associate inside the data framing while data flows.
  virtual void remoteAssocSession();

  void processOpenSessionResponse(char* data, unsigned int length);
  void processAssocSessionResponse(char* data, unsigned int length);
  void processRemoteAssocSessionResponse(char* data, unsigned int length);
  void setSocketOptions();
  // Sends a request and logs the outcome; the send's result.
  int sendRequest(const uint8_t* data, int length, bool typeInLine);
  void notify(int notice);
  // The peer address of a remote associate from peerInfo's dotted host; false
  // (and notice 10006) when the host is not one.
  bool peerAddress(knet::socket::NetAddr& out);
  void setState(int s) { state_.store(s); }
  void setConnected(bool on) { connected_.store(on); }

  IP2PCEGenericCB* owner_;
  P2PCEConnectInfo connectInfo_;
  P2PString relayToken_;
  P2PCEConnectInfo peerInfo_;
  uint32_t streamTag_;
  bool allocateMode_ = false;
  bool connectCalled_ = false;
  P2PCENetManager* manager_;
  P2PCEMemoryContainer receiveBuffer_;
  P2PCEChannel description_;
  std::shared_ptr<P2PCESocketImp_NSPR> socket_;
  P2PString logName_;

 private:
  std::atomic<int> state_{RMS_Created};
  std::atomic<bool> connected_{false};
};

}  // namespace p2p
