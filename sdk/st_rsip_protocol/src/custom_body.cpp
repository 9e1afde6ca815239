/*
 * Moves custom bodies and extension headers between SIP messages and rmp::custom_params. Going
 * out, a contents entry becomes a body part and a headers entry an extension header; coming in,
 * the reverse happens, with SDP left out. The key in contents is the bare subtype: "foo" is sent
 * as "application/foo" and read back as "foo".
 */
#include "bodies.h"

#include "events.h"
#include "kcl/log.h"
#include "sip/uuid.h"

namespace st_protocol {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

namespace {

std::string subtype_of(const std::string& type) {
  size_t slash = type.find('/');
  return slash == std::string::npos ? std::string() : type.substr(slash + 1);
}

void add_content(rmp::custom_params& custom, const std::string& subtype, const std::string& body) {
  std::string value = body;
  // An empty or oversized body is logged and still passed to set_param under its subtype, with an
  // empty value in place of its bytes.
  if (body.empty() || body.size() > kMaxCustomBody) {
    kcl_log_error(kCategory, "st_protocol::extract_custom_params", "%s", "content length invalid");
    value.clear();
  }
  custom.contents.set_param(value, subtype, "");
}

}  // namespace

std::vector<sip::BodyPart> create_custom_content(const rmp::custom_params& custom) {
  std::vector<sip::BodyPart> parts;
  for (const auto& [type, body] : custom.contents.headers()) {
    kcl_log_info(kCategory, "st_protocol::create_custom_content", "Addind custom type=%s, length=%d", type.c_str(),
                 static_cast<int>(body.size()));
    parts.push_back({"application/" + type, body});
  }
  return parts;
}

void add_extension_headers(sip::Message& msg, const rmp::custom_params& custom) {
  for (const auto& [name, value] : custom.headers.headers()) msg.add_extension_header(name, value);
}

void add_custom_params(sip::Message& msg, const rmp::custom_params& custom) {
  add_extension_headers(msg, custom);
  auto parts = create_custom_content(custom);
  // Without parts the message body stays as it is; even a single part goes out through the
  // multipart call.
  if (!parts.empty()) {
    kcl_log_info(kCategory, "st_protocol::add_custom_params", "Adding %d number of custom content",
                 static_cast<int>(parts.size()));
    sip::set_multipart_body(msg, parts);
  }
}

void extract_custom_params(const sip::Message& msg, rmp::custom_params& custom) {
  kcl_log_info(kCategory, "st_protocol::extract_custom_params", "%s", "enter");
  if (msg.body_count() > 0) {
    std::string type = msg.content_type();
    if (iequal(type, "multipart/mixed")) {
      for (const auto& part : sip::body_parts(msg)) {
        // SDP parts are not custom content; sdp_text_of picks them out instead.
        if (iequal(part.content_type, "application/sdp")) continue;
        add_content(custom, subtype_of(part.content_type), part.body);
      }
    } else if (!iequal(type, "application/sdp")) {
      add_content(custom, subtype_of(type), msg.body());
    }
  }
  // Runs with or without a body. set_param takes the value first, then the name.
  for (const auto& h : msg.extension_headers()) custom.headers.set_param(h.value, h.name, "");
}

void extract_sender_name(const sip::Message& msg, rmp::custom_params& custom) {
  // A request is read for User-Agent alone; a response for Server first, then User-Agent. The
  // value is kept under the header it came from.
  if (msg.is_request()) {
    if (auto agent = msg.user_agent()) custom.headers.set_param(std::move(*agent), "User-Agent", "");
  } else if (auto server = msg.header("Server")) {
    custom.headers.set_param(std::move(*server), "Server", "");
  } else if (auto agent = msg.user_agent()) {
    custom.headers.set_param(std::move(*agent), "User-Agent", "");
  }
}

std::string generate_uuid() {
  std::string id = sip::generate_uuid();
  kcl_log_info(kCategory, "st_protocol::generate_uuid", "uuid=%s", id.c_str());
  return id;
}

}  // namespace st_protocol
