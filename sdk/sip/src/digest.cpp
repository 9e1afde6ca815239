/*
 * Answers a digest challenge: digest_challenge takes the first Digest offer out of a response, and
 * add_authorization computes the MD5 answer through digest_response and puts the credentials
 * header on the request. Values travel without their quotes, because the hashes are taken over the
 * bare text, and are quoted again when the header is written. The request's method and URI are
 * part of the hash, so they must be final before the credentials are added.
 */
#include "sip/digest.h"

#include <cstdio>

#include <osipparser2/osip_port.h>

#include "fnd/text.h"
#include "sip/uuid.h"
#include "text_util.h"

namespace sip {

namespace {

// Removes one surrounding pair of quotes and leaves escapes inside as written. Null gives an empty
// string, and a lone quote character is returned unchanged.
std::string unquote(const char* text) {
  if (!text) return {};
  std::string_view s(text);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

std::string quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Compares whole list entries: "auth-int,auth" offers auth, "auth-int" alone does not. A missing
// list is read as one empty entry and gives false.
bool offers_auth(const char* qop_options) {
  std::string q = detail::lower(unquote(qop_options));
  size_t start = 0;
  // The bound includes the end so that an empty last entry is still visited; the step past it then
  // makes start size + 1 and ends the loop.
  while (start <= q.size()) {
    size_t end = q.find(',', start);
    if (end == std::string::npos) end = q.size();
    if (detail::trim(std::string_view(q).substr(start, end - start)) == "auth") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<DigestChallenge> digest_challenge(const Message& response) {
  osip_message_t* msg = response.get();
  if (!msg) return std::nullopt;
  // Yields nothing for a scheme other than Digest, so the loops below move on to the next header.
  // Fields the header lacks become empty strings.
  auto take = [](osip_www_authenticate_t* h, bool proxy) -> std::optional<DigestChallenge> {
    if (!h || !h->auth_type || !detail::iequals(h->auth_type, "Digest")) return std::nullopt;
    DigestChallenge c;
    c.realm = unquote(h->realm);
    c.nonce = unquote(h->nonce);
    c.opaque = unquote(h->opaque);
    c.algorithm = unquote(h->algorithm);
    c.qop_auth = offers_auth(h->qop_options);
    c.proxy = proxy;
    return c;
  };
  // WWW-Authenticate headers are tried before Proxy-Authenticate ones. The flag records which kind
  // matched, because the answer must go into the corresponding request header.
  for (int i = 0; i < osip_list_size(&msg->www_authenticates); ++i) {
    auto c = take(static_cast<osip_www_authenticate_t*>(osip_list_get(&msg->www_authenticates, i)), false);
    if (c) return c;
  }
  for (int i = 0; i < osip_list_size(&msg->proxy_authenticates); ++i) {
    auto c = take(static_cast<osip_www_authenticate_t*>(osip_list_get(&msg->proxy_authenticates, i)), true);
    if (c) return c;
  }
  return std::nullopt;
}

// With an empty qop, nc and cnonce are ignored and the hash covers HA1:nonce:HA2. Otherwise it
// covers HA1:nonce:nc:cnonce:qop:HA2.
std::string digest_response(std::string_view user, std::string_view realm, std::string_view password,
                            std::string_view method, std::string_view uri, std::string_view nonce,
                            std::string_view qop, std::string_view nc, std::string_view cnonce) {
  std::string ha1 = fnd::md5Hex(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
  std::string ha2 = fnd::md5Hex(std::string(method) + ":" + std::string(uri));
  if (qop.empty()) return fnd::md5Hex(ha1 + ":" + std::string(nonce) + ":" + ha2);
  return fnd::md5Hex(ha1 + ":" + std::string(nonce) + ":" + std::string(nc) + ":" + std::string(cnonce) + ":" +
                     std::string(qop) + ":" + ha2);
}

// Returns false without changing the request when there is no request URI. The caller counts nc,
// the number of requests sent with this nonce.
bool add_authorization(Message& request, const DigestChallenge& challenge, std::string_view user,
                       std::string_view password, unsigned nc, std::string cnonce) {
  std::string uri = request.request_uri();
  if (uri.empty()) return false;
  std::string value = "Digest username=" + quote(user) + ", realm=" + quote(challenge.realm) +
                      ", nonce=" + quote(challenge.nonce) + ", uri=" + quote(uri);
  std::string response;
  if (challenge.qop_auth) {
    char count[16];
    // Eight hex digits, so 1 becomes "00000001" and 26 becomes "0000001a". The same text goes into
    // the hash and the header; they must match to the character.
    std::snprintf(count, sizeof count, "%08x", nc);
    if (cnonce.empty()) cnonce = generate_uuid().substr(0, 8);
    response = digest_response(user, challenge.realm, password, request.method(), uri, challenge.nonce, "auth",
                               count, cnonce);
    // qop and nc are written without quotes, as the header's grammar has them.
    value += ", response=" + quote(response) + ", cnonce=" + quote(cnonce) + ", qop=auth, nc=" + count;
  } else {
    response = digest_response(user, challenge.realm, password, request.method(), uri, challenge.nonce);
    value += ", response=" + quote(response);
  }
  value += ", algorithm=MD5";
  // The server expects its opaque value back unchanged, and nothing when it sent none.
  if (!challenge.opaque.empty()) value += ", opaque=" + quote(challenge.opaque);
  int rc = challenge.proxy ? osip_message_set_proxy_authorization(request.get(), value.c_str())
                           : osip_message_set_authorization(request.get(), value.c_str());
  osip_message_force_update(request.get());
  return rc == OSIP_SUCCESS;
}

}  // namespace sip
