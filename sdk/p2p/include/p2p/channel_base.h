// P2PCEChannelBase: what every channel of the engine shares: its description
// and local candidate, the peer's candidates with their check states, the
// ICE-style connectivity checks, the choice of the remote address to send to
// and the retry timer of the checks.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "p2p/connection_callbacks.h"
#include "p2p/net_manager.h"
#include "p2p/socket_imp.h"
#include "p2p/types.h"

namespace p2p {

// A channel is its own socket and its own retry timer. The derived channel
// opens the socket, finds the local candidate, receives and sends; the base
// decides whether and where the channel is connected and tells its owner.
//
// Threads: everything runs on the network thread of the owning engine
// instance (socket events, the retry timer, and the owner's calls of connect
// and detectConnectionInfo), except sendData, which the user's thread calls:
// it reads the chosen remote address as one atomic word, so it never sees the
// host of one candidate with the port of another.
class P2PCEChannelBase : public P2PCESocketImp_NSPR, public P2PCETimer {
 public:
  // The owner (`callback`) and the network manager are not owned and must
  // outlive the channel. Builds the log name and sets the ICE credentials.
  P2PCEChannelBase(const P2PCEChannel& channel, const P2PCEConnectInfo& local, int channelId,
                   IP2PCEChannelCBBase* callback, P2PCENetManager* netManager);
  // Stops the retry timer. The owner shuts the network manager down first.
  ~P2PCEChannelBase() override;

  using P2PCESocketImp_NSPR::connect;

  // Starts connecting to the peer's candidates: keeps a copy of the list, the
  // ICE flag and dialect; a non-zero `timeout` (seconds) sets the number of
  // check rounds to timeout x 1000 / retry interval. Ends in onConnected.
  virtual void connect(const P2PCEConnectInfoList* remote, bool iceEnabled, P2PCEIceVersion version,
                       unsigned int timeout) = 0;
  // Finds the local candidate and reports it with exactly one onInfoDetected.
  virtual void detectConnectionInfo() = 0;
  // Sends one media packet to the chosen remote address. Before a remote
  // address is chosen nothing is sent (the channel class says what it returns).
  // Any thread.
  virtual int sendData(const char* data, int length) = 0;
  // Ends the channel's work; the socket closes with the channel.
  void close() override {}
  // Socket events; the channel classes handle them.
  void processEvent(IP2PCEGenericCB* source, int event) override;
  // The retry timer of the checks.
  void on_timer_event() override;

  // Recognises a check message and handles it. False when the packet is not a
  // check message (media); true when it was taken (handled or dropped).
  // `rest` receives the bytes after the message.
  bool processMessage(const char* data, int length, const knet::socket::NetAddr& from,
                      P2PCESocketImp_NSPR* socket, int& rest);

  void setStreamTag(int tag);
  int streamTag() const { return streamTag_; }
  int channelId() const { return channelId_; }
  const P2PCEChannel& channel() const { return channel_; }
  P2PCEChannelType channelType() const { return channel_.type; }
  const P2PCEConnectInfo& localInfo() const { return localInfo_; }
  const P2PCEConnectInfoList& remoteList() const { return remoteList_; }
  bool iceEnabled() const { return iceEnabled_; }
  bool detecting() const { return detecting_.load(); }
  const char* logName() const { return logName_.c_str(); }
  // Any thread: whether a remote address is chosen.
  bool isConnected() const { return chosenRemote().has_value(); }
  // Any thread: the chosen remote address, nothing before one is chosen.
  std::optional<knet::socket::NetAddr> chosenRemote() const;
  // The chosen remote candidate's host and port.
  const P2PCEConnectInfo& remoteInfo() const { return remoteInfo_; }
  // Whether `from` is the address of one of the peer's candidates.
  bool isKnownRemoteAddress(const knet::socket::NetAddr& from) const;

  // Check rounds of a connect without a time-out.
  static constexpr unsigned int kDefaultRetryCount = 10;
  // Check rounds still to send and the milliseconds between them.
  unsigned int retryCount() const { return retryCount_; }
  int retryInterval() const { return retryInterval_; }

 protected:
  // Local user value and key from the description (or the engine defaults),
  // stored as the local candidate's tid and password.
  void setIceCredentials();
  // Stores the arguments of connect (the common steps of every channel).
  void storeConnectArguments(const P2PCEConnectInfoList* remote, bool iceEnabled, P2PCEIceVersion version,
                             unsigned int timeout);
  // Sends the first round of checks to every UDP-kind candidate and arms the
  // retry timer; reports failure at once when there is none.
  void startIceDetection();
  // Resolves every remote candidate into the known-address table.
  void populateRemoteAddressList();
  void sendIceStunBindingRequest(const P2PCEConnectInfo& remote, P2PCESocketImp_NSPR* socket);
  bool processICERequest(const char* data, int length, const knet::socket::NetAddr& from,
                         P2PCESocketImp_NSPR* socket);
  bool processICEResponse(const char* data, int length, const knet::socket::NetAddr& from,
                          P2PCESocketImp_NSPR* socket);
  // The peer reached us from `from`, an address that is not its candidate's:
  // the candidate `index` takes that address and is checked at once.
  void updatePeerDerivedConnection(const knet::socket::NetAddr& from, size_t index);
  void setSendReady(size_t index);
  void setRecvReady(size_t index);
  // Chooses the candidate `index` as the address to send to, when nothing is
  // chosen yet or when it ranks before the current choice.
  void updateRemoteConn(size_t index);
  // Makes `addr` (host `host`, port `port`) the chosen remote address and
  // tells the owner.
  void chooseRemote(const P2PString& host, uint16_t port, const knet::socket::NetAddr& addr);

  IP2PCEChannelCBBase* owner() const { return callback_; }
  P2PCENetManager* netManager() const { return netManager_; }
  P2PCEConnectInfo& mutableLocalInfo() { return localInfo_; }

 private:
  void checkRound(bool onlyUnanswered);
  void setCheckState(size_t index, P2PCECheckState next, const char* stateName);
  int sendCheck(const char* data, int length, const knet::socket::NetAddr& to, P2PCESocketImp_NSPR* socket);

  IP2PCEChannelCBBase* callback_;
  int channelId_;
  P2PCEChannel channel_;
  P2PCEConnectInfo localInfo_;
  P2PCEConnectInfoList remoteList_;
  // The chosen remote address in one word: bit 48 set when chosen, the IPv4
  // address in bits 16-47, the port in bits 0-15.
  std::atomic<uint64_t> remoteWord_{0};
  P2PString remoteAddrText_;
  P2PCEConnectInfo remoteInfo_;
  std::atomic<bool> detecting_{false};
  bool iceEnabled_ = true;
  unsigned int retryCount_ = kDefaultRetryCount;
  int retryInterval_ = 500;
  bool udp_;
  P2PCEIceVersion iceVersion_ = PIV_NoIce;
  int streamTag_ = PST_Unknown;
  P2PCENetManager* netManager_;
  std::vector<knet::socket::NetAddr> remoteAddrs_;
  P2PString logName_;
};

}  // namespace p2p
