// P2PCEBwDetector: the blocking exchange with the bandwidth-test server and
// the rate arithmetic.
#include "p2p/bw_detector.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include "kcl/settings.h"
#include "p2p/relay_codec.h"
#include "p2p_log.h"

namespace p2p {

namespace ks = knet::socket;

// Measures the upload and download rates of a TCP connection by exchanging blocks of 1024 bytes
// with a test server. Starting a test only makes a socket and a network manager of its own and
// arms a short timer; the blocking exchange then runs on that manager's thread, from connecting
// through sending and reading to the rate arithmetic, and its result is reported once through the
// callback. closeLock_ covers setting up and handing over the manager and socket, while closing
// shuts the socket so that a test in progress ends early.
P2PCEBwDetector::P2PCEBwDetector() {
  kcl::settings::section section;
  kcl::settings::open_section(section, "CallService");
  int value = kDefaultPacketCount;
  kcl::settings::read_int(section, "BwTestPacketSize", value, kDefaultPacketCount);
  kcl::settings::close_section(section);
  // The count travels in a 16-bit field, hence the upper limit; at 0 the "count - 1" sent in
  // prepareAndSendPackets would wrap to 65535.
  if (value < 1 || value > 65535) {
    P2P_LOGE("BwTestPacketSize %d is out of range; using %d", value, kDefaultPacketCount);
    value = kDefaultPacketCount;
  }
  packetCount_ = static_cast<uint16_t>(value);
}

// close comes first because a test may still be running on the manager's thread and using the
// members.
P2PCEBwDetector::~P2PCEBwDetector() {
  close();
  kcl_log_debug("p2p", "virtual P2PCEBwDetector::~P2PCEBwDetector()", "%s", "P2PCEBwDetector::P2PCEBwDetector()");
  callback_ = nullptr;
}

// True means only that the test is scheduled: a failed lookup, connect or transfer arrives later
// through the callback. When the socket can't be made, the result is false with no callback, and
// manager_ stays set, so further calls also return false until close.
bool P2PCEBwDetector::detect(IP2PCEBwDetectorCB* callback, const P2PString& host, const unsigned short& port) {
  P2P_LOGD("server address=%s port=%d", host.c_str(), port);
  std::shared_ptr<P2PCENetManager> manager;
  {
    std::lock_guard<std::mutex> lock(closeLock_);
    if (manager_) return false;  // one test per detector
    manager_ = std::make_shared<P2PCENetManager>(1);
    socket_ = std::make_shared<P2PCESocketImp_NSPR>();
    bool ok = true;
    // A blocking socket, because runTest works straight through on the manager's thread instead of
    // reacting to socket events.
    socket_->initialize(P2PCE_SOCKET_TCP, false, ok);
    if (!ok) {
      P2P_LOGE("%s", "Failed to initialize socket");
      return false;
    }
    P2P_LOGD("%s", "created socket");
    socket_->bind("ADDR_ANY", 0, ok);
    if (!ok) P2P_LOGE("%s", "Failed to bind socket");
    P2P_LOGD("%s", "socket bound");
    // These fields must be set before the timer is armed, since on_timer_event reads them on the
    // other thread.
    callback_ = callback;
    host_ = host;
    port_ = port;
    startPending_ = true;
    manager = manager_;
  }
  // The manager's lock is taken outside closeLock_: its thread holds that
  // lock while it runs the timer, whose result callback may close.
  P2P_LOGD("%s", "starting timer");
  manager->startTimer(10, this);
  return true;
}

void P2PCEBwDetector::close() {
  std::shared_ptr<P2PCENetManager> manager;
  bool ownThread = false;
  {
    std::lock_guard<std::mutex> lock(closeLock_);
    if (!manager_) return;
    // Shutting the socket down ends a blocked read or write at once.
    if (socket_) socket_->shutdown();
    ownThread = manager_->isNetworkThread();
    if (ownThread) {
      // From inside the result callback, on the detector's own thread: the
      // thread ends after its current cycle, but it and the socket it is
      // using are freed only by a close from another thread (the
      // destructor's).
      callback_ = nullptr;
      manager = manager_;
    } else {
      // Moving the pointer out makes a second close return at the check above instead of tearing
      // down twice.
      manager = std::move(manager_);
    }
  }
  // Outside closeLock_: the manager's thread holds the manager's lock while
  // it runs the timer, and a result callback there may be closing too.
  manager->stopTimer(this);
  manager->shutdown();
  if (ownThread) {
    P2P_LOGD("%s", "closed from the detector's own thread; freed later");
    return;
  }
  // The manager goes before the socket, because its thread may use the socket until it has ended.
  manager.reset();
  std::lock_guard<std::mutex> lock(closeLock_);
  socket_.reset();
}

void P2PCEBwDetector::on_timer_event() {
  P2P_LOGD("%s", "timer callback recd.");
  if (!callback_) {
    P2P_LOGD("%s", "returning; callback=null");
    return;
  }
  // Cleared before the test runs, so a further timer event can't start a second exchange.
  if (!startPending_) return;
  P2P_LOGD("%s", "calling detect");
  startPending_ = false;
  runTest();
}

// The flag is set before the callback runs, so at most one result is delivered, even if the
// callback closes the detector from inside.
void P2PCEBwDetector::report(int down, int up, bool ok) {
  if (reported_) return;
  reported_ = true;
  if (callback_) callback_->onBandwidthDetected(down, up, ok);
}

void P2PCEBwDetector::runTest() {
  ks::NetAddr address;
  bool ok = P2PCESocketImp_NSPR::stringToAddress(host_, port_, address);
  if (ok) socket_->connect(address, false, ok, ks::kNoTimeout);
  if (!ok) {
    P2P_LOGE("*** ERROR ***connect failed to %s:%d", host_.c_str(), port_);
    report(0, 0, false);
    return;
  }
  // Asks for 64 KiB in each direction. The outcome is only logged and never stops the test; each
  // getter overwrites step, so the "new" line shows whether the size could be read, not whether
  // setting it worked.
  for (bool receive : {true, false}) {
    bool step = true;
    const unsigned int current = receive ? socket_->recvBufferSize(step) : socket_->sendBufferSize(step);
    P2P_LOGD(receive ? "getsockopt current status=%d, recv-size=%d" : "getsockopt current status=%d, send-size=%d",
             step ? 1 : 0, static_cast<int>(current));
    if (receive) {
      socket_->setRecvBufferSize(65536, step);
    } else {
      socket_->setSendBufferSize(65536, step);
    }
    const unsigned int now = receive ? socket_->recvBufferSize(step) : socket_->sendBufferSize(step);
    P2P_LOGD(receive ? "getsockopt new status=%d, recv-size=%d" : "getsockopt new status=%d, send-size=%d",
             step ? 1 : 0, static_cast<int>(now));
  }
  // A silent or stalled server must not hold the thread without limit.
  ks::SetRecvTimeout(socket_->getSocket(), ioTimeoutMs_);
  ks::SetSendTimeout(socket_->getSocket(), ioTimeoutMs_);
  if (!prepareAndSendPackets()) {
    P2P_LOGE("%s", "*** ERROR ***connection closed/timeout");
    report(0, 0, false);
    return;
  }
  processResponses();
}

// A send may take only part of the data, so the rest is offered again; 0 or an error, including an
// expired send timeout, gives up.
bool P2PCEBwDetector::sendAll(const char* data, int length) {
  while (length > 0) {
    const int sent = socket_->send(data, length);
    if (sent <= 0) return false;
    data += sent;
    length -= sent;
  }
  return true;
}

// The 4-byte attribute header counts as part of the first block, so the last write is 4 bytes
// short. With a count of 64: 4 + 63 x 1024 + 1020 = 65536 bytes, exactly 64 blocks after the relay
// header.
bool P2PCEBwDetector::prepareAndSendPackets() {
  const KTurn& codec = KTurn::instance();
  uint8_t header[kRelayHeaderSize] = {};
  codec.putUInt16(header, RMT_BandwidthTest);
  codec.putUInt16(header + 2, packetCount_);
  if (!sendAll(reinterpret_cast<const char*>(header), sizeof header)) return false;
  P2P_LOGD("%s", "Sent header successfully");
  uint8_t attribute[4];
  codec.putUInt16(attribute, RAT_Data);
  codec.putUInt16(attribute + 2, static_cast<uint16_t>(packetCount_ - 1));
  if (!sendAll(reinterpret_cast<const char*>(attribute), sizeof attribute)) return false;
  P2P_LOGD("%s", "Sent attribute header successfully");
  const char zeros[kBlockSize] = {};
  for (int i = 0; i + 1 < packetCount_; ++i) {
    if (!sendAll(zeros, kBlockSize)) return false;
  }
  return sendAll(zeros, kBlockSize - 4);
}

// Both 0 (nothing to read) and -1 (stream gone) fail the read. The timeout applies to each read,
// not to the whole length.
bool P2PCEBwDetector::readFully(char* buffer, int length) {
  int have = 0;
  while (have < length) {
    const int n = socket_->read(buffer + have, length - have, ioTimeoutMs_, 0);
    if (n <= 0) return false;
    have += n;
  }
  return true;
}

void P2PCEBwDetector::processResponses() {
  char head[kAnswerHead];
  const bool headRead = readFully(head, kAnswerHead);
  // The clock starts once the head has arrived, so the upload and the server's delay before
  // answering don't count as download time.
  const auto downloadStart = std::chrono::steady_clock::now();
  const auto* bytes = reinterpret_cast<const uint8_t*>(head);
  const KTurn& codec = KTurn::instance();
  bool ok = headRead;
  uint32_t t1s = 0, t1us = 0, t2s = 0, t2us = 0;
  if (ok) {
    // The length field holds a number of blocks here, not bytes. Both time pairs come from the
    // answer, so the upload interval doesn't depend on this device's clock.
    const int blocks = codec.bodyLength(bytes, kAnswerHead);
    codec.getUInt32Pair(bytes + 24, 8, t1s, t1us);
    codec.getUInt32Pair(bytes + 36, 8, t2s, t2us);
    // B x 1024 - 24 further bytes (none when B is 0).
    int64_t rest = int64_t{blocks} * kBlockSize - 24;
    char block[kBlockSize];
    // The data is discarded; only its arrival time matters. For 2 blocks rest is 2024, read as
    // 1024 and then 1000 bytes.
    while (ok && rest > 0) {
      const int want = rest < kBlockSize ? static_cast<int>(rest) : kBlockSize;
      ok = readFully(block, want);
      rest -= want;
    }
  }
  if (!ok) {
    P2P_LOGE("%s", "*** ERROR ***connection closed/timeout");
    report(0, 0, false);
    return;
  }
  // Microseconds: a fast download must not measure as no time at all.
  const int64_t downloadMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - downloadStart).count();
  const Rates r = rates(packetCount_, t1s, t1us, t2s, t2us, downloadMicros);
  if (!r.ok) {
    P2P_LOGE("zero or negative interval (upload %u.%06u to %u.%06u, download %lld us)", t1s, t1us, t2s, t2us,
             static_cast<long long>(downloadMicros));
    report(0, 0, false);
    return;
  }
  P2P_LOGD("reporting bandwidth up=%d down=%d", r.up, r.down);
  report(r.down, r.up, true);
}

// A block is 8192 bits, so blocks x 8,192,000 / microseconds gives kilobits per second: 64 blocks
// in 500,000 us give 1048. The differences are signed because the microsecond part may run
// backwards: 10.900000 to 11.100000 is 1,000,000 - 800,000 = 200,000 us.
P2PCEBwDetector::Rates P2PCEBwDetector::rates(uint32_t blocks, uint32_t t1Seconds, uint32_t t1Micros,
                                              uint32_t t2Seconds, uint32_t t2Micros, int64_t downloadMicros) {
  const int64_t upMicros =
      (int64_t{t2Seconds} - int64_t{t1Seconds}) * 1'000'000 + (int64_t{t2Micros} - int64_t{t1Micros});
  if (upMicros <= 0 || downloadMicros <= 0) return {};
  const int64_t up = int64_t{blocks} * 8'192'000 / upMicros;
  const int64_t down = int64_t{blocks} * 8'192'000 / downloadMicros;
  // Very short intervals can exceed an int: 65535 blocks in 1 us would give over 500 billion, so
  // both rates are capped.
  return {static_cast<int>(down > INT_MAX ? INT_MAX : down), static_cast<int>(up > INT_MAX ? INT_MAX : up), true};
}

}  // namespace p2p
