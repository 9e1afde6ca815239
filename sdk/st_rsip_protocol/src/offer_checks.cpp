#include "offer_checks.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bodies.h"
#include "sip/body.h"

namespace st_protocol {

namespace {

// The only extension this side implements.
constexpr std::string_view kSupportedExtension = "timer";
// The body types an INVITE is read with: an SDP offer, alone or as a part
// next to custom bodies.
constexpr const char* kReadableBodies = "application/sdp, multipart/mixed";
// Payload types from here on are bound by rtpmap, not by their number.
constexpr int32_t kFirstDynamicType = 96;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The extensions a request requires that this side lacks, comma-separated.
std::string unsupported_requirements(const sip::Message& msg) {
  std::string out;
  for (const std::string& value : msg.headers("Require")) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view token = trimmed(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (token.empty() || iequal(token, kSupportedExtension)) continue;
      if (!out.empty()) out += ", ";
      out += token;
    }
  }
  return out;
}

// Whether every m= line of an SDP text names a port this side can use: a
// decimal of at most five digits below 65536, with an optional count.
bool media_ports_sound(std::string_view sdp) {
  size_t start = 0;
  while (start < sdp.size()) {
    size_t end = sdp.find('\n', start);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, 2) != "m=") continue;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view port = line.substr(space + 1);
    port = port.substr(0, port.find_first_of(" /\r"));
    if (port.empty() || port.size() > 5) return false;
    uint32_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) return false;
  }
  return true;
}

// The text after "m=" of each m= line, in order.
std::vector<std::string_view> media_lines(std::string_view sdp) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < sdp.size()) {
    size_t end = sdp.find('\n', start);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 2) == "m=") out.push_back(line.substr(2));
  }
  return out;
}

// The media name of each m= line, in order.
std::vector<std::string> media_names(std::string_view sdp) {
  std::vector<std::string> out;
  for (std::string_view line : media_lines(sdp)) out.emplace_back(line.substr(0, line.find(' ')));
  return out;
}

// An offered m= line's text with its port (and port count) made 0.
std::string declined_line(std::string_view line) {
  const size_t port = line.find(' ');
  if (port == std::string_view::npos) return std::string(line);
  const size_t rest = line.find(' ', port + 1);
  std::string out(line.substr(0, port));
  out += " 0";
  if (rest != std::string_view::npos) out += line.substr(rest);
  return out;
}

// The kinds of media this side describes itself: audio, video, and its
// custom media, written "unknown". Any other (T.38's "image") it never takes.
bool kind_taken(std::string_view name) {
  return iequal(name, "audio") || iequal(name, "video") || iequal(name, "unknown");
}

// One format of a media line, whatever its kind.
struct format {
  int32_t payload_type;
  std::string_view name;
  int32_t clock_rate;
};

std::vector<format> formats_of(const media_info& m) {
  std::vector<format> out;
  auto add = [&out](const auto& list) {
    if (!list) return;
    for (const auto& c : list->items) out.push_back({c.payload_type, c.name, c.clock_rate});
  };
  add(m.audio_codecs);
  add(m.video_codecs);
  add(m.custom_codecs);
  return out;
}

// Two formats are one when both are static and share their number, or by
// encoding name and clock rate.
bool same_format(const format& a, const format& b) {
  if (a.payload_type < kFirstDynamicType && b.payload_type < kFirstDynamicType && a.payload_type == b.payload_type) {
    return true;
  }
  return !a.name.empty() && iequal(a.name, b.name) && a.clock_rate == b.clock_rate;
}

bool carries_sound(const format& f) { return !iequal(f.name, "telephone-event"); }

// The first line of a kind that is not a declined one.
const media_info* line_of_kind(const media_data& media, int32_t type) {
  for (const auto& m : media.medias.items) {
    if (m.type == type && m.declined.empty()) return &m;
  }
  return nullptr;
}

// Whether this side takes an offered line: one of its own lines of that
// kind lists one of the line's formats (other than a telephone-event). Its
// custom media, written "unknown", read back as of unknown kind.
bool takes(const media_info& offered, const media_data& own) {
  const media_info* mine = line_of_kind(own, offered.type);
  if (!mine && offered.type == st_media_unknown) mine = line_of_kind(own, st_media_custom);
  if (!mine) return false;
  const std::vector<format> theirs = formats_of(offered);
  for (const format& f : formats_of(*mine)) {
    if (!carries_sound(f)) continue;
    for (const format& g : theirs) {
      if (same_format(f, g)) return true;
    }
  }
  return false;
}

template <class List>
bool keep_listed(std::shared_ptr<List>& list, const std::vector<format>& offered) {
  if (!list || list->items.empty()) return true;
  // A fresh list: copies of a media line share theirs.
  auto kept = std::make_shared<List>();
  for (const auto& c : list->items) {
    for (const format& f : offered) {
      if (same_format({c.payload_type, c.name, c.clock_rate}, f)) {
        kept->items.push_back(c);
        break;
      }
    }
  }
  list = kept;
  return !list->items.empty();
}

}  // namespace

std::string sdp_text_of(const sip::Message& msg) {
  if (msg.body_count() == 0) return {};
  if (iequal(msg.content_type(), "application/sdp")) return msg.body();
  for (const auto& part : sip::body_parts(msg)) {
    if (iequal(part.content_type, "application/sdp")) return part.body;
  }
  return {};
}

