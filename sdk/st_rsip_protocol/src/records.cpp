/*
 * Converts between the C structs of the interface and C++ records that own their data. Coming in,
 * constructors copy text and lists out of the C struct. Going out, the to_ methods fill a C struct
 * with views into the record's strings and into arrays the record keeps for the purpose. An
 * exported struct is therefore usable only while its record lives, is not changed and is not
 * exported again.
 */
#include "st_protocol/records.h"

#include <cstring>

namespace st_protocol {

// Copies by length, so the source needs no terminating NUL; a null pointer gives an empty string
// whatever the length says.
std::string text_of(const tag_pod_string& text) {
  if (text.length == 0 || text.chars == nullptr) return {};
  return std::string(text.chars, text.length);
}

// The result points into `text` and owns nothing, so never pass a temporary. For a string holding
// "ab", a NUL and "cd", the length is 2.
tag_pod_string view_of(const std::string& text) {
  size_t length = std::strlen(text.c_str());  // cut at an embedded NUL
  if (length == 0) return {};
  return {static_cast<uint32_t>(length), text.data()};
}

audio_codec_info::audio_codec_info(const st_audio_codec_info& c)
    : payload_type(c.payload_type),
      name(text_of(c.name)),
      parameters(text_of(c.parameters)),
      clock_rate(c.clock_rate),
      from_sdp(c.from_sdp) {}

st_audio_codec_info audio_codec_info::to_c() const {
  // Filled by position: audio has from_sdp between the clock rate and the parameters, which the
  // video and custom structs lack.
  return {payload_type, view_of(name), clock_rate, from_sdp, view_of(parameters)};
}

video_codec_info::video_codec_info(const st_video_codec_info& c)
    : payload_type(c.payload_type), name(text_of(c.name)), parameters(text_of(c.parameters)), clock_rate(c.clock_rate) {}

st_video_codec_info video_codec_info::to_c() const {
  return {payload_type, view_of(name), clock_rate, view_of(parameters)};
}

custom_codec_info::custom_codec_info(const st_custom_codec_info& c)
    : payload_type(c.payload_type), name(text_of(c.name)), parameters(text_of(c.parameters)), clock_rate(c.clock_rate) {}

st_custom_codec_info custom_codec_info::to_c() const {
  return {payload_type, view_of(name), clock_rate, view_of(parameters)};
}

// Creates the one codec list that fits the type and leaves the other two null. Any type but audio
// and video, the unknown one included, gets the custom list; codec_count relies on this.
media_info::media_info(int32_t media_type) : type(media_type) {
  if (type == st_media_audio) audio_codecs = std::make_shared<audio_codec_list>();
  else if (type == st_media_video) video_codecs = std::make_shared<video_codec_list>();
  else custom_codecs = std::make_shared<custom_codec_list>();
}

media_info::media_info(const st_media_info& c)
    : type(c.type),
      attributes(c.attributes),
      direction(c.direction),
      address(text_of(c.address)),
      port(c.port),
      bandwidth(c.bandwidth),
      ptime(c.ptime),
      max_ptime(c.max_ptime) {
  // c.codecs is an untyped list, so the type alone decides how its entries are read; a wrong type
  // would misread them.
  if (type == st_media_audio) audio_codecs = std::make_shared<audio_codec_list>(c.codecs);
  else if (type == st_media_video) video_codecs = std::make_shared<video_codec_list>(c.codecs);
  else custom_codecs = std::make_shared<custom_codec_list>(c.codecs);
}

media_info::media_info(const media_info& other) { copy_fields(other); }

media_info& media_info::operator=(const media_info& other) {
  if (this != &other) copy_fields(other);
  return *this;
}

// Shared by the copy constructor and assignment. The codec lists are shared pointers, so a copy
// and its source see the same items; code that wants to alter one line's codecs must put a new
// list in place, as keep_listed does. The exported_ arrays are left out, as they back structs
// filled from the other record. A new field has to be added here or copies lose it.
void media_info::copy_fields(const media_info& other) {
  type = other.type;
  attributes = other.attributes;
  direction = other.direction;
  address = other.address;
  port = other.port;
  bandwidth = other.bandwidth;
  ptime = other.ptime;
  max_ptime = other.max_ptime;
  audio_codecs = other.audio_codecs;
  video_codecs = other.video_codecs;
  custom_codecs = other.custom_codecs;
  declined = other.declined;
}

// Counts the first list present, or 0 when there is none. answer_line_by_line uses it to spot a
// line that has no formats.
size_t media_info::codec_count() const {
  if (audio_codecs) return audio_codecs->items.size();
  if (video_codecs) return video_codecs->items.size();
  return custom_codecs ? custom_codecs->items.size() : 0;
}

void media_info::to_media_info(st_media_info& out) {
  // Clearing first leaves out.codecs empty when the list for the type is missing. The text in
  // `declined` is not exported.
  out = {};
  out.type = type;
  if (type == st_media_audio) {
    // The C entries are built in exported_audio_, a member, so that they outlast this call; this
    // is why the method cannot be const.
    if (audio_codecs) audio_codecs->to_st_list(exported_audio_, out.codecs);
  } else if (type == st_media_video) {
    if (video_codecs) video_codecs->to_st_list(exported_video_, out.codecs);
  } else if (custom_codecs) {
    custom_codecs->to_st_list(exported_custom_, out.codecs);
  }
  attributes.export_list(out.attributes);
  out.direction = direction;
  out.address = view_of(address);
  out.port = port;
  out.bandwidth = bandwidth;
  out.ptime = ptime;
  out.max_ptime = max_ptime;
}

media_info_list::media_info_list(const st_item_list& list) {
  const auto* entries = static_cast<const st_media_info*>(list.items);
  // A null items pointer means an empty list, even if count is not 0.
  if (!entries) return;
  items.reserve(list.count);
  for (uint32_t i = 0; i < list.count; ++i) items.emplace_back(entries[i]);
}

void media_info_list::to_st_list(st_item_list& out) {
  if (items.empty()) {
    out = {};
    return;
  }
  std::vector<st_media_info> fresh(items.size());
  // Each item keeps its own codec array and strings, and fresh[i] points into them, so adding or
  // removing items afterwards can leave the exported entries dangling.
  for (size_t i = 0; i < items.size(); ++i) items[i].to_media_info(fresh[i]);
  // Replacing exported_ frees the array of the previous export, and with it whatever an earlier
  // `out` pointed to.
  exported_ = std::move(fresh);
  out.count = static_cast<uint32_t>(exported_.size());
  out.element_size = sizeof(st_media_info);
  out.items = exported_.data();
}

media_data::media_data(const st_media_data& c)
    : address(text_of(c.address)), bandwidth(c.bandwidth), medias(c.medias) {}

void media_data::to_media_params(st_media_data& out) {
  out.address = view_of(address);
  out.bandwidth = bandwidth;
  medias.to_st_list(out.medias);
}

session_params::session_params(const st_session_params& c)
    : local_user(text_of(c.local_user)),
      local_name(text_of(c.local_name)),
      remote_user(text_of(c.remote_user)),
      remote_name(text_of(c.remote_name)),
      media(c.media),
      custom(c.custom) {}

// Exports the nested media and custom records in place, so the whole tree of views depends on this
// one object.
void session_params::to_session_params(st_session_params& out) {
  out.local_user = view_of(local_user);
  out.local_name = view_of(local_name);
  out.remote_user = view_of(remote_user);
  out.remote_name = view_of(remote_name);
  media.to_media_params(out.media);
  custom.to_custom_params(out.custom);
}

login_info::login_info(const st_login_info& c)
    : user(text_of(c.user)),
      alias(text_of(c.alias)),
      password(text_of(c.password)),
      server_name(text_of(c.server_name)),
      server_address(text_of(c.server_address)),
      server_port(c.server_port),
      local_address(text_of(c.local_address)),
      expires(c.expires) {}

subscribe_params::subscribe_params(const st_subscribe_params& c) : event(text_of(c.event)), expires(c.expires) {}

auth_response::auth_response(const st_auth_response& c) {
  contents.import_list(c.contents);
  headers.import_list(c.headers);
}

}  // namespace st_protocol

namespace rmp {

custom_params::custom_params(const st_custom_params& c) {
  contents.import_list(c.contents);
  headers.import_list(c.headers);
}

void custom_params::to_custom_params(st_custom_params& out) {
  contents.export_list(out.contents);
  headers.export_list(out.headers);
}

}  // namespace rmp
