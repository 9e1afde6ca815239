/*
 * Turns a session's media data into SDP text for a SIP message and reads SDP from a message or
 * plain text back into the same media data. Writing sizes a buffer, then emits the origin line and
 * the session and media lines; a caller's origin record carries the id, version and last text from
 * one description to the next. Reading parses the body once, takes the session-level address,
 * bandwidth and direction first, then walks the media in order, so that each can fall back on
 * those session values. Codecs pass through whichever codec list a media holds, in both
 * directions.
 */
#include "bodies.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include <osipparser2/osip_port.h>

#include "events.h"
#include "kcl/log.h"
#include "kcl/sys/system.h"

namespace st_protocol {

namespace {

// Appends the pieces of SDP lines to one text: a std::string, or a message
// body's own text (sip::BodyText), which the message then takes over.
template <class Text>
class sdp_text {
 public:
  void reserve(size_t n) { text_.reserve(n); }
  sdp_text& put(std::string_view s) {
    text_.append(s.data(), s.size());
    return *this;
  }
  sdp_text& put(char c) {
    text_.push_back(c);
    return *this;
  }
  template <class N>
  sdp_text& number(N n) {
    // The longest 64-bit value, 18446744073709551615, has 20 digits, so 24 bytes always suffice
    // and the error code needs no check.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    text_.append(digits, static_cast<size_t>(end - digits));
    return *this;
  }
  void end() { text_.append("\r\n", 2); }
  void line(std::string_view s) { put(s).end(); }
  // Moves the text out, so this must be the last call on the object.
  Text take() { return std::move(text_); }

