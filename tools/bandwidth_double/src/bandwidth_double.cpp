// The bandwidth-test double: accept loop and one exchange per connection.
#include "bandwidth_double/bandwidth_double.h"

#include <sys/time.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace bwdouble {

namespace ks = knet::socket;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
// Waits are cut into slices of this length so that the stop flag is looked at between polls; the
// destructor joins the thread, so a longer slice can hold it up longer.
constexpr int kPollMs = 20;

// Waits for readability while the double runs; false when it stops first.
bool waitReadable(ks::FileDesc* fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    ks::PollDesc p{fd, ks::NET_POLL_READ, 0};
    if (ks::Poll(&p, 1, kPollMs) > 0) return true;
  }
  return false;
}

// Polls before each Recv, so a client that sends nothing cannot hold the thread once the double
// stops. Recv may hand over fewer bytes than asked, hence the loop; a close or an error midway
// gives false, with part of `out` already written.
bool readExactly(ks::FileDesc* fd, uint8_t* out, size_t length, const std::atomic<bool>& stop) {
  size_t have = 0;
  while (have < length) {
    if (!waitReadable(fd, stop)) return false;
    const int n = ks::Recv(fd, out + have, static_cast<int>(length - have), 0);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

bool sendAll(ks::FileDesc* fd, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const int n = ks::Send(fd, data + done, static_cast<int>(length - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// High byte first: 0x900D goes out as 90 0D. The casts drop the bits above the low 16, which put32
// relies on when it passes its whole value for the second half.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}

Stamp now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return {static_cast<uint32_t>(tv.tv_sec), static_cast<uint32_t>(tv.tv_usec)};
}

}  // namespace

BandwidthDouble::BandwidthDouble() : BandwidthDouble(kLoopback, 0) {}

BandwidthDouble::BandwidthDouble(uint32_t address, uint16_t port) : listener_(ks::NewTCPSocket()) {
  if (!listener_) throw std::runtime_error("bandwidth double: no socket");
  ks::SetReuseAddr(listener_.get(), 1);
  ks::NetAddr bound;
  if (ks::Bind(listener_.get(), {address, port}) != 0 || ks::Listen(listener_.get(), 4) != 0 ||
      ks::GetSockName(listener_.get(), bound) != 0) {
    throw std::runtime_error("bandwidth double: cannot listen");
  }
  // For port 0 the system picks the number, so it is read back from the bound socket and not taken
  // from the argument.
  port_ = bound.port;
  // Started in the body, when the socket listens and the members declared after thread_ are
  // initialised too; serve() uses them at once.
  thread_ = std::thread([this] { serve(); });
}

BandwidthDouble::~BandwidthDouble() {
  stop_.store(true);
  // The thread uses the other members, so it has to end before they are destroyed.
  if (thread_.joinable()) thread_.join();
}

void BandwidthDouble::setStamps(Stamp t1, Stamp t2) {
  std::lock_guard lock(mutex_);
  stamps_ = std::make_pair(t1, t2);
}

void BandwidthDouble::setAnswerBlocks(uint16_t blocks) {
  std::lock_guard lock(mutex_);
  blocks_ = blocks;
}

void BandwidthDouble::serve() {
  while (waitReadable(listener_.get(), stop_)) {
    ks::NetAddr peer;
    ks::FileDescPtr client = ks::Accept(listener_.get(), peer);
    if (!client) continue;
    ++connections_;
    handle(client.get());
  }
}

void BandwidthDouble::handle(ks::FileDesc* client) {
  uint8_t header[24];
  if (!readExactly(client, header, sizeof header, stop_)) return;
  const Stamp t1 = now();
  const int blocks = header[2] << 8 | header[3];
  uploadBlocks_.store(blocks);
  attributeLength_.store(header[22] << 8 | header[23]);
  int64_t received = sizeof header;
  std::vector<uint8_t> chunk(1024);
  // The 24 bytes read above hold the 20-byte header and the first 4 bytes of the blocks. With 2
  // blocks, 2048 - 4 = 2044 bytes remain and the total comes to 2068; with 0 blocks this is -4 and
  // the loop is skipped.
  const int64_t rest = int64_t{blocks} * 1024 - 4;
  for (int64_t left = rest; left > 0;) {
    const size_t want = static_cast<size_t>(left < 1024 ? left : 1024);
    if (!readExactly(client, chunk.data(), want, stop_)) return;
    left -= static_cast<int64_t>(want);
    received += static_cast<int64_t>(want);
  }
  uploadBytes_.store(received);
  const Stamp t2 = now();
  if (closeAfterUpload_.load()) return;
  if (silent_.load()) {
    // Say nothing until the client goes or the double stops.
    uint8_t byte;
    while (waitReadable(client, stop_) && ks::Recv(client, &byte, 1, 0) > 0) {
    }
    return;
  }
  std::pair<Stamp, Stamp> stamps{t1, t2};
  uint16_t answerBlocks = static_cast<uint16_t>(blocks);
  {
    std::lock_guard lock(mutex_);
    // Copied out under the lock, so that no setter waits while a paced answer is being sent.
    if (stamps_) stamps = *stamps_;
    if (blocks_) answerBlocks = *blocks_;
  }
  std::vector<uint8_t> head(44, 0);
  put16(head.data(), 0x900D);
  put16(head.data() + 2, answerBlocks);
  put16(head.data() + 20, 0x100A);
  put16(head.data() + 22, 8);
  put32(head.data() + 24, stamps.first.seconds);
  put32(head.data() + 28, stamps.first.microseconds);
  put16(head.data() + 32, 0x100B);
  put16(head.data() + 34, 8);
  put32(head.data() + 36, stamps.second.seconds);
  put32(head.data() + 40, stamps.second.microseconds);
  if (!sendAll(client, head.data(), head.size())) return;
  std::vector<uint8_t> zeros(1024, 0);
  // The last 24 bytes of `head` count towards the blocks: with 1 block, 1000 zeros follow, 1044
  // bytes in all. With 0 blocks none follow.
  int64_t left = int64_t{answerBlocks} * 1024 - 24;
  while (left > 0 && !stop_.load()) {
    const size_t n = static_cast<size_t>(left < 1024 ? left : 1024);
    if (!sendAll(client, zeros.data(), n)) return;
    left -= static_cast<int64_t>(n);
    if (const int pace = paceMs_.load(); pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
  }
  ++answers_;
  // Let the client read everything before the connection goes.
  uint8_t byte;
  while (waitReadable(client, stop_) && ks::Recv(client, &byte, 1, 0) > 0) {
  }
}

}  // namespace bwdouble