std::optional<offer_refusal> invite_refusal(const sip::Message& msg) {
  std::string unsupported = unsupported_requirements(msg);
  if (!unsupported.empty()) return offer_refusal{420, "Bad Extension", "Unsupported", std::move(unsupported)};
  if (msg.body_count() == 0) return std::nullopt;
  const std::string type = msg.content_type();
  if (!iequal(type, "application/sdp") && !iequal(type, "multipart/mixed")) {
    return offer_refusal{415, "Unsupported Media Type", "Accept", kReadableBodies};
  }
  for (const auto& part : sip::body_parts(msg)) {
    if (iequal(part.content_type, "application/sdp") && !media_ports_sound(part.body)) {
      return offer_refusal{400, "Bad Media Port"};
    }
  }
  return std::nullopt;
}

std::optional<offer_refusal> reoffer_refusal(const sip::Message& reinvite, const media_data& own) {
  if (auto refusal = invite_refusal(reinvite)) return refusal;
  media_data offer;
  extract_sdp_params(&reinvite, offer, nullptr);
  // No offer (this side offers in its answer) or one without media lines:
  // nothing to judge here.
  if (offer.medias.items.empty()) return std::nullopt;
  const std::vector<std::string> names = media_names(sdp_text_of(reinvite));
  if (names.size() != offer.medias.items.size()) return std::nullopt;  // read otherwise than written
  for (size_t i = 0; i < names.size(); ++i) {
    const media_info& m = offer.medias.items[i];
    if (m.port == 0 || !kind_taken(names[i])) continue;
    if (own.medias.items.empty() || takes(m, own)) return std::nullopt;
  }
  return offer_refusal{488, "Not Acceptable Here"};
}

bool carries_sdp(const sip::Message& msg) { return !sdp_text_of(msg).empty(); }

const char* answer_fault(const sip::Message& ack, const media_data& offered) {
  const std::string sdp = sdp_text_of(ack);
  if (sdp.empty()) return "no answer";
  if (!media_ports_sound(sdp)) return "a media port that is none";
  media_data answer;
  extract_sdp_params(&ack, answer, nullptr);
  const std::vector<std::string> names = media_names(sdp);
  if (names.size() != offered.medias.items.size() || answer.medias.items.size() != names.size()) {
    return "not one line for each offered line";
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const media_info& m = answer.medias.items[i];
    if (m.port != 0 && kind_taken(names[i]) && takes(m, offered)) return nullptr;
  }
  return "no format of the offer";
}

media_data stand_in_offer() {
  constexpr const char* kHost = "127.0.0.1";
  constexpr uint16_t kDiscardPort = 9;
  media_data out;
  out.address = kHost;
  media_info audio(st_media_audio);
  audio.address = kHost;
  audio.port = kDiscardPort;
  audio.direction = st_direction_sendrecv;
  for (const auto& [type, name] : {std::pair{0, "PCMU"}, std::pair{8, "PCMA"}}) {
    audio_codec_info c;
    c.payload_type = type;
    c.name = name;
    c.clock_rate = 8000;
    c.from_sdp = 1;
    audio.audio_codecs->items.push_back(std::move(c));
  }
  out.medias.items.push_back(std::move(audio));
  return out;
}

bool answer_line_by_line(media_data& answer, std::string_view offer_sdp) {
  if (offer_sdp.empty()) return true;  // no offer: this side's description is one
  media_data offer;
  extract_sdp_params(nullptr, offer, std::string(offer_sdp).c_str());
  const std::vector<std::string_view> lines = media_lines(offer_sdp);
  if (offer.medias.items.empty() || lines.size() != offer.medias.items.size()) return true;
  std::vector<bool> used(answer.medias.items.size(), false);
  media_info_list shaped;
  bool any = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const media_info& offered = offer.medias.items[i];
    const std::string_view name = lines[i].substr(0, lines[i].find(' '));
    // This side's custom media, written "unknown", is answered by its own.
    const bool custom = iequal(name, "unknown");
    std::optional<media_info> kept;
    if (offered.port != 0 && kind_taken(name)) {
      for (size_t j = 0; j < answer.medias.items.size() && !kept; ++j) {
        const media_info& m = answer.medias.items[j];
        const bool kind = custom ? m.type == st_media_custom || m.type == st_media_unknown : m.type == offered.type;
        if (used[j] || !kind) continue;
        used[j] = true;
        media_info line = m;
        const std::vector<format> listed = formats_of(offered);
        if (m.port != 0 && keep_listed(line.audio_codecs, listed) && keep_listed(line.video_codecs, listed) &&
            keep_listed(line.custom_codecs, listed) && line.codec_count() != 0) {
          kept = std::move(line);
        }
      }
    }
    if (kept) {
      any = true;
      shaped.items.push_back(std::move(*kept));
      continue;
    }
    media_info declined(offered.type == st_media_video ? st_media_video : offered.type);
    declined.declined = declined_line(lines[i]);
    shaped.items.push_back(std::move(declined));
  }
  answer.medias = std::move(shaped);
  return any;
}

}  // namespace st_protocol
