// HTTP digest authentication for SIP (RFC 2617 with MD5): the challenge of a
// 401/407 and the Authorization (or Proxy-Authorization) answering it. With
// qop=auth offered the answer carries qop, nc and cnonce; without, the plain
// RFC 2069 form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sip/message.h"

namespace sip {

struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string algorithm;  // empty or "MD5"
  bool qop_auth = false;  // "auth" among the offered qop values
  bool proxy = false;     // from Proxy-Authenticate (answer with Proxy-Authorization)
};

// The first digest challenge of a 401 (WWW-Authenticate) or 407
// (Proxy-Authenticate); null when the message has none.
std::optional<DigestChallenge> digest_challenge(const Message& response);

// The hex response value. qop empty: MD5(HA1:nonce:HA2), else
// MD5(HA1:nonce:nc:cnonce:qop:HA2).
std::string digest_response(std::string_view user, std::string_view realm, std::string_view password,
                            std::string_view method, std::string_view uri, std::string_view nonce,
                            std::string_view qop = {}, std::string_view nc = {}, std::string_view cnonce = {});

// Adds the answer to `request` for the user and password: uri is the
// request's Request-URI text; with qop=auth, nonce count `nc` (1 for the first
// use of a nonce) and `cnonce` (a new one when empty). False when the request
// has no Request-URI.
bool add_authorization(Message& request, const DigestChallenge& challenge, std::string_view user,
                       std::string_view password, unsigned nc = 1, std::string cnonce = {});

}  // namespace sip
