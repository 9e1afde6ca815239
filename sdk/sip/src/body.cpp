#include "sip/body.h"

#include <array>
#include <cstring>

#include <osipparser2/osip_port.h>

#include "parsed_texts.h"
#include "sip/uuid.h"
#include "text_util.h"

namespace sip {

void set_multipart_body(Message& msg, const std::vector<BodyPart>& parts, std::string boundary) {
  osip_message_t* m = msg.get();
  if (!m) return;
  msg.clear_body();
  if (boundary.empty()) boundary = generate_uuid();
  thread_local detail::ParsedContentTypes types("boundary");
  m->content_type = types.copy_with_param("multipart/mixed", boundary);
  for (const auto& part : parts) {
    osip_body_t* body = nullptr;
    osip_body_init(&body);
    body->body = static_cast<char*>(osip_malloc(part.body.size() + 1));
    std::memcpy(body->body, part.body.data(), part.body.size());
    body->body[part.body.size()] = '\0';
    body->length = part.body.size();
    body->content_type = types.copy(part.content_type);
    osip_list_add(&m->bodies, body, -1);
  }
  osip_message_force_update(m);
}

namespace {
std::string type_text(const osip_content_type_t* ct) {
  if (!ct || !ct->type) return {};
  std::string out = ct->type;
  if (ct->subtype) out += std::string("/") + ct->subtype;
  return out;
}
}  // namespace

std::vector<BodyPart> body_parts(const Message& msg) {
  std::vector<BodyPart> out;
  osip_message_t* m = msg.get();
  if (!m) return out;
  std::string type = msg.content_type();
  bool multipart = type.size() > 10 && detail::iequals(std::string_view(type).substr(0, 10), "multipart/");
  for (int i = 0; i < osip_list_size(&m->bodies); ++i) {
    auto* b = static_cast<osip_body_t*>(osip_list_get(&m->bodies, i));
    if (!b) continue;
    BodyPart part;
    part.content_type = multipart ? type_text(b->content_type) : msg.content_type();
    if (b->body) part.body.assign(b->body, b->length);
    out.push_back(std::move(part));
  }
  return out;
}

SdpMessage::SdpMessage() { sdp_message_init(&sdp_); }
SdpMessage::~SdpMessage() {
  if (sdp_) sdp_message_free(sdp_);
}
SdpMessage::SdpMessage(SdpMessage&& other) noexcept : sdp_(other.sdp_) { other.sdp_ = nullptr; }
SdpMessage& SdpMessage::operator=(SdpMessage&& other) noexcept {
  if (this != &other) {
    if (sdp_) sdp_message_free(sdp_);
    sdp_ = other.sdp_;
    other.sdp_ = nullptr;
  }
  return *this;
}

namespace {

// libosip2's media-line reader runs past the end of its text on a line it does
// not expect: one without a format ("m=audio 0 RTP/AVP" then CR LF), or one
// whose fields are parted by anything but single spaces. Such a line breaks
// RFC 4566 anyway, so a body holding one is refused before the parser sees it.
bool media_line_readable(std::string_view line) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  size_t fields = 0;
  while (!line.empty()) {
    const size_t space = line.find(' ');
    const std::string_view field = line.substr(0, space);
    if (field.empty() || field.find_first_of("\t\r\v\f") != std::string_view::npos) return false;
    ++fields;
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return fields >= 4;  // media, port, protocol and at least one format
}

// Every line is "<type>=<value>" with a one-letter type, as RFC 4566 has
// it, and every media line one the parser can read. Lines end where the
// parser ends them: at CR LF, LF or a bare CR. A line of any other form
// makes the parser look for the next field inside it and read past the end
// of the text, so a body holding one is refused before the parser sees it.
bool sdp_lines_readable(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) {
      const char type = line[0];
      const bool letter = (type >= 'a' && type <= 'z') || (type >= 'A' && type <= 'Z');
      if (line.size() < 2 || !letter || line[1] != '=') return false;
      if (type == 'm' && !media_line_readable(line.substr(2))) return false;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

std::optional<SdpMessage> SdpMessage::parse(std::string_view text) {
  ensure_parser();
  if (!sdp_lines_readable(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
  SdpMessage out;
  std::string copy(text);  // the parser needs a terminated text
  if (!out.sdp_ || sdp_message_parse(out.sdp_, copy.c_str()) != OSIP_SUCCESS) return std::nullopt;
  return out;
}

std::string SdpMessage::to_string() const {
  char* text = nullptr;
  if (!sdp_ || sdp_message_to_str(sdp_, &text) != OSIP_SUCCESS || !text) return {};
  std::string out(text);
  osip_free(text);
  return out;
}

const StaticPayload* static_payload(int payload_type) {
  static constexpr std::array<StaticPayload, 24> kTable = {{
      {0, "PCMU", 8000, 1},    {3, "GSM", 8000, 1},     {4, "G723", 8000, 1},   {5, "DVI4", 8000, 1},
      {6, "DVI4", 16000, 1},   {7, "LPC", 8000, 1},     {8, "PCMA", 8000, 1},   {9, "G722", 8000, 1},
      {10, "L16", 44100, 2},   {11, "L16", 44100, 1},   {12, "QCELP", 8000, 1}, {13, "CN", 8000, 1},
      {14, "MPA", 90000, 0},   {15, "G728", 8000, 1},   {16, "DVI4", 11025, 1}, {17, "DVI4", 22050, 1},
      {18, "G729", 8000, 1},   {25, "CelB", 90000, 0},  {26, "JPEG", 90000, 0}, {28, "nv", 90000, 0},
      {31, "H261", 90000, 0},  {32, "MPV", 90000, 0},   {33, "MP2T", 90000, 0}, {34, "H263", 90000, 0},
  }};
  for (const auto& p : kTable) {
    if (p.type == payload_type) return &p;
  }
  return nullptr;
}

}  // namespace sip
