// Answering STUN requests (the peer's connectivity checks), user names of
// shared-secret answers and STUN server texts.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kcl/sys/system.h"
#include "p2p/socket_imp.h"
#include "p2p/stun_message.h"

namespace p2p {
namespace {

// The 40 lower-case hexadecimal digits of the integrity value.
void integrityHex(char* out) {
  // Writes exactly 40 characters and no terminating zero; callers add that themselves.
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    auto b = static_cast<uint8_t>(kStunIntegrityValue[i]);
    // The high half of the byte comes first: 0xA7 becomes 'a' and then '7'.
    out[2 * i] = digits[b >> 4];
    out[2 * i + 1] = digits[b & 0xF];
  }
}

StunRecord errorAnswer(const StunRecord& request, uint8_t errorClass, uint8_t number) {
  StunRecord a;
  a.msgType = kStunBindingErrorResponse;
  // The request's transaction id is repeated so that the sender can match the answer to its
  // request.
  std::memcpy(a.id, request.id, sizeof a.id);
  a.hasErrorCode = true;
  a.errorCode.errorClass = errorClass;
  a.errorCode.number = number;
  return a;  // an empty reason: the attribute's length is 4
}

// The built-in test user passes only with the fixed integrity value, the one
// this engine writes itself.
bool testUserPasses(const StunRecord& request) {
  return std::memcmp(request.messageIntegrity, kStunIntegrityValue, 20) == 0;
}

StunCheckResult bindingAnswer(const StunRecord& req, const StunEndpoint& from, const StunEndpoint& local) {
  StunCheckResult result;
  // Addresses named in the request take precedence over the sender's, both for what is reported as
  // mapped and for where the answer goes. A port of 0 makes the attribute count as absent.
  const StunEndpoint mapped =
      req.hasMappedAddress && req.mappedAddress.endpoint.port != 0 ? req.mappedAddress.endpoint : from;
  const StunEndpoint respond =
      req.hasResponseAddress && req.responseAddress.endpoint.port != 0 ? req.responseAddress.endpoint : from;
  // The flags are only passed on in the result; choosing another socket to answer from is up to
  // the caller.
  if (req.hasChangeRequest) {
    result.changeIp = (req.changeRequest & kStunChangeIpFlag) != 0;
    result.changePort = (req.changeRequest & kStunChangePortFlag) != 0;
  }
  StunRecord& a = result.answer;
  a.msgType = kStunBindingResponse;
  std::memcpy(a.id, req.id, sizeof a.id);
  if (!req.xorOnly) {
    a.hasMappedAddress = true;
    a.mappedAddress.family = 1;
    a.mappedAddress.endpoint = mapped;
  }
  a.hasXorMappedAddress = true;
  a.xorMappedAddress.family = 1;
  // The key is bytes 4 to 7 of the transaction id read with byte 7 as the highest; the port uses
  // its upper half. With id[7] = 0x34 and id[6] = 0x12, port 5000 (0x1388) becomes 0x1388 ^ 0x3412
  // = 0x279A. Applying the same key again restores the value.
  a.xorMappedAddress.endpoint.port = static_cast<uint16_t>(mapped.port ^ (req.id[7] << 8 | req.id[6]));
  a.xorMappedAddress.endpoint.addr =
      mapped.addr ^ (uint32_t(req.id[7]) << 24 | uint32_t(req.id[6]) << 16 | uint32_t(req.id[5]) << 8 | req.id[4]);
  a.hasSourceAddress = true;
  a.sourceAddress.family = 1;
  a.sourceAddress.endpoint = local;
  a.hasChangedAddress = true;
  a.changedAddress.family = 1;
  a.changedAddress.endpoint = local;
  if (req.hasUsername && req.username.length > 0) {
    a.hasUsername = true;
    a.username = req.username;
    // Names from makeStunUserName are 67 characters long and so pass this test. The hexadecimal
    // read stops at the first colon, which leaves just the address; the name holds no port, hence
    // the 0.
    if (req.username.length > 64) {
      // The user name of a shared-secret answer starts with the address in hex.
      unsigned int addr = 0;
      std::sscanf(req.username.value, "%x", &addr);
      a.hasReflectedFrom = true;
      a.reflectedFrom.family = 1;
      a.reflectedFrom.endpoint = StunEndpoint{0, addr};
    }
  }
  result.destination = respond;
  return result;
}

}  // namespace