 private:
  Text text_;
};

const char* media_name(int32_t type) {
  switch (type) {
    case st_media_audio: return "audio";
    case st_media_video: return "video";
    // The session layer's custom media (3) is written as "unknown" too, so a
    // far side reads type 5 back.
    default: return "unknown";
  }
}

// Null for a value outside the four directions: the writer then logs an error and leaves the
// direction line out, and a reader falls back to its default.
const char* mode_name(int32_t direction) {
  switch (direction) {
    case st_direction_sendonly: return "sendonly";
    case st_direction_recvonly: return "recvonly";
    case st_direction_sendrecv: return "sendrecv";
    case st_direction_inactive: return "inactive";
    default: return nullptr;
  }
}

// Holds references into a codec item, so a view is good only during the callback it is passed to
// and must not be stored.
struct codec_view {
  int32_t payload_type;
  const std::string& name;
  int32_t clock_rate;
  const std::string& parameters;
};

// Lets one writer serve three codec types. The first list present wins, in the order audio, video,
// custom; a media with no list gives no calls, and so no payload numbers or rtpmap lines.
template <class F>
void for_each_codec(const media_info& m, F&& f) {
  if (m.audio_codecs) {
    for (const auto& c : m.audio_codecs->items) f(codec_view{c.payload_type, c.name, c.clock_rate, c.parameters});
  } else if (m.video_codecs) {
    for (const auto& c : m.video_codecs->items) f(codec_view{c.payload_type, c.name, c.clock_rate, c.parameters});
  } else if (m.custom_codecs) {
    for (const auto& c : m.custom_codecs->items) f(codec_view{c.payload_type, c.name, c.clock_rate, c.parameters});
  }
}

// A missing field (null) and text without a leading number both give 0, which the callers take as
// "not set"; "20 ms" gives 20.
int leading_number(const char* text) { return text ? std::atoi(text) : 0; }

// Room for a whole description at once: fixed lines plus each attribute's
// own length.
size_t sdp_room(const media_data& media) {
  // An estimate that spares reallocations; the text still grows if it falls short. The address
  // counts twice, for the o= and c= lines.
  size_t room = 160 + 2 * media.address.size();
  for (const auto& m : media.medias.items) {
    // 48 covers a codec's fixed text: for payload 111 at 48000, " 111" takes 4, "a=rtpmap:111 "
    // 13, "/48000" and line end 8, "a=fmtp:111 " and line end 13, in all 38. Name and parameters
    // are added below.
    room += 160 + m.address.size() + m.declined.size() + 48 * m.codec_count();
    for_each_codec(m, [&](const codec_view& c) { room += c.name.size() + c.parameters.size(); });
    for (const auto& [name, value] : m.attributes.headers()) room += 6 + name.size() + value.size();
  }
  return room;
}

// The lines after the origin, from s= on.
template <class Text>
void write_sdp_lines(sdp_text<Text>& out, const media_data& media) {
  const std::string& address = media.address;
  out.put("s=").put(kUserAgent).end();
  out.put("c=IN IP4 ").put(address).end();
  // One session b=AS: the session's own value when set, else the one media's.
  uint32_t session_as = media.bandwidth;
  const size_t count = media.medias.items.size();
  // A lone media's bandwidth moves up to the session line, and its own b= line is left out below:
  // one media with 64 gives a single "b=AS:64" before t=.
  if (session_as == 0 && count == 1) session_as = media.medias.items[0].bandwidth;
  if (session_as != 0) out.put("b=AS:").number(session_as).end();
  out.line("t=0 0");
  for (const auto& m : media.medias.items) {
    // A declined media is its m= line alone, written as stored. It must keep its place, since SDP
    // matches the media of offer and answer by position. It also counts in `count`, so one live
    // media beside a declined one still writes its own c= and b= lines.
    if (!m.declined.empty()) {
      out.put("m=").put(m.declined).end();
      continue;
    }
    out.put("m=").put(media_name(m.type)).put(' ').number(m.port).put(" RTP/AVP");
    // The payload numbers must all stand on the m= line before any attribute, hence a walk of its
    // own; their order is the codec list's, which SDP reads as the order of preference.
    for_each_codec(m, [&](const codec_view& c) { out.put(' ').number(c.payload_type); });
    out.end();
    // A media without its own address is covered by the session's c= line.
    if (count >= 2 && !m.address.empty()) out.put("c=IN IP4 ").put(m.address).end();
    if (count >= 2 && m.bandwidth != 0) out.put("b=AS:").number(m.bandwidth).end();
    for_each_codec(m, [&](const codec_view& c) {
      out.put("a=rtpmap:").number(c.payload_type).put(' ').put(c.name).put('/').number(c.clock_rate).end();
      if (!c.parameters.empty()) out.put("a=fmtp:").number(c.payload_type).put(' ').put(c.parameters).end();
    });
    if (const char* mode = mode_name(m.direction)) {
      kcl_log_debug(kCategory, "st_protocol::add_session_params", "Setting connection mode=%s", mode);
      out.put("a=").put(mode).end();
    } else {
      kcl_log_error(kCategory, "st_protocol::add_session_params", "%s", "Undefined connection mode");
    }
    for (const auto& [name, value] : m.attributes.headers()) {
      out.put("a=").put(name);
      // An attribute with an empty value is written as a bare flag, "a=name", without the colon.
      if (!value.empty()) out.put(':').put(value);
      out.end();
    }
    // 0 means not set and writes no line; the reader gives 0 back for a missing one.
    if (m.ptime != 0) out.put("a=ptime:").number(m.ptime).end();
    if (m.max_ptime != 0) out.put("a=maxptime:").number(m.max_ptime).end();
  }
}

// The SDP text is written directly, line by line, in the order and form
// libosip2's writer gives a description holding the same fields; building
// that description only to write it out cost most of an offer's build time.
template <class Text>
Text write_sdp(const media_data& media, sdp_origin* origin) {
  sdp_text<Text> out;
  const size_t room = sdp_room(media);
  out.reserve(room);
  // Keeps the low 32 bits of the millisecond clock. Without an origin record this stamp is both id
  // and version, so each call made at another millisecond looks like a new session.
  const uint64_t stamp = static_cast<uint32_t>(kcl::sys::get_time_ms());
  uint64_t id = stamp;
  uint64_t version = stamp;
  if (origin) {
    // The rest is written first: whether it changed decides the version.
    sdp_text<std::string> rest;
    rest.reserve(room);
    write_sdp_lines(rest, media);
    std::string text = rest.take();
    // The id stays fixed for the record's life while the version counts changes: a first text at
    // stamp 1000 gives 1000/1000, the same text again 1000/1000, a changed one 1000/1001. The o=
    // line is not part of the comparison, but a new session address still shows through the c=
    // line.
    if (!origin->set) {
      origin->set = true;
      origin->id = origin->version = stamp;
    } else if (text != origin->last) {
      ++origin->version;
    }
    // Stored only after the comparison above; the lines after the origin are then copied from here
    // instead of being built twice.
    origin->last = std::move(text);
    id = origin->id;
    version = origin->version;
  }
  out.line("v=0");
  out.put("o=- ").number(id).put(' ').number(version).put(" IN IP4 ").put(media.address).end();
  if (origin) out.put(origin->last);
  else write_sdp_lines(out, media);
  return out.take();
}

}  // namespace

std::string make_sdp(const media_data& media, sdp_origin* origin) { return write_sdp<std::string>(media, origin); }

// False only when there are media but no session address; message and origin record are then
// untouched. An empty media list is no failure: the custom parameters alone are added. `origin`
// may be null.
bool add_session_params(sip::Message& msg, const session_params& params, sdp_origin* origin) {
  if (params.media.medias.items.empty()) {
    kcl_log_info(kCategory, "st_protocol::add_session_params", "%s", "media list empty");
    add_custom_params(msg, params.custom);
    return true;
  }
  // Without a session address the origin and connection lines would be
  // written without one, and no reader (this one included) takes that body.
  if (params.media.address.empty()) {
    kcl_log_error(kCategory, "st_protocol::add_session_params", "%s", "no session address, no offer");
    return false;
  }
  // Comes after the address check, so that a refused offer leaves no headers behind in the
  // message.
  add_extension_headers(msg, params.custom);
  // The SDP is written straight into the message's own body text.
  sip::BodyText sdp = write_sdp<sip::BodyText>(params.media, origin);
  auto parts = create_custom_content(params.custom);
  if (parts.empty()) {
    sip::set_body(msg, "application/sdp", std::move(sdp));
  } else {
    // The custom parts must be set first, as they make the body a multipart one; the SDP is then
    // added as a further part, which extract_sdp_params finds by its content type.
    sip::set_multipart_body(msg, parts);
    sip::add_body_part(msg, "application/sdp", std::move(sdp));
  }
  return true;
}

namespace {

// Null when `pos` is past the last media, which callers must allow for. The description keeps
// ownership of the result.
sdp_media_t* media_at(const sip::SdpMessage& sdp, int pos) {
  return static_cast<sdp_media_t*>(osip_list_get(&sdp.get()->m_medias, pos));
}

// Calls f(field, value) for each attribute of a list, in order (one walk).
template <class F>
void for_each_attribute(osip_list_t* attributes, F&& f) {
  osip_list_iterator_t it;
  for (auto* a = static_cast<sdp_attribute_t*>(osip_list_get_first(attributes, &it)); a;
       a = static_cast<sdp_attribute_t*>(osip_list_get_next(&it))) {
    // The value may be null, as for a flag such as "a=sendrecv", so each callback that uses it has
    // to check it.
    if (a->a_att_field) f(std::string_view(a->a_att_field), a->a_att_value);
  }
}

// ... of a media.
template <class F>
void for_each_attribute(sdp_media_t* med, F&& f) {
  if (med) for_each_attribute(&med->a_attributes, std::forward<F>(f));
}

// The direction the direction attributes of one level give, in the order
// sendonly, recvonly, sendrecv, inactive; -1 when that level has none.
struct direction_reader {
  // Flags are collected first and ranked later, so the order of the lines does not matter:
  // "a=sendrecv" followed by "a=recvonly" gives recvonly. read() returns true when the field was a
  // direction, which lets a caller skip its other tests.
  bool send_only = false, recv_only = false, send_recv = false, inactive = false;
  bool read(std::string_view field) {
    if (field == "sendonly") send_only = true;
    else if (field == "recvonly") recv_only = true;
    else if (field == "sendrecv") send_recv = true;
    else if (field == "inactive") inactive = true;
    else return false;
    return true;
  }
  int32_t direction() const {
    return send_only   ? st_direction_sendonly
           : recv_only ? st_direction_recvonly
           : send_recv ? st_direction_sendrecv
           : inactive  ? st_direction_inactive
                       : -1;
  }
};

}  // namespace

// Appends the codecs of the media at `pos` to the list `media` already holds; that list must exist
// beforehand, as without one the codecs are dropped.
void extract_codecs(const sip::SdpMessage& sdp, int pos, media_info& media) {
  sdp_media_t* med = media_at(sdp, pos);
  if (!med) return;
  struct mapping {
    std::string name;
    int rate = 0;
    // Tells a payload with an rtpmap from one known only by its fmtp line, which still needs its
    // name from the static table.
    bool mapped = false;
    std::string parameters;
  };
  // rtpmap and fmtp by payload type, in one walk of the attributes.
  std::map<std::string, mapping, std::less<>> by_payload;
  for_each_attribute(med, [&](std::string_view field, const char* value) {
    if (!value || (field != "rtpmap" && field != "fmtp")) return;
    std::string_view v(value);
    size_t blank = v.find(' ');
    if (blank == std::string_view::npos) return;
    // Creates the entry for either kind of line, so rtpmap and fmtp may come in any order.
    mapping& m = by_payload[std::string(v.substr(0, blank))];
    std::string_view rest = v.substr(blank + 1);
    if (field == "rtpmap" && !m.mapped) {
      // "111 opus/48000/2" gives key "111", name "opus" and rate 48000, as the number conversion
      // stops at the second slash. Without a slash the whole rest is the name and the rate 0. The
      // first rtpmap of a payload wins.
      size_t slash = rest.find('/');
      m.name = std::string(rest.substr(0, slash));
      m.rate = slash == std::string_view::npos ? 0 : std::atoi(std::string(rest.substr(slash + 1)).c_str());
      m.mapped = true;
    } else if (field == "fmtp" && m.parameters.empty()) {
      m.parameters = std::string(rest);
    }
  });
  osip_list_iterator_t it;
  // The m= line decides which codecs exist and in what order; an rtpmap for a payload not listed
  // there is ignored.
  for (auto* pt_text = static_cast<char*>(osip_list_get_first(&med->m_payloads, &it)); pt_text;
       pt_text = static_cast<char*>(osip_list_get_next(&it))) {
    int pt = std::atoi(pt_text);
    mapping m;
    if (auto found = by_payload.find(std::string_view(pt_text)); found != by_payload.end()) m = found->second;
    // Static payload types may come without an rtpmap. One that is not in the table either is
    // still added, with an empty name and rate 0.
    if (!m.mapped) {
      if (const auto* known = sip::static_payload(pt)) {
        m.name = known->name;
        m.rate = known->clock_rate;
      }
    }
    // The same order of choice as in for_each_codec, so what is stored here is what a later write
    // would find.
    if (media.audio_codecs) {
      audio_codec_info c;
      c.payload_type = pt;
      c.name = m.name;
      c.clock_rate = m.rate;
      c.parameters = m.parameters;
      c.from_sdp = 1;
      media.audio_codecs->items.push_back(std::move(c));
    } else if (media.video_codecs) {
      video_codec_info c;
      c.payload_type = pt;
      c.name = m.name;
      c.clock_rate = m.rate;
      c.parameters = m.parameters;
      media.video_codecs->items.push_back(std::move(c));
    } else if (media.custom_codecs) {
      custom_codec_info c;
      c.payload_type = pt;
      c.name = m.name;
      c.clock_rate = m.rate;
      c.parameters = m.parameters;
      media.custom_codecs->items.push_back(std::move(c));
    }
  }
}

void extract_connection_list(const sip::SdpMessage& sdp, int pos, media_info& media) {
  constexpr const char* kCtx = "st_protocol::extract_connection_list";
  kcl_log_info(kCategory, kCtx, "%s", "enter");
  // These views point into the parsed description, so `sdp` must outlive this call; the values are
  // copied to strings before they go into the attributes.
  std::vector<std::string_view> candidates;  // texts of the description, alive until it is freed
  const char* sid1 = nullptr;
  const char* sid2 = nullptr;
  int found = 0;
  for_each_attribute(media_at(sdp, pos), [&](std::string_view field, const char* value) {
    if (field == "candidate") {
      candidates.emplace_back(value ? value : "");
      ++found;
    } else if (field == "sid1") {
      // The first sid1 wins, even one without a value: the empty text makes the pointer non-null,
      // so a later line cannot replace it.
      if (!sid1) sid1 = value ? value : "";
      ++found;
    } else if (field == "sid2") {
      if (!sid2) sid2 = value ? value : "";
      ++found;
    }
  });
  kcl_log_info(kCategory, kCtx, "with attrs=%d", found);
  if (found == 0) {
    kcl_log_info(kCategory, kCtx, "%s", "no attrs found");
    return;
  }
  for (std::string_view c : candidates) media.attributes.set_param(std::string(c), "candidate", "");
  if (sid1) {
    media.attributes.set_param(std::string(sid1), "sid1", "");
    kcl_log_info(kCategory, kCtx, "with sid1=%s", sid1);
  }
  if (sid2) {
    media.attributes.set_param(std::string(sid2), "sid2", "");
    kcl_log_info(kCategory, kCtx, "with sid2=%s", sid2);
  }
}

// `content` is read only when `msg` is null. Any early return leaves `media` as it was and reports
// nothing but a log line, so a caller has to look at the media list to see whether a description
// was found. Media are appended to what the list already holds.
void extract_sdp_params(const sip::Message* msg, media_data& media, const char* content) {
  constexpr const char* kCtx = "st_protocol::extract_sdp_params";
  std::string text;
  if (msg) {
    if (msg->body_count() == 0) {
      kcl_log_info(kCategory, kCtx, "%s", "Content length is 0");
      return;
    }
    std::string type = msg->content_type();
    if (type == "application/sdp") {
      text = msg->body();
    } else {
      kcl_log_info(kCategory, kCtx, "%s", "content is not of type sdp");
      bool found = false;
      if (type == "multipart/mixed") {
        // The first SDP part is taken and the rest are not looked at.
        for (const auto& part : sip::body_parts(*msg)) {
          size_t slash = part.content_type.find('/');
          kcl_log_info(kCategory, kCtx, "content type  %s/%s found", part.content_type.substr(0, slash).c_str(),
                       slash == std::string::npos ? "" : part.content_type.substr(slash + 1).c_str());
          if (part.content_type == "application/sdp") {
            text = part.body;
            found = true;
            break;
          }
        }
      }
      if (!found) {
        kcl_log_info(kCategory, kCtx, "%s", "sdp content not found");
        return;
      }
    }
  } else {
    if (!content) {
      kcl_log_error(kCategory, kCtx, "%s", "both pMsh and pContent are null");
      return;
    }
    text = content;
  }
  auto sdp = sip::SdpMessage::parse(text);
  if (!sdp || !sdp_message_m_media_get(sdp->get(), 0)) {
    kcl_log_info(kCategory, kCtx, "%s", "***error*** - No Media Descriptor");
    return;
  }
  sdp_message_t* s = sdp->get();
  // Position -1 asks libosip2 for the session level. With no c= line there the address is empty,
  // and so is that of each media without its own.
  const char* address = sdp_message_c_addr_get(s, -1, 0);
  media.address = address ? address : "";
  const char* bw = sdp_message_b_bandwidth_get(s, -1, 0);
  media.bandwidth = static_cast<uint32_t>(leading_number(bw));
  // A direction at the session level is that of every media without its own.
  direction_reader session_level;
  for_each_attribute(&s->a_attributes, [&](std::string_view field, const char*) { session_level.read(field); });
  const int32_t session_direction = session_level.direction();
  // Ends at the first position with no media. The session values above must be read before this
  // loop, which falls back on them.
  for (int pos = 0; const char* name = sdp_message_m_media_get(s, pos); ++pos) {
    int32_t type = std::strcmp(name, "audio") == 0   ? st_media_audio
                   : std::strcmp(name, "video") == 0 ? st_media_video
                                                     : st_media_unknown;
    // The type has to be known at construction, before extract_codecs looks for the codec list to
    // fill.
    media_info m(type);
    m.port = static_cast<uint16_t>(leading_number(sdp_message_m_port_get(s, pos)));
    // A media without its own c= line is reached at the session's address.
    const char* maddr = sdp_message_c_addr_get(s, pos, 0);
    m.address = maddr ? maddr : media.address;
    extract_codecs(*sdp, pos, m);
    extract_connection_list(*sdp, pos, m);
    direction_reader own;
    const char* ptime = nullptr;
    const char* max_ptime = nullptr;
    for_each_attribute(media_at(*sdp, pos), [&](std::string_view field, const char* value) {
      if (own.read(field)) return;
      // The first ptime and maxptime count, and later ones are ignored.
      if (field == "ptime" && !ptime) ptime = value ? value : "";
      else if (field == "maxptime" && !max_ptime) max_ptime = value ? value : "";
    });
    // The media's own direction comes first, then the session's, then sendrecv, SDP's default: a
    // session "a=sendonly" makes a media without a direction sendonly, while one marked
    // "a=inactive" stays inactive.
    m.direction = own.direction() != -1       ? own.direction()
                  : session_direction != -1 ? session_direction
                                            : st_direction_sendrecv;
    m.ptime = static_cast<uint32_t>(leading_number(ptime));
    m.max_ptime = static_cast<uint32_t>(leading_number(max_ptime));
    media.medias.items.push_back(std::move(m));
  }
}

}  // namespace st_protocol
