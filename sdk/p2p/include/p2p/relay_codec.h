// The media relay's request/response protocol: a 20-byte header (type,
// body length, 16-byte transaction id; no magic cookie) followed by
// type-length-value attributes, all numbers big-endian. KTurn encodes and
// decodes one message; P2PCETurnHelper builds the engine's four requests and
// takes the next message off a receive buffer. Neither keeps state between
// calls, so both are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace p2p {

// Message types.
enum RelayMessageType : uint16_t {
  RMT_Allocate = 0x0003,
  RMT_OpenSession = 0x9003,
  RMT_Associate = 0x9006,
  RMT_RemoteAssociate = 0x9000,
  RMT_ReAssociate = 0xFFFF,  // a remote associate sent while TCP data flows
  RMT_BandwidthTest = 0x900C,
};

// Attribute types.
enum RelayAttributeType : uint16_t {
  RAT_MappedAddress = 0x0001,
  RAT_ErrorCode = 0x0009,
  RAT_UnknownAttributes = 0x000A,
  RAT_PeerAddress = 0x0011,
  RAT_Data = 0x0013,
  RAT_Allocate1000 = 0x1000,
  RAT_Allocate1001 = 0x1001,
  RAT_RelayToken = 0x1002,
  RAT_Allocate1003 = 0x1003,
  RAT_SessionId = 0x1004,
  RAT_StreamTag = 0x1008,
  RAT_SessionPort = 0x1009,
  RAT_TimeStampA = 0x100A,
  RAT_TimeStampB = 0x100B,
};

inline constexpr size_t kRelayHeaderSize = 20;
// Longest text attribute value; longer texts are cut.
inline constexpr size_t kRelayMaxText = 512;
// The largest request the builders make (a remote associate with two full texts).
inline constexpr size_t kRelayMaxRequest = 1072;
// Longest ERROR-CODE value accepted, and so the longest reason text (value - 4).
inline constexpr size_t kRelayMaxErrorValue = 517;

// The in-memory form of one message. Numbers are in host order; texts are
// kept NUL-terminated, their length counts the text without the NUL bytes
// that pad it to a multiple of four.
struct RelayMessage {
  struct Text {
    bool present = false;
    char text[kRelayMaxText + 1] = {};
    uint16_t length = 0;
  };
  struct Number {
    bool present = false;
    uint32_t value = 0;
  };
  struct Address {
    bool present = false;
    uint8_t reserved = 0;
    uint8_t family = 0;
    uint16_t port = 0;
    uint32_t ip = 0;
  };
  struct ErrorCode {
    bool present = false;
    uint16_t leading = 0;
    uint8_t errorClass = 0;
    uint8_t number = 0;
    // Room for the longest accepted reason and its NUL.
    char reason[kRelayMaxErrorValue - 4 + 1] = {};
    uint16_t reasonLength = 0;
  };
  struct UnknownAttributes {
    bool present = false;
    uint16_t types[8] = {};
    int count = 0;
  };
  struct DataBlock {
    char bytes[1024] = {};
    uint16_t length = 0;
  };
  struct Data {
    bool present = false;
    std::shared_ptr<DataBlock> block;  // the decoder only records presence
  };
  struct TimeStamp {
    bool present = false;
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
  };

  uint16_t type = 0;
  uint16_t length = 0;
  uint8_t transactionId[16] = {};

  Text relayToken;  // 0x1002
  Text sessionId;   // 0x1004
  Number value1000, value1001, value1003;
  Number streamTag;    // 0x1008
  Number sessionPort;  // 0x1009
  Address mappedAddress;  // 0x0001
  Address peerAddress;    // 0x0011
  ErrorCode errorCode;
  UnknownAttributes unknownAttributes;
  Data data;
  TimeStamp timeStampA, timeStampB;  // 0x100A, 0x100B
};

class KTurn {
 public:
  static KTurn& instance();
  virtual ~KTurn() = default;

  // Writers: each returns the position after what it wrote.
  uint8_t* putUInt16(uint8_t* out, uint16_t value) const;
  uint8_t* putUInt32(uint8_t* out, uint32_t value) const;
  // One text attribute: the text cut to 512 bytes, NUL-padded to a multiple
  // of four inside the stated length. Writes at most 4 + 512 bytes.
  uint8_t* putTextAttribute(uint8_t* out, uint16_t type, const char* text, size_t length) const;
  // The whole message, attributes in the fixed order 0x1002, 0x1004, 0x1003,
  // 0x1008, 0x1001, 0x1000, 0x1009, 0x0011 whatever the caller set. Returns
  // the size, or 0 when it would not fit in `capacity` (nothing useful written).
  size_t encode(const RelayMessage& message, uint8_t* out, size_t capacity) const;
  // -2 with fewer than 20 bytes, else the header's body length.
  int bodyLength(const uint8_t* buffer, size_t available) const;
  // -2 until the header and the whole body are there, else 20 + body length.
  int messageLength(const uint8_t* buffer, size_t available) const;
  // Two big-endian 32-bit numbers from an 8-byte value; -1 for another length.
  int getUInt32Pair(const uint8_t* value, size_t length, uint32_t& first, uint32_t& second) const;
  // Decodes exactly one message of `size` bytes: 0, or -1 on any violation
  // (short, size not 20 + length, overrunning or ill-sized attribute, an
  // unknown type without bit 0x8000). Linear in `size`.
  int decode(const uint8_t* buffer, size_t size, RelayMessage& message) const;
};

class P2PCETurnHelper {
 public:
  static P2PCETurnHelper& instance();

  // Every builder writes into `buffer` (`capacity` bytes; kRelayMaxRequest
  // always suffice), stores the size in `*length` and returns 0; -2 for a
  // null buffer, length or token (associate: also a null session id), -1
  // when the buffer is too small. Texts are NUL-terminated C texts.
  int buildAllocateRequest(uint8_t* buffer, size_t capacity, int* length, const char* token, uint32_t value1000,
                           uint32_t value1001, uint32_t value1003, uint32_t id) const;
  int buildOpenSessionRequest(uint8_t* buffer, size_t capacity, int* length, const char* token, uint32_t streamTag,
                              uint32_t id, uint16_t sessionPort) const;
  int buildAssociateRequest(uint8_t* buffer, size_t capacity, int* length, const char* token, const char* sessionId,
                            uint32_t streamTag, uint32_t id, uint16_t sessionPort) const;
  // Type 0x9000, or with `reassociate` type 0xFFFF and a transaction id of
  // sixteen 0xFF bytes. `peerIp` and `peerPort` in host order.
  int buildRemoteAssociateRequest(uint8_t* buffer, size_t capacity, int* length, const char* token,
                                  uint16_t sessionPort, uint32_t peerIp, uint16_t peerPort, const char* sessionId,
                                  uint32_t id, bool reassociate) const;
  // Decodes the first message at `*position` (`*remaining` bytes): -2 when it
  // is not complete (nothing consumed), -1 when it does not decode, 0 when it
  // does. On -1 and 0 the message is consumed: the position moves past it
  // (null when nothing is left) and the count drops by its size.
  int decodeMessage(const uint8_t** position, size_t* remaining, RelayMessage& message) const;

 private:
  P2PCETurnHelper() = default;
};

// "%x " per byte: the message dump of the relay log lines. The value of a
// relay token attribute is a credential and reads "** " per byte.
std::string relayDump(const uint8_t* data, size_t length);

}  // namespace p2p
