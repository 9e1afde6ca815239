// Received requests this side answers with an error instead of acting on
// them: one that parsed but breaks the protocol's rules for every request
// (its version, its CSeq), bytes framed as one message that did not parse,
// and a message too large to be taken, whose Via, From, To, Call-ID and CSeq
// still read, so that the sender hears why instead of waiting for a time-out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sip/message.h"

namespace sip {

struct Refusal {
  int status = 400;
  std::string reason;
  bool operator==(const Refusal&) const = default;
};

// What is wrong with a parsed request: a version other than SIP/2.0 (505);
// a CSeq number that is not a decimal below 2^31, or a CSeq method other
// than the request's (400). None for a sound request.
std::optional<Refusal> request_fault(const Message& request);

// The answer to bytes framed as one message that did not parse: a request
// (not an ACK) whose Via, From, To, Call-ID and CSeq lines can be read gets
// 400, or 505 when its request line names another version; anything else,
// a response included, gets none.
std::optional<Message> answer_unparsable(std::string_view bytes);

// The answer to a message past the size limit, of which only the header
// block was read: a request (not an ACK) whose Via, From, To, Call-ID and
// CSeq lines can be read gets 513; anything else, a response included, gets
// none.
std::optional<Message> answer_oversized(std::string_view header_block);

}  // namespace sip
