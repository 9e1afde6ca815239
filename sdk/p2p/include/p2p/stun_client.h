// The engine's STUN client: NAT-type detection with the classic tests (I,
// II, III, I2 and loop-back) on sockets of its own, mapped-address discovery
// on a caller's socket, and pinhole-lifetime detection over UDP or TCP.
//
// All work after the start runs on a network manager's thread, driven by the
// client's one timer and by its sockets' events; each detection reports once
// through IP2PCEStunClientCB and then stays silent. Only answers that parse,
// carry a transaction id this client sent for that test and come from the
// address that test expects count. Log category "p2p".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "p2p/net_manager.h"
#include "p2p/socket_imp.h"
#include "p2p/stun_message.h"
#include "p2p/types.h"

namespace p2p {

// "PNT_None=0" ... "PNT_Error=7", the type's text in log lines.
const char* natTypeLogText(P2PCENatType type);

// The wait before the next NAT-test pass after `retryCount` passes:
// min(0.1 x 2^retryCount, 1.6) seconds, in whole milliseconds.
int natRetryDelayMs(int retryCount);

// Receives the results, on the network manager's thread.
class IP2PCEStunClientCB {
 public:
  virtual ~IP2PCEStunClientCB() = default;
  // mappedAddress: test I's MAPPED-ADDRESS as "a.b.c.d:port" ("0.0.0.0:0"
  // when test I never answered; empty when mapped-address discovery fails).
  // ok is false only with PNT_Error.
  virtual void onNatTypeDetected(const P2PCENatType& type, P2PString mappedAddress, const bool& ok) = 0;
  // The idle interval in seconds after which a request went unanswered
  // (maxDuration when every request was answered); ok is false when nothing
  // could be measured.
  virtual void onPinholeDetected(const unsigned int& seconds, const bool& ok) {
    (void)seconds;
    (void)ok;
  }
};

class P2PCEStunClient : public virtual IP2PCEGenericCB, public virtual P2PCETimer {
 public:
  P2PCEStunClient();
  // Closes first when that was not done. Not from the network thread of an
  // own manager, and not while a report may be running.
  ~P2PCEStunClient() override;
  P2PCEStunClient(const P2PCEStunClient&) = delete;
  P2PCEStunClient& operator=(const P2PCEStunClient&) = delete;

  // Own-socket mode: sets `ok` true, then makes an own network manager and
  // two non-blocking UDP sockets bound to localAddress ("ADDR_ANY" when empty
  // or "127.0.0.1") on port and port + 1, or both on ephemeral ports when
  // port is 0. A failing step clears `ok`.
  void initialize(P2PString localAddress, const unsigned short& port, IP2PCEStunClientCB* cb, bool& ok);
  // Mapped-address mode on the caller's socket and manager (both stay the
  // caller's). Does nothing when `ok` is false.
  void initialize(P2PCESocketImp_NSPR* socket, P2PCENetManager* manager, IP2PCEStunClientCB* cb, bool& ok);

  // Starts NAT detection against "host" or "host:port" on the network
  // thread's next turn; returns at once.
  void detectNATType(P2PString server, bool& ok);
  // Starts pinhole detection: a request to server:port, then requests after
  // idle intervals growing from minDuration by step up to maxDuration
  // (seconds). Clears `ok` when there is no callback.
  void detectPinholeDuration(const unsigned int& minDuration, const unsigned int& maxDuration,
                             const unsigned int& step, P2PString server, const unsigned short& port, bool udp,
                             bool& ok);
  // Stops the timer; in own-socket mode also ends the own network thread.
  void close();

  void processEvent(IP2PCEGenericCB* source, int event) override;
  void on_timer_event() override;

 protected:
  // The bind test: true when a UDP socket can be bound to the address (it is
  // one of this host's), which means no NAT.
  virtual bool isLocalAddress(uint32_t ip);
  // The socket of a pinhole detection.
  virtual std::unique_ptr<P2PCESocketImp_NSPR> makePinholeSocket(bool udp);

 private:
  struct NatTestState {
    int retryCount = 0;
    bool respTestI = false;
    bool isNat = true;
    StunEndpoint mappedIaddr;
    bool respTestI2 = false;
    bool mappedIpSame = true;
    StunEndpoint mappedI2Addr;
    StunEndpoint i2Destination;
    bool respTestII = false;
    bool respTestIII = false;
    bool respTestLoopBack = false;
    StunEndpoint serverAddr;
    // A test-II answer that came before test I told where such answers
    // must come from.
    std::optional<StunEndpoint> earlyTestIISender;
  };
  using TransactionId = std::array<uint8_t, 16>;

  // NAT tests (stun_client_nat.cpp).
  void startNatDetection();
  void stunSendTest(uint8_t tag);
  void handleNatDatagram(P2PCESocketImp_NSPR* socket);
  bool acceptAnswer(uint8_t tag, const StunRecord& r, const StunEndpoint& from) const;
  void onTestIAnswer(const StunRecord& r);
  void run();
  void decide();
  void reportNat(P2PCENatType type, const P2PString& mapped, bool ok);
  P2PString mappedText() const;

  // Pinhole detection (stun_client_pinhole.cpp).
  int startPinholeDetection();
  bool sendPinholeMessage();
  void processPinholeEvent(int event);
  void pinholeTimerStep();
  void shortenByStep();
  void reportPinhole(unsigned int seconds, bool ok);

  P2PCENetManager* manager() const { return manager_; }

  IP2PCEStunClientCB* callback_ = nullptr;
  bool initialized_ = false;
  bool externalConnection_ = false;
  unsigned short localPort_ = 0;
  P2PString server_;
  P2PString localAddress_;

  std::unique_ptr<P2PCENetManager> ownManager_;
  P2PCENetManager* manager_ = nullptr;
  std::unique_ptr<P2PCESocketImp_NSPR> ownPrimary_, ownSecondary_;
  P2PCESocketImp_NSPR* primary_ = nullptr;
  P2PCESocketImp_NSPR* secondary_ = nullptr;
  NatTestState test_;
  std::map<uint8_t, std::vector<TransactionId>> sentIds_;

  bool pinholeMode_ = false;
  bool startPending_ = false;
  unsigned int currentDuration_ = 0, maxDuration_ = 0, step_ = 0;
  P2PString pinholeServer_;
  unsigned short pinholePort_ = 0;
  bool udp_ = false;
  std::unique_ptr<P2PCESocketImp_NSPR> pinholeSocket_;
  std::vector<uint8_t> request_;
  bool answerReceived_ = false;
  bool closed_ = false;
};

}  // namespace p2p
