// STUN in the RFC 3489 format (no magic cookie, no padding) with four extra
// attributes: the in-memory message, a binding-request builder, the encoder,
// the parser, server texts and the checker that answers connectivity checks.
//
// Pure functions without state: nothing here sends or receives, and every
// function runs on its caller's thread. The parser writes its diagnostics,
// one line each, to the diagnostic sink (standard output by default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "p2p/types.h"

namespace p2p {

// Message types.
inline constexpr uint16_t kStunBindingRequest = 0x0001;
inline constexpr uint16_t kStunBindingResponse = 0x0101;
inline constexpr uint16_t kStunBindingErrorResponse = 0x0111;
inline constexpr uint16_t kStunSharedSecretRequest = 0x0002;
inline constexpr uint16_t kStunSharedSecretResponse = 0x0102;

// Attribute types.
inline constexpr uint16_t kStunMappedAddress = 0x0001;
inline constexpr uint16_t kStunResponseAddress = 0x0002;
inline constexpr uint16_t kStunChangeRequest = 0x0003;
inline constexpr uint16_t kStunSourceAddress = 0x0004;
inline constexpr uint16_t kStunChangedAddress = 0x0005;
inline constexpr uint16_t kStunUsername = 0x0006;
inline constexpr uint16_t kStunPassword = 0x0007;
inline constexpr uint16_t kStunMessageIntegrity = 0x0008;
inline constexpr uint16_t kStunErrorCode = 0x0009;
inline constexpr uint16_t kStunUnknownAttributes = 0x000A;
inline constexpr uint16_t kStunReflectedFrom = 0x000B;
inline constexpr uint16_t kStunXorMappedAddress = 0x0020;
inline constexpr uint16_t kStunXorOnly = 0x0021;
inline constexpr uint16_t kStunServerName = 0x0022;
inline constexpr uint16_t kStunSecondaryAddress = 0x0050;

// CHANGE-REQUEST flags.
inline constexpr uint32_t kStunChangeIpFlag = 0x04;
inline constexpr uint32_t kStunChangePortFlag = 0x02;

inline constexpr uint16_t kStunDefaultPort = 3478;
inline constexpr size_t kStunHeaderSize = 20;

// The fixed MESSAGE-INTEGRITY value: 20 ASCII digits, also the channels'
// default ICE key. No digest of the message is ever computed.
inline constexpr char kStunIntegrityValue[21] = "73018264597302815649";

// Port then IPv4 address, host byte order.
struct StunEndpoint {
  uint16_t port = 0;
  uint32_t addr = 0;
  bool operator==(const StunEndpoint&) const = default;
};

struct StunAddressValue {
  uint8_t pad = 0;
  uint8_t family = 0;  // 1 IPv4 (the only one accepted)
  StunEndpoint endpoint;
};

// A text of at most 255 bytes with a zero after it. Only the bytes up to
// that zero are set: a new value is the empty text, and the rest of the
// array is left as it was, so that a record (four of these) is made without
// clearing a kilobyte it never reads.
struct StunTextValue {
  StunTextValue() { value[0] = 0; }
  char value[256];
  uint16_t length = 0;
};

// class x 100 + number is the error code (4, 32: 432); the reason as a text
// above.
struct StunErrorValue {
  StunErrorValue() { reason[0] = 0; }
  uint16_t reserved = 0;
  uint8_t errorClass = 0;
  uint8_t number = 0;
  char reason[256];
  uint16_t reasonLength = 0;
};

struct StunUnknownList {
  uint16_t attrType[8] = {};
  uint16_t numAttributes = 0;
};

// One message. A new record has no attribute and empty texts.
struct StunRecord {
  // Written out, so that a record made by value (a T(), an optional's
  // emplace()) only has its fields set and is not zeroed first, which would
  // clear the whole kilobyte of text arrays; only the bytes up to each
  // text's zero are ever read.
  StunRecord() {}

