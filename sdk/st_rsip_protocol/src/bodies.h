// Custom parameters and SDP in SIP messages: typed custom bodies (one
// application/<type> part each, in a multipart/mixed body) and extension
// headers out and back; a session's media description as an SDP body (last
// part when custom bodies come with it) and back.
#pragma once

#include <string>
#include <string_view>

#include "st_protocol/records.h"
#include "sip/body.h"
#include "sip/message.h"

namespace st_protocol {

// Custom bodies are taken up to the framer's message cap; an empty or larger
// one is recorded with an empty value.
inline constexpr size_t kMaxCustomBody = 64 * 1024;

inline constexpr const char* kUserAgent = "Korvi Voice,2.0";

std::vector<sip::BodyPart> create_custom_content(const rmp::custom_params& custom);
void add_extension_headers(sip::Message& msg, const rmp::custom_params& custom);
void add_custom_params(sip::Message& msg, const rmp::custom_params& custom);
void extract_custom_params(const sip::Message& msg, rmp::custom_params& custom);
// Content types, header names and tokens compare without regard to case.
bool iequal(std::string_view a, std::string_view b);
// Adds to `custom`'s headers how the sender of a message with a description
// names itself: a request's User-Agent, a response's Server (or its
// User-Agent, which some agents write instead), under that header's name;
// nothing when it names nothing.
void extract_sender_name(const sip::Message& msg, rmp::custom_params& custom);
// 36-character identifier, logged as "uuid=%s".
std::string generate_uuid();

// The origin (o=) line of the descriptions one side writes in a session:
// the session id is fixed by the first one; the version rises by one with
// each description that differs from the one before and stays with one that
// does not.
struct sdp_origin {
  bool set = false;
  uint64_t id = 0;
  uint64_t version = 0;
  std::string last;  // the last description written, from its s= line on
};

// The SDP text of a media description (session lines, then one block per
// media; a media's c= line only when it has its own address and there are two
// or more). Without an origin, the o= line's id and version are the clock's.
std::string make_sdp(const media_data& media, sdp_origin* origin = nullptr);
// Adds the custom parameters and, with media, the SDP (its o= line from
// `origin` when given). False (the message unchanged) for media without a
// session address: nothing is offered then.
[[nodiscard]] bool add_session_params(sip::Message& msg, const session_params& params,
                                      sdp_origin* origin = nullptr);
// Appends the media of the message's SDP (the body, or the first
// application/sdp part of a multipart body); with no message, of `content`.
void extract_sdp_params(const sip::Message* msg, media_data& media, const char* content);
void extract_codecs(const sip::SdpMessage& sdp, int pos_media, media_info& media);
void extract_connection_list(const sip::SdpMessage& sdp, int pos_media, media_info& media);

}  // namespace st_protocol
