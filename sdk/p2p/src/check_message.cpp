// The STUN messages of the connectivity checks, over the STUN codec.
#include "check_message.h"

#include <string>

#include "p2p/ice_checks.h"
#include "p2p/stun_message.h"

namespace p2p::check {

namespace {

// Builds and reads the STUN binding messages that channels exchange during connectivity checks.
// One side encodes a request, the other turns it into an answer with answerRequest, and the first
// reads the user name back out of that answer with answerUserName. Input that does not parse
// yields nullopt, and nothing is kept between calls.
constexpr unsigned int kCheckTag = 10;

StunEndpoint endpoint(const knet::socket::NetAddr& a) { return StunEndpoint{a.port, a.ip}; }

// Cutting at the first zero byte removes the padding. A record without USERNAME gives empty text,
// so callers must tell that apart from nullopt, which means the message did not parse.
P2PString userNameOf(const StunRecord& record) {
  if (!record.hasUsername) return {};
  return P2PString(ice::textUpToZero(record.username.value, record.username.length));
}

}  // namespace

// `size` is cast to size_t, so it must not be negative.
int encodeRequest(std::string_view userName, std::string_view password, char* buffer, int size) {
  StunRecord request = buildBindingRequest(makeStunText(std::string(userName)), false, false, kCheckTag);
  if (!password.empty()) {
    request.hasPassword = true;
    request.password = makeStunText(std::string(password));
  }
  // No key: the request carries no MESSAGE-INTEGRITY.
  return static_cast<int>(
      encodeStunRecord(request, reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(size), StunTextValue{}));
}

std::optional<P2PString> answerUserName(const char* data, int length) {
  // Checked before the cast to size_t, which would turn a negative length into a huge one.
  if (length <= 0) return std::nullopt;
  auto record = parseStunRecord(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length));
  if (!record) return std::nullopt;
  return userNameOf(*record);
}

std::optional<Answer> answerRequest(const char* data, int length, const knet::socket::NetAddr& from,
                                    const knet::socket::NetAddr& local, char* buffer, int size) {
  if (length <= 0) return std::nullopt;
  auto checked = checkStunRequest(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length), endpoint(from),
                                  endpoint(local), endpoint(local), StunTextValue{});
  if (!checked) return std::nullopt;
  Answer answer;
  // The request's USERNAME is copied into the answer by the checker.
  answer.userName = userNameOf(checked->answer);
  answer.size = static_cast<int>(encodeStunRecord(checked->answer, reinterpret_cast<uint8_t*>(buffer),
                                                  static_cast<size_t>(size), StunTextValue{}));
  return answer;
}

}  // namespace p2p::check