  uint16_t msgType = 0;
  uint16_t msgLength = 0;  // as read
  uint8_t id[16] = {};

  bool hasMappedAddress = false;
  StunAddressValue mappedAddress;
  bool hasResponseAddress = false;
  StunAddressValue responseAddress;
  bool hasChangeRequest = false;
  uint32_t changeRequest = 0;
  bool hasSourceAddress = false;
  StunAddressValue sourceAddress;
  bool hasChangedAddress = false;
  StunAddressValue changedAddress;
  bool hasUsername = false;
  StunTextValue username;
  bool hasPassword = false;
  StunTextValue password;
  bool hasMessageIntegrity = false;
  uint8_t messageIntegrity[20] = {};
  bool hasErrorCode = false;
  StunErrorValue errorCode;
  bool hasUnknownAttributes = false;
  StunUnknownList unknownAttributes;
  bool hasReflectedFrom = false;
  StunAddressValue reflectedFrom;
  bool hasXorMappedAddress = false;
  StunAddressValue xorMappedAddress;
  bool xorOnly = false;
  bool hasServerName = false;
  StunTextValue serverName;
  bool hasSecondaryAddress = false;
  StunAddressValue secondaryAddress;
};

// A binding request: random transaction id (the C library's rand), id byte 0
// replaced by the tag's low byte when the tag is not 0, CHANGE-REQUEST always
// present, USERNAME when the given one is not empty.
StunRecord buildBindingRequest(const StunTextValue& username, bool changePort, bool changeIp, unsigned int tag);

// Writes the message: header, the present attributes in the table's order,
// and MESSAGE-INTEGRITY (the fixed value) when the password is not empty.
// Returns the byte count; 0 when it would not fit into `size` bytes.
size_t encodeStunRecord(const StunRecord& record, uint8_t* buffer, size_t size, const StunTextValue& password);

// The message when the bytes are one well-formed message, else nothing
// (with a diagnostic line). Never reads outside bytes[0..count).
std::optional<StunRecord> parseStunRecord(const uint8_t* bytes, size_t count);
// An address attribute's value: length 8, family 1.
std::optional<StunAddressValue> parseStunAddress(const uint8_t* value, size_t length);

// "host" or "host:port" (default port 3478; the port is read the atoi way).
// The host is "ADDR_ANY", dotted text or a name (looked up for up to 5 s on
// this thread). Nothing when the host gives no address.
std::optional<StunEndpoint> parseStunServer(const std::string& text);

// The answer to a received STUN request. Binding requests get a binding
// answer with the mapped (and XOR-mapped) address, or a 432 error when they
// carry MESSAGE-INTEGRITY without USERNAME; shared-secret requests get a
// user name and password. Nothing when no answer is formed (refused message,
// other types). `alternate` and `answerPassword` are not used: the caller
// encodes the answer with a password of its own.
struct StunCheckResult {
  StunRecord answer;
  StunEndpoint destination;  // where the answer goes
  bool changePort = false;   // the request's CHANGE-REQUEST flags
  bool changeIp = false;
};
std::optional<StunCheckResult> checkStunRequest(const uint8_t* bytes, size_t count, const StunEndpoint& from,
                                                const StunEndpoint& local, const StunEndpoint& alternate,
                                                const StunTextValue& answerPassword);

// "%08x:%08x:%08x:" (address, a random value, a time field) followed by the
// 40 hexadecimal digits of the integrity value: 67 characters.
StunTextValue makeStunUserName(const StunEndpoint& from);

// A text value from a string (cut to 255 bytes).
StunTextValue makeStunText(const std::string& text);

// Where parse diagnostics go; empty restores standard output. Returns the
// previous sink. Set it before parsing starts (not synchronised with parsers
// running at the same moment).
using StunDiagnosticSink = std::function<void(const std::string& line)>;
StunDiagnosticSink setStunDiagnosticSink(StunDiagnosticSink sink);

}  // namespace p2p
