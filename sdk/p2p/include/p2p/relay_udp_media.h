// P2PCERelayUdpMedia: relay media over one UDP socket of its own. Requests,
// answers and packets are single datagrams; a request that waits for its
// answer is sent again each second, four times in all, and fails 4 s after
// the first send.
#pragma once

#include <memory>
#include <vector>

#include "p2p/host_lookup.h"
#include "p2p/relay_media.h"
#include "p2p/timer_slot.h"

namespace p2p {

class P2PCERelayUdpMedia : public P2PCERelayMedia {
 public:
  static constexpr int kRetryIntervalMs = 1000;
  static constexpr int kMaxSends = 4;
  static constexpr int kBindAttempts = 3;

  // Makes the non-blocking UDP socket and registers it with the manager at
  // once (its events may arrive before allocate or connect).
  P2PCERelayUdpMedia(IP2PCEGenericCB* owner, IP2PCEChannelCBBase* callback, const P2PCEConnectInfo& relay,
                     const P2PString& relayToken, uint16_t serverPort, uint32_t streamTag, P2PCENetManager* manager,
                     const P2PCEChannel& description);
  // Takes the socket out of the manager.
  ~P2PCERelayUdpMedia() override;

  void allocate() override;
  void connect(const P2PCEConnectInfo* remote) override;
  using P2PCERelayMedia::connect;
  // One datagram; the send's result.
  int write(const char* data, int length) override;
  const char* mediaTypeName() const override { return "UDP"; }
  void close() override;
  void processEvent(IP2PCEGenericCB* source, int event) override;
  // The retry timer.
  void on_timer_event() override;

  int retryCount() const { return retryCount_; }
  bool bound() const { return bound_; }

 protected:
  void processMediaData(char* data, unsigned int length) override;
  void processPiggybackedData(char* data, unsigned int length) override;
  // An undecodable associate answer changes nothing: the retries go on.
  void handleAssociateError() override {}
  // A plain remote associate; sent three times (now, after 50 and after
  // 150 ms, by timer) when the media already carries data.
  void remoteAssocSession() override;

 private:
  bool bind();
  void receive();
  // Acts on a socket error by its number: fatal ones fail the media, an
  // ICMP answer (ECONNREFUSED and the like) is ignored.
  void handleSocketError(int error);
  // Binds, resolves and connects the socket to the relay address; false
  // after a failure was reported. A relay given by name is first looked up
  // without blocking the network thread (true meanwhile).
  bool openPath(const char* connectingLine);
  // Connects the socket to the looked-up relay address; without one, the
  // connect failure.
  bool connectPath(const std::optional<knet::socket::NetAddr>& address);
  void processConnectFailure();
  void armRetry();
  void sendRepeat();

  knet::socket::NetAddr relayAddress_;
  int retryCount_ = 0;
  bool bound_ = false;
  bool failed_ = false;
  std::vector<uint8_t> repeat_;  // the remote associate the repeats send
  int repeatsLeft_ = 0;
  std::unique_ptr<P2PCETimerSlot> repeatTimer_;
  std::unique_ptr<P2PCEHostLookup> relayLookup_;
};

}  // namespace p2p