// Turns one received datagram into the answer to send and its destination. Bytes that do not parse
// and message types other than the two requests give no result, so there is nothing to send for
// them.
std::optional<StunCheckResult> checkStunRequest(const uint8_t* bytes, size_t count, const StunEndpoint& from,
                                                const StunEndpoint& local, const StunEndpoint&,
                                                const StunTextValue&) {
  auto parsed = parseStunRecord(bytes, count);
  if (!parsed) return std::nullopt;
  const StunRecord& req = *parsed;
  if (req.msgType == kStunBindingRequest) {
    // This case has to come before the next one, which reads the user name.
    if (req.hasMessageIntegrity && !req.hasUsername) {
      StunCheckResult r;
      r.answer = errorAnswer(req, 4, 32);  // 432: integrity without a user name
      r.destination = from;
      return r;
    }
    if (req.hasMessageIntegrity && std::strcmp(req.username.value, "test") == 0 && !testUserPasses(req)) {
      StunCheckResult r;
      r.answer = errorAnswer(req, 4, 3);  // 403
      r.destination = from;
      return r;
    }
    return bindingAnswer(req, from, local);
  }
  if (req.msgType == kStunSharedSecretRequest) {
    StunCheckResult r;
    r.answer.msgType = kStunSharedSecretResponse;
    std::memcpy(r.answer.id, req.id, sizeof req.id);
    r.answer.hasUsername = true;
    r.answer.username = makeStunUserName(from);
    r.answer.hasPassword = true;
    integrityHex(r.answer.password.value);
    // The length leaves out the terminating zero, so the value needs room for 41 characters.
    r.answer.password.length = 40;
    r.answer.password.value[40] = 0;
    r.destination = from;
    return r;
  }
  return std::nullopt;
}

StunTextValue makeStunUserName(const StunEndpoint& from) {
  // The SDK clock as a signed 32-bit count, scaled in 64 bits.
  const int64_t t = static_cast<int64_t>(static_cast<int32_t>(kcl::sys::get_time_ms())) * 1000;
  // The remainder is taken on the unsigned value, which matters once the clock is negative. A
  // clock of 5 gives t = 5000, remainder 0 and field 0x1388. A clock of -1 gives t = -1000, whose
  // unsigned form leaves 16, so the field is -1000 - 960 = -1960, or 0xFFFFF858.
  const uint64_t remainder = static_cast<uint64_t>(t) % 20;
  const auto field = static_cast<uint32_t>(static_cast<uint64_t>(t) - 60 * remainder);
  StunTextValue name;
  // Three groups of eight digits, each with a colon, make n = 27. The 40 integrity digits follow
  // directly, giving a length of 67 plus the terminating zero.
  int n = std::snprintf(name.value, sizeof name.value, "%08x:%08x:%08x:", from.addr,
                        static_cast<unsigned>(std::rand()), field);
  integrityHex(name.value + n);
  name.length = static_cast<uint16_t>(n + 40);
  name.value[name.length] = 0;
  return name;
}

std::optional<StunEndpoint> parseStunServer(const std::string& text) {
  std::string host = text;
  uint16_t port = kStunDefaultPort;
  // The first colon separates host and port; without one the whole text is the host and the
  // default port applies.
  if (auto colon = text.find(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    // Read as atoi does (leading digits, "abc" is 0), but a number outside
    // 0..65535 is refused instead of being cut to 16 bits.
    errno = 0;
    const long long value = std::strtoll(text.c_str() + colon + 1, nullptr, 10);
    if (errno == ERANGE || value < 0 || value > 65535) return std::nullopt;
    port = static_cast<uint16_t>(value);
  }
  knet::socket::NetAddr addr;
  // The host is converted with port 0 because the port has already been read separately and is
  // joined to the address below.
  if (!P2PCESocketImp_NSPR::stringToAddress(host, 0, addr)) return std::nullopt;
  return StunEndpoint{port, addr.ip};
}

}  // namespace p2p
