// The signalling service's record classes, shared by its users (registration,
// account information, call session): the records behind the C records. They
// own their texts and are deep-copied from the C records when a request is
// made; reports export views of them back into C records.
//
// Export arrays belong to the object exported from and live until its next
// export or its end. A media description's codec list is shared by its
// copies, but each copy keeps its own export array, so one holder's export
// never frees the array another holder's report points into.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcl/extension_helper.h"
#include "st_protocol/st_protocol_records.h"

namespace st_protocol {

// Reading rule: empty unless both length and pointer are set.
std::string text_of(const tag_pod_string& text);
// Writing rule: a view up to the first NUL; empty as length 0 and null.
tag_pod_string view_of(const std::string& text);

}  // namespace st_protocol

namespace rmp {

struct custom_params {
  korvi_extension_helper contents;  // custom type -> body
  korvi_extension_helper headers;   // extension header -> value
  custom_params() = default;
  explicit custom_params(const st_custom_params& c);
  void to_custom_params(st_custom_params& out);
  bool empty() const { return contents.size() == 0 && headers.size() == 0; }
};

namespace detail {

// Reads `count` entries at the size of C, whatever element_size says.
template <class Internal, class C>
struct list_wrapper {
  std::vector<Internal> items;
  list_wrapper() = default;
  explicit list_wrapper(const st_item_list& list) {
    const auto* entries = static_cast<const C*>(list.items);
    if (!entries) return;
    items.reserve(list.count);
    for (uint32_t i = 0; i < list.count; ++i) items.emplace_back(entries[i]);
  }
  // Fills `exported` from the items and writes the list (count 0, size 0 and
  // null when empty; the previous array is then kept).
  void to_st_list(std::vector<C>& exported, st_item_list& out) const {
    if (items.empty()) {
      out = {};
      return;
    }
    std::vector<C> fresh;
    fresh.reserve(items.size());
    for (const auto& item : items) fresh.push_back(item.to_c());
    exported = std::move(fresh);
    out.count = static_cast<uint32_t>(exported.size());
    out.element_size = sizeof(C);
    out.items = exported.data();
  }
};

}  // namespace detail
}  // namespace rmp

namespace st_protocol {

struct audio_codec_info {
  int32_t payload_type = 0;
  std::string name;
  std::string parameters;
  int32_t clock_rate = 0;
  int32_t from_sdp = 0;
  audio_codec_info() = default;
  explicit audio_codec_info(const st_audio_codec_info& c);
  st_audio_codec_info to_c() const;
};

struct video_codec_info {
  int32_t payload_type = 0;
  std::string name;
  std::string parameters;
  int32_t clock_rate = 0;
  video_codec_info() = default;
  explicit video_codec_info(const st_video_codec_info& c);
  st_video_codec_info to_c() const;
};

struct custom_codec_info {
  int32_t payload_type = 0;
  std::string name;
  std::string parameters;
  int32_t clock_rate = 0;
  custom_codec_info() = default;
  explicit custom_codec_info(const st_custom_codec_info& c);
  st_custom_codec_info to_c() const;
};

using audio_codec_list = rmp::detail::list_wrapper<audio_codec_info, st_audio_codec_info>;
using video_codec_list = rmp::detail::list_wrapper<video_codec_info, st_video_codec_info>;
using custom_codec_list = rmp::detail::list_wrapper<custom_codec_info, st_custom_codec_info>;

struct media_info {
  int32_t type = st_media_audio;
  korvi_extension_helper attributes;
  int32_t direction = st_direction_undefined;
  std::string address;
  uint16_t port = 0;
  uint32_t bandwidth = 0;
  uint32_t ptime = 0;
  uint32_t max_ptime = 0;
  // Only the list of the media's kind exists.
  std::shared_ptr<audio_codec_list> audio_codecs;
  std::shared_ptr<video_codec_list> video_codecs;
  std::shared_ptr<custom_codec_list> custom_codecs;
  // Set on an answer's line that declines its offered line: the text after
  // "m=" written for it ("image 0 udptl t38"), in place of everything else.
  std::string declined;

  // An empty description of `type` with an empty codec list of its kind.
  explicit media_info(int32_t media_type);
  explicit media_info(const st_media_info& c);
  // Copies share the codec list and start without an export array.
  media_info(const media_info& other);
  media_info& operator=(const media_info& other);
  // Moves take everything, the export arrays included.
  media_info(media_info&& other) noexcept = default;
  media_info& operator=(media_info&& other) noexcept = default;

  size_t codec_count() const;
  void to_media_info(st_media_info& out);

 private:
  void copy_fields(const media_info& other);
  std::vector<st_audio_codec_info> exported_audio_;
  std::vector<st_video_codec_info> exported_video_;
  std::vector<st_custom_codec_info> exported_custom_;
};

struct media_info_list {
  std::vector<media_info> items;
  media_info_list() = default;
  explicit media_info_list(const st_item_list& list);
  media_info_list(const media_info_list& other) : items(other.items) {}
  media_info_list& operator=(const media_info_list& other) {
    items = other.items;
    return *this;
  }
  media_info_list(media_info_list&& other) noexcept = default;
  media_info_list& operator=(media_info_list&& other) noexcept = default;
  void to_st_list(st_item_list& out);

 private:
  std::vector<st_media_info> exported_;
};

struct media_data {
  std::string address;
  uint32_t bandwidth = 0;
  media_info_list medias;
  media_data() = default;
  explicit media_data(const st_media_data& c);
  void to_media_params(st_media_data& out);
};

struct session_params {
  std::string local_user;
  std::string local_name;
  std::string remote_user;
  std::string remote_name;
  media_data media;
  rmp::custom_params custom;
  session_params() = default;
  explicit session_params(const st_session_params& c);
  void to_session_params(st_session_params& out);
};

struct login_info {
  std::string user;
  std::string alias;
  std::string password;
  std::string server_name;
  std::string server_address;
  uint16_t server_port = 443;
  std::string local_address;
  uint32_t expires = 3600;
  login_info() = default;
  explicit login_info(const st_login_info& c);
};

struct subscribe_params {
  std::string event;
  int32_t expires = 0;
  subscribe_params() = default;
  explicit subscribe_params(const st_subscribe_params& c);
};

struct auth_response : rmp::custom_params {
  auth_response() = default;
  explicit auth_response(const st_auth_response& c);
};

}  // namespace st_protocol
