// The negotiated transport and codec description of a call's media lines,
// as the streams, the session system and the call-session signalling layer
// pass it, with the maps between the media-info numbering (1 audio, 2 video,
// 3 custom; 1 inactive, 2 receive only, 3 send only, 4 send and receive) and
// the connection numbering (0 audio, 1 video, 3 custom; modes 0 "sendonly",
// 1 "recvonly", 2 "sendrecv", 3 "inactive").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcl/extension_helper.h"
#include "kmsdk/codecs.h"
#include "kmsdk/media_info.h"
#include "st_session/st_session.h"

namespace kmsdk {

struct settings;
class media_stream;

struct media_connection_info {
  explicit media_connection_info(int32_t type = 0) : media_type(type), codecs(type) {}

  int32_t media_type;
  codec_list codecs;
  korvi_extension_helper params;
  int32_t mode = 3;
  std::string address;
  uint16_t port = 0;
  int32_t bandwidth = 0;
  int32_t ptime = 0;
  int32_t max_ptime = 0;
};
using media_connection_info_ptr = std::shared_ptr<media_connection_info>;

class media_connection_list {
 public:
  media_connection_list() = default;
  media_connection_list(const media_connection_list& other) : entries(other.entries) {}
  media_connection_list& operator=(const media_connection_list& other);

  // Fills the media part of `out`: one st_media_info per entry, pointing into
  // the list and its entries (valid until the next conversion or change). An
  // empty list gives no entries and keeps the earlier array.
  void to_st_params(st_session_media_params& out);
  // Rebuilds the list from the media entries of `in`. An audio or video
  // line at the null address 0.0.0.0 (the older way to hold) is inactive
  // whatever its direction line says: nothing is sent to it and nothing
  // comes from it.
  void assign(const st_session_media_params& in);

  std::vector<media_connection_info_ptr> entries;

 private:
  std::vector<st_media_info> c_entries_;
};

struct session_update_info {
  session_update_info() = default;
  session_update_info(const session_update_info& o)
      : connections(o.connections), params(o.params), headers(o.headers), agent(o.agent) {}
  session_update_info& operator=(const session_update_info& o);

  media_connection_list connections;
  korvi_extension_helper params;
  korvi_extension_helper headers;
  // How the peer names itself in the message (its User-Agent or Server).
  std::string agent;
};

struct session_event_mid_session : session_update_info {
  session_event_mid_session() = default;
  session_event_mid_session(const media_connection_list& list, const korvi_extension_helper& p,
                            const korvi_extension_helper& h) {
    connections = list;
    params = p;
    headers = h;
  }
  explicit session_event_mid_session(const session_update_info& u) : session_update_info(u) {}
};
using session_event_mid_session_ptr = std::shared_ptr<session_event_mid_session>;

struct media_update_block {
  session_update_info update;
  bool local = false;
  media_info_list media;
  std::vector<std::shared_ptr<media_stream>> streams;
};
using media_update_block_ptr = std::shared_ptr<media_update_block>;

struct stream_allocation_info {
  std::string relay;
  uint16_t relay_port = 0;
  std::string token;
  std::string stun;
  uint16_t stun_port = 0;
  std::string local_ip;
  int32_t nat_type = 0;
  bool old_peer = false;
  // The peer is a standard SIP agent (its directions are its own side's).
  bool standard_peer = false;
  bool force_relay = false;
  int32_t end_point_type = 1;  // 1 a computer, 0 a phone number
  bool caller = false;
  media_info_ptr media;
  const settings* session_settings = nullptr;  // borrowed from the session
  tag_service_handle* stats = nullptr;         // borrowed from the session
};

struct stream_connection_info {
  int32_t result = 0;
  std::string address;
  std::string related_address;
  uint16_t port = 0;
  korvi_extension_helper params;
};

int32_t media_type_to_connection_type(int32_t type);
int32_t connection_type_to_media_type(int32_t type);
int32_t media_direction_to_connection_direction(int32_t direction);
int32_t connection_direction_to_media_direction(int32_t mode);
int32_t stream_direction_to_connection_direction(int32_t direction);

// The first audio entry's address and port, else the first non-empty
// address; empty and 0 when neither exists.
std::string get_primary_connection_address(const media_connection_list& list, uint16_t& port);
// Exchanges modes 0 and 1 in every entry.
void flip_connection_side(media_connection_list& list);
// A copy of the peer's list (new entries) with each line's mode from this
// side: a standard agent writes its own side's direction (RFC 3264), so its
// modes 0 and 1 are exchanged; a copy of the program writes the reader's.
media_connection_list own_view_of(const media_connection_list& peer, bool standard_peer);
// The mode a line takes with a standard agent: what the agent's `peer_mode`
// (its own side's direction) allows of `own_mode` (this side's wish; a wish
// outside 0-2 takes what the agent allows). An unknown peer mode leaves the
// own mode.
int32_t standard_connection_mode(int32_t peer_mode, int32_t own_mode);
// The update's first entry of the same media type, or null.
media_connection_info_ptr find_connection_info(const session_update_info& update,
                                               const media_connection_info& entry);
// Same number of entries, and for each update entry the first local entry of
// its type exists with the same mode.
bool same_connection_modes(const media_connection_list& local, const media_connection_list& update);

}  // namespace kmsdk
