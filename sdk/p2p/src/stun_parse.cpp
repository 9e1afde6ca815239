// Parsing STUN messages: every length is checked against the bytes that are
// really there before anything is read.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "p2p/stun_message.h"

namespace p2p {
namespace {

struct SinkSlot {
  std::mutex mutex;
  StunDiagnosticSink sink;
};

SinkSlot& sinkSlot() {
  static SinkSlot slot;
  return slot;
}

void diagnose(const std::string& line) {
  StunDiagnosticSink sink;
  {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    sink = slot.sink;
  }
  if (sink) {
    sink(line);
  } else {
    std::printf("%s\n", line.c_str());
  }
}

template <class... A>
std::string join(const A&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// An address value read into `out` (left partly written when refused, with
// a diagnostic line). The record's own field is written in place rather than
// returned and copied: this runs for most attributes of every message.
bool readAddress(const uint8_t* value, size_t length, StunAddressValue& out) {
  if (length != 8) {
    diagnose("hdrLen wrong for Address");
    return false;
  }
  out.pad = value[0];
  out.family = value[1];
  if (out.family == 1) {
    out.endpoint.port = be16(value + 2);
    out.endpoint.addr = be32(value + 4);
    return true;
  }
  if (out.family == 2) {
    diagnose("ipv6 not supported");
  } else {
    diagnose(join("bad address family: ", static_cast<char>(out.family)));
  }
  return false;
}

bool addressAttr(const uint8_t* v, size_t len, StunAddressValue& out, bool& flag, const char* name) {
  if (!readAddress(v, len, out)) {
    diagnose(join("problem parsing ", name));
    return false;
  }
  flag = true;
  return true;
}

bool textAttr(const uint8_t* v, size_t len, StunTextValue& out, bool& flag, const char* name) {
  if (len >= sizeof out.value) {
    diagnose("String is too large");
    diagnose(join("problem parsing ", name));
    return false;
  }
  if (len % 4 != 0) {
    diagnose(join("Bad length string ", len));
    diagnose(join("problem parsing ", name));
    return false;
  }
  std::memcpy(out.value, v, len);
  out.value[len] = 0;
  out.length = static_cast<uint16_t>(len);
  flag = true;
  return true;
}

bool errorAttr(const uint8_t* v, size_t len, StunErrorValue& out, bool& flag) {
  // A value shorter than its 4-byte head has no reason length at all.
  if (len < 4 || len > 259) {
    diagnose(len < 4 ? "head on Error too small" : "head on Error too large");
    diagnose("problem parsing ErrorCode");
    return false;
  }
  out.reserved = be16(v);
  out.errorClass = v[2];
  out.number = v[3];
  const size_t reason = len - 4;
  std::memcpy(out.reason, v + 4, reason);
  out.reason[reason] = 0;
  out.reasonLength = static_cast<uint16_t>(reason);
  flag = true;
  return true;
}

bool unknownAttr(const uint8_t* v, size_t len, StunUnknownList& out, bool& flag) {
  if (len > 17 || len % 4 != 0) {
    diagnose("problem parsing UnknownAttribute");
    return false;
  }
  out.numAttributes = static_cast<uint16_t>(len / 2);
  for (size_t i = 0; i < out.numAttributes; ++i) out.attrType[i] = be16(v + 2 * i);
  flag = true;
  return true;
}

// One attribute's value; false refuses the whole message.
bool attribute(uint16_t type, const uint8_t* v, size_t len, StunRecord& r) {
  switch (type) {
    case kStunMappedAddress:
      return addressAttr(v, len, r.mappedAddress, r.hasMappedAddress, "MappedAddress");
    case kStunResponseAddress:
      return addressAttr(v, len, r.responseAddress, r.hasResponseAddress, "ResponseAddress");
    case kStunChangeRequest:
      if (len != 4) {
        diagnose(join("hdr length = ", len, " expecting ", 4));
        diagnose("Incorrect size for ChangeRequest");
        diagnose("problem parsing ChangeRequest");
        return false;
      }
      r.changeRequest = be32(v);
      r.hasChangeRequest = true;
      return true;
    case kStunSourceAddress:
      return addressAttr(v, len, r.sourceAddress, r.hasSourceAddress, "SourceAddress");
    case kStunChangedAddress:
      return addressAttr(v, len, r.changedAddress, r.hasChangedAddress, "ChangedAddress");
    case kStunUsername:
      return textAttr(v, len, r.username, r.hasUsername, "Username");
    case kStunPassword:
      return textAttr(v, len, r.password, r.hasPassword, "Password");
    case kStunMessageIntegrity:
      if (len != 20) {
        diagnose("MessageIntegrity must be 20 bytes");
        diagnose("problem parsing MessageIntegrity");
        return false;
      }
      std::memcpy(r.messageIntegrity, v, 20);
      r.hasMessageIntegrity = true;
      return true;
    case kStunErrorCode:
      return errorAttr(v, len, r.errorCode, r.hasErrorCode);
    case kStunUnknownAttributes:
      return unknownAttr(v, len, r.unknownAttributes, r.hasUnknownAttributes);
    case kStunReflectedFrom:
      return addressAttr(v, len, r.reflectedFrom, r.hasReflectedFrom, "ReflectedFrom");
    case kStunXorMappedAddress:
      return addressAttr(v, len, r.xorMappedAddress, r.hasXorMappedAddress, "XorMappedAddress");
    case kStunXorOnly:
      r.xorOnly = true;
      return true;
    case kStunServerName:
      return textAttr(v, len, r.serverName, r.hasServerName, "ServerName");
    case kStunSecondaryAddress:
      return addressAttr(v, len, r.secondaryAddress, r.hasSecondaryAddress, "secondaryAddress");
    default:
      // Optional attributes are skipped; unknown mandatory ones refuse.
      return type >= 0x8000;
  }
}

}  // namespace

StunDiagnosticSink setStunDiagnosticSink(StunDiagnosticSink sink) {
  auto& slot = sinkSlot();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.sink, sink);
  return sink;
}

std::optional<StunAddressValue> parseStunAddress(const uint8_t* value, size_t length) {
  StunAddressValue a;
  if (!readAddress(value, length, a)) return std::nullopt;
  return a;
}

std::optional<StunRecord> parseStunRecord(const uint8_t* bytes, size_t count) {
  // One result object for every way out, so that it is built in the
  // caller's place and never copied (the record is over a kilobyte). It is
  // made holding a record: an empty optional of this size is cleared whole
  // when made, text arrays and all.
  std::optional<StunRecord> record(std::in_place);
  if (!bytes || count < kStunHeaderSize) {
    diagnose("Bad message");
    record.reset();
    return record;
  }
  StunRecord& r = *record;
  r.msgType = be16(bytes);
  r.msgLength = be16(bytes + 2);
  std::memcpy(r.id, bytes + 4, sizeof r.id);
  if (size_t(r.msgLength) + kStunHeaderSize != count) {
    diagnose(join("Message header length doesn't match message size: ", r.msgLength, " - ", count));
    record.reset();
    return record;
  }
  size_t pos = kStunHeaderSize;
  while (pos < count) {
    const size_t remaining = count - pos;
    // Fewer than four bytes cannot even hold the type and length.
    const uint16_t type = remaining >= 2 ? be16(bytes + pos) : 0;
    const size_t len = remaining >= 4 ? be16(bytes + pos + 2) : remaining;
    if (remaining < 4 || 4 + len > remaining) {
      diagnose(join("claims attribute is larger than size of message (attribute type=", type, ")"));
      record.reset();
      return record;
    }
    if (!attribute(type, bytes + pos + 4, len, r)) {
      record.reset();
      return record;
    }
    pos += 4 + len;
  }
  return record;
}

}  // namespace p2p
