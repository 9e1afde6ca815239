// A bandwidth-test server on loopback: it reads the client's upload (a
// 20-byte header whose length field counts 1024-byte blocks, then those
// blocks), stamps the start and end of the upload, and answers with a header
// of B blocks, the two stamps at offsets 24 and 36 and the rest of the B
// blocks. Knobs: scripted (also equal) stamps, another B, closing after the
// upload, silence, a paced download. One connection at a time, on a thread
// of its own; counters of what it saw.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "knet/socket.h"

namespace bwdouble {

struct Stamp {
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
};

class BandwidthDouble {
 public:
  // Listens on 127.0.0.1, a free port. Throws std::runtime_error when it
  // cannot listen.
  BandwidthDouble();
  // Listens on `address` (host order, e.g. 0x7F000002 for 127.0.0.2) and
  // `port` (0: a free one), so a test can put it where a client's port rule
  // leads.
  BandwidthDouble(uint32_t address, uint16_t port);
  ~BandwidthDouble();
  BandwidthDouble(const BandwidthDouble&) = delete;
  BandwidthDouble& operator=(const BandwidthDouble&) = delete;

  uint16_t port() const { return port_; }

  // ---- knobs (any thread, before the client connects) ----
  // Stamps sent instead of the clock's.
  void setStamps(Stamp t1, Stamp t2);
  // Blocks in the answer (default: the client's N).
  void setAnswerBlocks(uint16_t blocks);
  void setCloseAfterUpload(bool on) { closeAfterUpload_.store(on); }
  // Reads the upload and then says nothing until the client goes.
  void setSilent(bool on) { silent_.store(on); }
  // Sleeps this long after each 1024-byte block of the answer.
  void setPaceMs(int ms) { paceMs_.store(ms); }

  // ---- counters ----
  int connections() const { return connections_.load(); }
  // Header length field and attribute length field of the last upload, and
  // its size in bytes.
  int uploadBlocks() const { return uploadBlocks_.load(); }
  int attributeLength() const { return attributeLength_.load(); }
  int64_t uploadBytes() const { return uploadBytes_.load(); }
  int answers() const { return answers_.load(); }

 private:
  void serve();
  void handle(knet::socket::FileDesc* client);

  knet::socket::FileDescPtr listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::optional<std::pair<Stamp, Stamp>> stamps_;
  std::optional<uint16_t> blocks_;
  std::atomic<bool> closeAfterUpload_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> paceMs_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> uploadBlocks_{-1};
  std::atomic<int> attributeLength_{-1};
  std::atomic<int64_t> uploadBytes_{0};
  std::atomic<int> answers_{0};
};

}  // namespace bwdouble
