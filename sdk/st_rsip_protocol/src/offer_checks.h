// What this side refuses in an INVITE's offer before anyone is told of it,
// and what an answer to a re-offer may list. A new INVITE and a re-INVITE
// are refused alike for an extension they require that this side lacks
// (420), a body of a type it does not read (415) or an SDP media port that
// is none (400); a re-INVITE also when none of its media lines offers a
// format this side takes (488), so that the call goes on as it was. An
// answer lists only formats its offer lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "st_protocol/records.h"
#include "sip/message.h"

namespace st_protocol {

struct offer_refusal {
  int status;
  const char* reason;
  const char* header = nullptr;  // with its value
  std::string value;
};

// Why a new INVITE is refused, in the order a server inspects a request.
std::optional<offer_refusal> invite_refusal(const sip::Message& invite);

// Why a re-INVITE is refused: as a new INVITE, or 488 when its offer has
// no media line, other than a declined one (port 0), with a format of the
// same kind of media that `own` (what this side last described in the
// call) lists; a telephone-event alone carries no sound and does not count.
// Without any `own` media, a line of a kind this side never describes
// (T.38's "image") still counts for nothing.
std::optional<offer_refusal> reoffer_refusal(const sip::Message& reinvite, const media_data& own);

// Whether a request carries an SDP body (or part): an offer, or with an
// ACK an answer. A request without one asks this side to offer.
bool carries_sdp(const sip::Message& msg);

// Why the answer an ACK carries to this side's offer `offered` (sent in a
// 2xx) cannot be taken: none at all, not one m= line for each offered line,
// a port that is none, or no line that is not declined sharing a format
// with its offered line. Null when it can be.
const char* answer_fault(const sip::Message& ack, const media_data& offered);

// What the call is told a new INVITE without SDP offers, so that it rings
// and answers as for any offer: one audio line of the G.711 formats, both
// ways, at this host's discard port (nothing leaves the host before the
// peer's answer in its ACK moves the line). The call's answer to it goes
// out as this side's offer.
media_data stand_in_offer();

// Makes `answer` one line for each media line of the offer in `offer_sdp`,
// in the offer's order. An offered line is answered by the first answer
// line of its kind not used yet, keeping only the offered formats; a line
// the offer declines (port 0), of a kind this side lacks, or left without
// a format, is declined: the offered line with port 0. An offer read
// otherwise than written leaves the answer as it is. False when every
// line is declined.
bool answer_line_by_line(media_data& answer, std::string_view offer_sdp);
// The SDP text of a message: its body, or its SDP part; empty without one.
std::string sdp_text_of(const sip::Message& msg);

}  // namespace st_protocol
