// Builders of requests and responses (the stack's "Helper" role): a request
// from its parts, a response to a request, the CANCEL of an INVITE and the
// ACK of a 2xx.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sip/message.h"

namespace sip {

struct RequestSpec {
  std::string method;
  std::string request_uri;      // "sip:srv:5060;transport=tcp"
  std::string from;             // name-addr or URI
  std::string from_tag;         // empty: a new tag
  std::string to;
  std::string to_tag;           // empty: none
  std::string contact;          // empty: no Contact
  std::string call_id;          // empty: a new UUID
  uint32_t cseq = 1;
  std::string via_host = "127.0.0.1";
  int via_port = 5061;
  std::string transport = "TCP";
  std::string branch;           // empty: "z9hG4bK-" + UUID
  bool rport = true;
  int max_forwards = 70;
};

// Null Message when a URI or address does not parse.
Message make_request(const RequestSpec& spec);
// Copies Via, From, To, Call-ID, CSeq and Record-Route; a 101-699 response to
// a request without To tag gets `to_tag` (a new one when empty). Reason empty:
// the standard phrase.
Message make_response(const Message& request, int status, std::string_view reason = {},
                      std::string_view to_tag = {});
// CANCEL of an INVITE: same Request-URI, top Via, From, To, Call-ID, CSeq number.
Message make_cancel(const Message& invite);
// ACK of a 2xx: Request-URI from the 2xx's Contact (else the INVITE's),
// the INVITE's Via and From, the 2xx's To, CSeq number with method ACK.
Message make_ack(const Message& invite, const Message& response);

}  // namespace sip
