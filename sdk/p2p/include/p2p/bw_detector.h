// P2PCEBwDetector: measures the upload and download rate of the device's
// path against a bandwidth-test server over one TCP connection: it sends N
// blocks of 1024 bytes in the relay protocol's framing, reads the server's
// answer of B blocks with the server's two time stamps, and reports both
// rates in kilobits per second. N comes from "BwTestPacketSize" (section
// "CallService", default 124). Log category "p2p".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "p2p/net_manager.h"
#include "p2p/socket_imp.h"

namespace p2p {

class IP2PCEBwDetectorCB {
 public:
  virtual ~IP2PCEBwDetectorCB() = default;
  // down and up in kilobits per second (1 kilobit = 1000 bits); both 0 with
  // ok false on any failure. Called once per detect, on the detector's thread.
  virtual void onBandwidthDetected(int down, int up, bool ok) = 0;
};

class P2PCEBwDetector : public P2PCETimer {
 public:
  static constexpr int kBlockSize = 1024;
  static constexpr int kAnswerHead = 44;
  static constexpr uint16_t kDefaultPacketCount = 124;
  static constexpr unsigned int kDefaultIoTimeoutMs = 5000;

  // Reads N from the settings; a value outside 1..65535 is refused with an
  // error line and the default is used.
  P2PCEBwDetector();
  // Calls close when the user did not.
  ~P2PCEBwDetector() override;
  P2PCEBwDetector(const P2PCEBwDetector&) = delete;
  P2PCEBwDetector& operator=(const P2PCEBwDetector&) = delete;

  // Starts the test on a network thread of the detector's own: false (and
  // no report) when the socket cannot be made. User's thread.
  bool detect(IP2PCEBwDetectorCB* callback, const P2PString& host, const unsigned short& port);
  // Stops the thread (a blocked read ends at once) and frees the socket.
  // From inside the result callback it only stops them; the destructor (or a
  // later close) frees them.
  void close();
  void on_timer_event() override;

  // Time limit of each blocking send and receive of the exchange.
  void setIoTimeout(unsigned int ms) { ioTimeoutMs_ = ms; }
  uint16_t packetCount() const { return packetCount_; }
  const std::shared_ptr<P2PCESocketImp_NSPR>& socket() const { return socket_; }

  struct Rates {
    int down = 0;
    int up = 0;
    bool ok = false;
  };
  // The rates for N blocks, the server's stamps (seconds, microseconds) and
  // the measured download time in microseconds, in 64-bit arithmetic: an
  // interval that is not positive gives (0, 0, false); rates beyond int are
  // capped.
  static Rates rates(uint32_t blocks, uint32_t t1Seconds, uint32_t t1Micros, uint32_t t2Seconds,
                     uint32_t t2Micros, int64_t downloadMicros);

 private:
  void runTest();
  bool prepareAndSendPackets();
  void processResponses();
  bool sendAll(const char* data, int length);
  bool readFully(char* buffer, int length);
  void report(int down, int up, bool ok);

  IP2PCEBwDetectorCB* callback_ = nullptr;
  P2PString host_;
  unsigned short port_ = 0;
  std::shared_ptr<P2PCESocketImp_NSPR> socket_;
  // Shared so that a call can use it outside closeLock_ (see close).
  std::shared_ptr<P2PCENetManager> manager_;
  bool startPending_ = false;
  bool reported_ = false;
  uint16_t packetCount_ = kDefaultPacketCount;
  unsigned int ioTimeoutMs_ = kDefaultIoTimeoutMs;
  std::mutex closeLock_;
};

}  // namespace p2p
