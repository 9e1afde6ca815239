// P2PCERtspMedia: relay media over one TCP connection of its own, made
// directly or through the channel's SOCKS or HTTP CONNECT proxy. The session
// requests and answers travel as raw messages; once data flows every packet
// in either direction is framed by a 4-byte big-endian length.
#pragma once

#include <vector>

#include "p2p/circular_buffer.h"
#include "p2p/host_lookup.h"
#include "p2p/relay_media.h"

namespace p2p {

class P2PCERtspMedia : public P2PCERelayMedia {
 public:
  // Longest frame, length field included, and so the longest payload.
  static constexpr int kMaxFrame = 5120;
  static constexpr int kMaxPayload = kMaxFrame - 4;

  // The connection goes to the relay address's host at `serverPort`. The
  // socket kind follows the description's proxy type (0 direct, 1 SOCKS 4,
  // 2 SOCKS 5, 3 HTTP CONNECT; any other makes none, and the media then
  // reports a lost connection when used).
  P2PCERtspMedia(IP2PCEGenericCB* owner, IP2PCEChannelCBBase* callback, const P2PCEConnectInfo& relay,
                 const P2PString& relayToken, uint16_t serverPort, uint32_t streamTag, P2PCENetManager* manager,
                 const P2PCEChannel& description);
  ~P2PCERtspMedia() override;

  void allocate() override;
  void connect(const P2PCEConnectInfo* remote) override;
  using P2PCERelayMedia::connect;
  // Frames and sends one packet of 1 to 5116 bytes: the payload bytes sent
  // (the sent count minus 4), -1 for a bad length, the send's result when it
  // fails, 0 when an earlier frame's tail could not be flushed (the packet
  // is dropped). A partly sent frame's rest goes out first next time. Any
  // thread (one sender at a time).
  int write(const char* data, int length) override;
  const char* mediaTypeName() const override { return "RTSP"; }
  void close() override;
  void processEvent(IP2PCEGenericCB* source, int event) override;
  // Gathers an answer that arrives in pieces before handing it on.
  void processData(char* data, unsigned int length) override;

  int pendingLength() const { return pendingLength_; }
  P2PCECircularBuffer& ring() { return ring_; }

 protected:
  // Stream bytes once data flows: into the ring, then every whole frame out
  // to the owner. A frame of length 0 or above 5120 breaks the stream: the
  // connection is given up (notice 10006).
  void processMediaData(char* data, unsigned int length) override;
  // Stream bytes behind an answer: into the ring, delivered with the next bytes.
  void processPiggybackedData(char* data, unsigned int length) override;

 private:
  // Connects to the relay address's host at serverPort; a host given by
  // name is first looked up without blocking the network thread (true
  // meanwhile). False after a failure was reported.
  bool startConnection(const char* line);
  // The connection to the looked-up address; without one, the connect failure.
  bool connectTo(const std::optional<knet::socket::NetAddr>& address);
  void processConnectFailure();
  // Every whole frame in the ring to the owner; false when the stream broke.
  bool deliverFrames();
  void streamBroken();

  P2PCECircularBuffer ring_;
  uint16_t serverPort_;
  knet::socket::NetAddr relayAddress_;
  P2PCEMemoryContainer pending_;
  int pendingLength_ = 0;
  P2PCEMemoryContainer sendScratch_;
  P2PCEMemoryContainer frameScratch_;
  bool failed_ = false;
  std::vector<char> answer_;  // an answer's first pieces
  std::unique_ptr<P2PCEHostLookup> relayLookup_;
};

}  // namespace p2p
