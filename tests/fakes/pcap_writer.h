// Writes UDP datagrams into a pcap file (link type 101: raw IPv4), with the
// IPv4 and UDP headers made up around them, so that tshark can dissect what
// a test built without any socket.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace voxtest {

// Builds each packet in memory as a record header, an IPv4 header, a UDP header and the payload,
// and hands it to the stream in one write. The constructor writes the file header, so records can
// follow at once. Failures gather in ok_: after a failed write or an oversized payload, later
// addUdp calls write nothing, and close() gives the final result. File fields go out in the
// machine's byte order, packet headers in network order.
class PcapWriter {
 public:
  static constexpr uint32_t kLinkTypeRawIp = 101;

  explicit PcapWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    // A failed open leaves ok_ at its initial false, so close() reports it too.
    if (file_ == nullptr) return;
    std::vector<uint8_t> header;
    put32(header, 0xA1B2C3D4u);   // microsecond timestamps, host order
    put16(header, 2);
    put16(header, 4);
    put32(header, 0);              // GMT offset
    put32(header, 0);              // timestamp accuracy
    put32(header, 65535);          // snapshot length
    put32(header, kLinkTypeRawIp);
    ok_ = std::fwrite(header.data(), 1, header.size(), file_) == header.size();
  }
  ~PcapWriter() { close(); }
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  bool ok() const { return file_ != nullptr && ok_; }

  // One datagram from 127.0.0.1:srcPort to 127.0.0.1:dstPort at timeMicros.
  void addUdp(uint16_t srcPort, uint16_t dstPort, std::span<const uint8_t> payload, int64_t timeMicros) {
    // 65507 is 65535 less 20 bytes of IPv4 header and 8 of UDP header, so neither 16-bit length
    // below can wrap.
    if (!ok() || payload.size() > 65507) {
      ok_ = false;
      return;
    }
    const auto udpLength = static_cast<uint16_t>(8 + payload.size());
    const auto ipLength = static_cast<uint16_t>(20 + udpLength);
    std::vector<uint8_t> ip = {0x45, 0, static_cast<uint8_t>(ipLength >> 8), static_cast<uint8_t>(ipLength),
                               static_cast<uint8_t>(ident_ >> 8), static_cast<uint8_t>(ident_), 0x40, 0,
                               64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    ++ident_;
    uint32_t sum = 0;
    // Adds the ten big-endian header words while the checksum bytes are still zero. The loop then
    // folds the carries back in: 0x2ABCD becomes 0xABCD + 2 = 0xABCF.
    for (size_t i = 0; i < ip.size(); i += 2) sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const auto checksum = static_cast<uint16_t>(~sum);
    ip[10] = static_cast<uint8_t>(checksum >> 8);
    ip[11] = static_cast<uint8_t>(checksum);
    // UDP over IPv4 may leave its checksum at zero.
    const uint8_t udp[8] = {static_cast<uint8_t>(srcPort >> 8), static_cast<uint8_t>(srcPort),
                            static_cast<uint8_t>(dstPort >> 8), static_cast<uint8_t>(dstPort),
                            static_cast<uint8_t>(udpLength >> 8), static_cast<uint8_t>(udpLength), 0, 0};
    std::vector<uint8_t> record;
    put32(record, static_cast<uint32_t>(timeMicros / 1000000));
    put32(record, static_cast<uint32_t>(timeMicros % 1000000));
    // Captured and original length are equal because no packet is cut short.
    put32(record, ipLength);
    put32(record, ipLength);
    record.insert(record.end(), ip.begin(), ip.end());
    record.insert(record.end(), udp, udp + 8);
    record.insert(record.end(), payload.begin(), payload.end());
    ok_ = std::fwrite(record.data(), 1, record.size(), file_) == record.size();
  }

  bool close() {
    // The destructor calls this again after an explicit close; the cleared pointer prevents a
    // second fclose.
    if (file_ == nullptr) return ok_;
    // fclose stands first so that it runs even when ok_ is already false.
    ok_ = (std::fclose(file_) == 0) && ok_;
    file_ = nullptr;
    return ok_;
  }

 private:
  // Copies the bytes in host order; a pcap reader learns that order from the magic number.
  static void put16(std::vector<uint8_t>& out, uint16_t v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + 2);
  }
  static void put32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
  }

  std::FILE* file_;
  bool ok_ = false;
  uint16_t ident_ = 1;
};

}  // namespace voxtest
